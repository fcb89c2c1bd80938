// Bad input as a new user (or a fuzzer) gives it: malformed and hostile
// images, outputs that cannot be written. Every run must end with a clean
// exit status (2 refused, 3 firmware fault, 4 time limit, 0 parked) and a
// message, never a crash or a sanitizer report; under the sanitizer build
// (build/host-asan) the tool itself runs instrumented.
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/firmware_board.h"
#include "tests/support/sim_tool.h"

namespace {

using velquarin_test::Result;
using velquarin_test::runTool;
using velquarin_test::slurp;
using velquarin_test::temporary;

// A short board time: long enough to boot and print, short enough for CI.
const std::string kShortRun = "--ms 30 ";

std::string writeImage(const std::string& name, const std::string& bytes)
{
    const std::string path = temporary(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// What must never be seen: a signal, status 1 (what the sanitizers exit
// with; the tool uses it only for a lost output) or a sanitizer's report.
bool endedCleanly(const Result& r)
{
    return (r.status == 0 || r.status == 2 || r.status == 3 || r.status == 4) &&
           r.err.find("Sanitizer") == std::string::npos && r.err.find("runtime error") == std::string::npos;
}

void expectCleanEnd(const Result& r, const std::string& what)
{
    EXPECT_TRUE(endedCleanly(r)) << what << ": status " << r.status << "\n" << r.err.substr(0, 2000);
}

// The places in the firmware image worth mutating, from its own headers.
struct ImageMap {
    std::string bytes;
    Elf32_Ehdr header{};
    size_t sectionTable = 0;
    size_t sectionTableSize = 0;
    size_t attributes = 0;
    size_t attributesSize = 0;
    size_t symbolTable = 0;  // the file offset of the .symtab section header
    size_t vectors = 0;      // the file offset of the vector table (first loadable segment)
};

ImageMap mapOfFirmware()
{
    ImageMap map;
    map.bytes = slurp(velquarin_test::firmwarePath());
    std::memcpy(&map.header, map.bytes.data(), sizeof map.header);
    map.sectionTable = map.header.e_shoff;
    map.sectionTableSize = size_t{map.header.e_shnum} * sizeof(Elf32_Shdr);
    for (size_t i = 0; i < map.header.e_shnum; i++) {
        Elf32_Shdr sh;
        std::memcpy(&sh, map.bytes.data() + map.sectionTable + i * sizeof sh, sizeof sh);
        if (sh.sh_type == SHT_ARM_ATTRIBUTES) {
            map.attributes = sh.sh_offset;
            map.attributesSize = sh.sh_size;
        } else if (sh.sh_type == SHT_SYMTAB) {
            map.symbolTable = map.sectionTable + i * sizeof sh;
        }
    }
    Elf32_Phdr ph;
    std::memcpy(&ph, map.bytes.data() + map.header.e_phoff, sizeof ph);
    map.vectors = ph.p_offset;
    return map;
}

const ImageMap& firmware()
{
    static const ImageMap map = mapOfFirmware();
    return map;
}

void putWord(std::string& bytes, size_t at, uint32_t value)
{
    if (at + 4 <= bytes.size()) {
        std::memcpy(&bytes[at], &value, 4);
    }
}

// One seeded mutation of the firmware image: a truncation, flips in the ELF
// header, the program or section header tables or the attributes section,
// an edge value in a header word or a vector, or flips anywhere.
std::string mutation(uint32_t seed)
{
    const ImageMap& map = firmware();
    std::string bytes = map.bytes;
    std::mt19937 random(seed);
    const auto below = [&random](size_t n) { return n == 0 ? 0 : static_cast<size_t>(random() % n); };
    const auto flipIn = [&](size_t from, size_t size, unsigned count) {
        for (unsigned i = 0; i < count && size > 0; i++) {
            bytes[from + below(size)] = static_cast<char>(random());
        }
    };
    static const uint32_t edges[] = {0, 1, 4, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFF, 0xFFFFFFF0,
                                     0x20000000, 0x20005000, 0x1FFFE001, static_cast<uint32_t>(map.bytes.size())};
    const uint32_t edge = edges[below(sizeof edges / sizeof edges[0])];
    const size_t programTable = map.header.e_phoff;
    const size_t programTableSize = size_t{map.header.e_phnum} * sizeof(Elf32_Phdr);
    switch (random() % 8) {
    case 0: bytes.resize(below(bytes.size())); break;
    case 1: flipIn(0, sizeof(Elf32_Ehdr), 1 + random() % 3); break;
    case 2: flipIn(programTable, programTableSize, 1 + random() % 3); break;
    case 3: flipIn(map.sectionTable, map.sectionTableSize, 1 + random() % 4); break;
    case 4: flipIn(map.attributes, map.attributesSize, 1 + random() % 3); break;
    case 5: {
        const size_t regions[][2] = {{0, sizeof(Elf32_Ehdr)},
                                     {programTable, programTableSize},
                                     {map.sectionTable, map.sectionTableSize}};
        const size_t* region = regions[below(3)];
        putWord(bytes, region[0] + (below(region[1]) & ~size_t{3}), edge);
        break;
    }
    case 6: putWord(bytes, map.vectors + 4 * below(16), random() % 2 == 0 ? edge : static_cast<uint32_t>(random())); break;
    default: flipIn(0, bytes.size(), 1 + random() % 8); break;
    }
    return bytes;
}

// The mutations run in blocks, one test each, so that CTest spreads them
// over the cores. VELQUARIN_FUZZ_MUTATIONS sets how many (make fuzz sweeps
// 10000); CI runs a few hundred.
constexpr unsigned kBlock = 25;

unsigned mutationCount()
{
    const char* count = std::getenv("VELQUARIN_FUZZ_MUTATIONS");
    return count != nullptr ? static_cast<unsigned>(std::strtoul(count, nullptr, 10)) : 200;
}

class MutatedImages : public ::testing::TestWithParam<unsigned> {};

TEST_P(MutatedImages, EndCleanly)
{
    const std::string path = temporary("mutated.elf");
    for (unsigned seed = GetParam() * kBlock; seed < (GetParam() + 1) * kBlock && seed < mutationCount(); seed++) {
        std::ofstream(path, std::ios::binary) << mutation(seed);
        // A healthy run takes well under a second; the bound only turns a hang into a report.
        const Result r = runTool(kShortRun + path, "", 120);
        expectCleanEnd(r, "mutation " + std::to_string(seed));
        // One line per image for make fuzz's tally.
        std::printf("fuzz: mutation %u status %d%s\n", seed, r.status, endedCleanly(r) ? "" : " FAILED");
    }
    std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Seeds, MutatedImages, ::testing::Range(0u, (mutationCount() + kBlock - 1) / kBlock),
                         [](const ::testing::TestParamInfo<unsigned>& block) {
                             const unsigned first = block.param * kBlock;
                             const unsigned last = std::min(first + kBlock, mutationCount()) - 1;
                             return "Mutations" + std::to_string(first) + "To" + std::to_string(last);
                         });

// The cases found by hand, each with what the user must be told.
struct HostileCase {
    const char* name;
    std::string (*image)();  // the image's bytes
    int status;
    std::string message;
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

std::string withWord(size_t at, uint32_t value)
{
    std::string bytes = firmware().bytes;
    putWord(bytes, at, value);
    return bytes;
}

size_t sectionField(size_t sectionHeader, size_t field) { return sectionHeader + field; }

size_t attributesHeader()
{
    const ImageMap& map = firmware();
    for (size_t i = 0; i < map.header.e_shnum; i++) {
        Elf32_Shdr sh;
        std::memcpy(&sh, map.bytes.data() + map.sectionTable + i * sizeof sh, sizeof sh);
        if (sh.sh_type == SHT_ARM_ATTRIBUTES) {
            return map.sectionTable + i * sizeof sh;
        }
    }
    return 0;
}

class HostileImages : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileImages, AreRefusedOrFaultWithWhatIsWrong)
{
    const HostileCase& c = GetParam();
    const std::string path = writeImage("hostile.elf", c.image());
    const Result r = runTool(kShortRun + path, "", 120);
    std::remove(path.c_str());
    expectCleanEnd(r, c.name);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileImages,
    ::testing::Values(
        HostileCase{"InitialStackPointerZero", [] { return withWord(firmware().vectors, 0); }, 3,
                    "leaves no room in SRAM for the frame of exception 3 (HardFault)"},
        HostileCase{"InitialStackPointerJustAboveZero", [] { return withWord(firmware().vectors, 0x10); }, 3,
                    "leaves no room in SRAM"},
        HostileCase{"JumpIntoTheEmulatorsOwnPage", [] { return withWord(firmware().vectors + 4, 0x1FFFE001); }, 3,
                    "bus fault fetching an instruction at 0x1fffe000"},
        HostileCase{"AttributesOfTypeNobits",
                    [] { return withWord(sectionField(attributesHeader(), offsetof(Elf32_Shdr, sh_type)), SHT_NOBITS); },
                    2, ".ARM.attributes section holds no bytes"},
        HostileCase{"AttributesPastTheEndOfTheFile",
                    [] { return withWord(sectionField(attributesHeader(), offsetof(Elf32_Shdr, sh_offset)), 0x7FFFFFF0); },
                    2, "truncated: its .ARM.attributes section"},
        HostileCase{"ExtendedProgramHeaderCountPastTheEnd",
                    [] {
                        std::string bytes = firmware().bytes;
                        const uint16_t xnum = PN_XNUM;
                        std::memcpy(&bytes[offsetof(Elf32_Ehdr, e_phnum)], &xnum, 2);
                        putWord(bytes, firmware().sectionTable + offsetof(Elf32_Shdr, sh_info), 0x10000000);
                        return bytes;
                    },
                    2, "its program header table (268435456 entries"},
        HostileCase{"SymbolEntriesOfOneByte",
                    [] { return withWord(sectionField(firmware().symbolTable, offsetof(Elf32_Shdr, sh_entsize)), 1); },
                    2, "symbol table has entries of 1 bytes"},
        HostileCase{"CutInHalf", [] { return firmware().bytes.substr(0, firmware().bytes.size() / 2); }, 2,
                    "truncated: its section header table"},
        HostileCase{"CutInsideTheElfHeader", [] { return firmware().bytes.substr(0, 20); }, 2,
                    "truncated: the file ends inside its ELF header"}),
    velquarin_test::CaseName());

TEST(HostileInput, AFifoOrADirectoryAsTheImageIsRefusedWithoutWaiting)
{
    const std::string fifo = temporary("image.fifo");
    std::remove(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const Result fromFifo = runTool(fifo);
    std::remove(fifo.c_str());
    EXPECT_EQ(fromFifo.status, 2);
    EXPECT_NE(fromFifo.err.find("is a FIFO, socket or device, not an image file"), std::string::npos) << fromFifo.err;
    const Result fromDirectory = runTool(::testing::TempDir());
    EXPECT_EQ(fromDirectory.status, 2);
    EXPECT_NE(fromDirectory.err.find("is a directory"), std::string::npos) << fromDirectory.err;
}

TEST(HostileInput, TheWaveformNeverOverwritesTheImageOrADirectory)
{
    const std::string image = writeImage("image.elf", firmware().bytes);
    const Result onImage = runTool("--vcd " + image + " " + image);
    EXPECT_EQ(onImage.status, 2);
    EXPECT_NE(onImage.err.find("--vcd: " + image + " is the firmware image"), std::string::npos) << onImage.err;
    EXPECT_EQ(slurp(image), firmware().bytes);
    const std::string link = temporary("link.vcd");
    std::remove(link.c_str());
    ASSERT_EQ(::symlink(image.c_str(), link.c_str()), 0);
    EXPECT_EQ(runTool("--vcd " + link + " " + image).status, 2);
    EXPECT_EQ(slurp(image), firmware().bytes);
    std::remove(link.c_str());
    std::remove(image.c_str());
    const Result onDirectory = runTool("--vcd " + ::testing::TempDir() + " " + velquarin_test::firmwarePath());
    EXPECT_EQ(onDirectory.status, 2);
    EXPECT_NE(onDirectory.err.find("is a directory"), std::string::npos) << onDirectory.err;
}

TEST(HostileInput, ARefusedImageLeavesNoWaveformBehind)
{
    const std::string vcd = temporary("run.vcd");
    std::remove(vcd.c_str());
    const Result r = runTool("--vcd " + vcd + " /etc/hostname");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(::access(vcd.c_str(), F_OK), 0) << "a waveform was created for a refused image";
}

TEST(HostileInput, AFailedWriteIsAnErrorNeverSuccess)
{
    const Result fullWaveform = runTool(kShortRun + "--vcd /dev/full " + velquarin_test::firmwarePath());
    EXPECT_EQ(fullWaveform.status, 1);
    EXPECT_NE(fullWaveform.err.find("cannot write the waveform to /dev/full"), std::string::npos) << fullWaveform.err;
    const Result fullStdout = runTool(kShortRun + velquarin_test::firmwarePath(), "/dev/full");
    EXPECT_EQ(fullStdout.status, 1);
    EXPECT_NE(fullStdout.err.find("cannot write the console to stdout"), std::string::npos) << fullStdout.err;
    const Result fullRecord = runTool(kShortRun + "--record /dev/full " + velquarin_test::firmwarePath());
    EXPECT_EQ(fullRecord.status, 1);
    EXPECT_NE(fullRecord.err.find("cannot write the record to /dev/full"), std::string::npos) << fullRecord.err;
}

TEST(HostileInput, APinToggledForeverIsStreamedToTheWaveform)
{
    // Every pin change reaches the file although the command keeps none.
    const std::string vcd = temporary("toggle.vcd");
    const Result r = runTool("--ms 5 --vcd " + vcd + " " + velquarin_test::testImagePath("gpio_toggle"));
    EXPECT_EQ(r.status, 4) << r.err;
    const std::string waveform = slurp(vcd);
    std::remove(vcd.c_str());
    size_t ledChanges = 0;
    std::istringstream lines(waveform);
    for (std::string line; std::getline(lines, line);) {
        ledChanges += line == "0$" || line == "1$" ? 1 : 0;
    }
    // The loop toggles PC13 every few cycles at 8 MHz: thousands of changes in 5 ms.
    EXPECT_GT(ledChanges, 1000u);
}

}  // namespace
