// The check of an image's ARM build attributes: the Cortex-M3 (ARMv7-M)
// and the smaller v6-M cores pass; anything that needs more is refused,
// since the CPU engine would run such instructions anyway. And the symbol
// names: demangled when asked for, never into more than a name can hold.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "sim/cpu/cpu.h"
#include "sim/cpu/elf_image.h"
#include "tests/support/case_name.h"
#include "tests/support/firmware_board.h"
#include "tests/support/sim_tool.h"

namespace {

struct Attribute {
    unsigned tag;
    unsigned value;       // for numeric tags
    std::string text;     // for string tags (Tag_CPU_name 5)
};

void putWord(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; i++) {
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// A .ARM.attributes section: format 'A', one "aeabi" subsection with the
// file-wide attributes (tag 1), each tag and value as ULEB128 or a string.
std::vector<uint8_t> section(const std::vector<Attribute>& attributes)
{
    std::vector<uint8_t> bytes = {'A', 0, 0, 0, 0, 'a', 'e', 'a', 'b', 'i', 0, 1, 0, 0, 0, 0};
    for (const Attribute& a : attributes) {
        bytes.push_back(static_cast<uint8_t>(a.tag));
        if (a.text.empty()) {
            unsigned v = a.value;
            do {
                const uint8_t low = v & 0x7F;
                v >>= 7;
                bytes.push_back(static_cast<uint8_t>(low | (v != 0 ? 0x80 : 0)));
            } while (v != 0);
        } else {
            bytes.insert(bytes.end(), a.text.begin(), a.text.end());
            bytes.push_back(0);
        }
    }
    putWord(bytes, 1, static_cast<uint32_t>(bytes.size() - 1));
    putWord(bytes, 12, static_cast<uint32_t>(bytes.size() - 11));
    return bytes;
}

constexpr unsigned kArch = 6;
constexpr unsigned kProfile = 7;
constexpr unsigned kFp = 10;
constexpr unsigned kDsp = 46;

struct AttributeCase {
    const char* name;
    std::vector<Attribute> attributes;
    std::string verdict;  // empty: accepted
};

void PrintTo(const AttributeCase& c, std::ostream* out) { *out << c.name; }

class ArmAttributes : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(ArmAttributes, AcceptOnlyWhatTheCortexM3Runs)
{
    const sim::Status verdict = sim::checkArmAttributes(section(GetParam().attributes));
    if (GetParam().verdict.empty()) {
        EXPECT_TRUE(verdict.isOk()) << verdict.message();
    } else {
        EXPECT_NE(verdict.message().find(GetParam().verdict), std::string::npos) << verdict.message();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Images, ArmAttributes,
    ::testing::Values(
        AttributeCase{"CortexM3", {{5, 0, "7-M"}, {kArch, 10, ""}, {kProfile, 'M', ""}}, ""},
        AttributeCase{"CortexM0", {{kArch, 11, ""}, {kProfile, 'M', ""}}, ""},
        AttributeCase{"CortexM4", {{kArch, 13, ""}, {kProfile, 'M', ""}}, "built for ARMv7E-M"},
        AttributeCase{"CortexA", {{kArch, 10, ""}, {kProfile, 'A', ""}}, "built for ARMv7-A"},
        AttributeCase{"CortexM33", {{kArch, 17, ""}, {kProfile, 'M', ""}}, "built for ARMv8-M.mainline"},
        AttributeCase{"DspExtension", {{kArch, 10, ""}, {kProfile, 'M', ""}, {kDsp, 1, ""}}, "DSP extension"},
        AttributeCase{"FloatingPointUnit", {{kArch, 10, ""}, {kProfile, 'M', ""}, {kFp, 2, ""}}, "floating-point"},
        AttributeCase{"NoArchitecture", {{kProfile, 'M', ""}}, "do not name the architecture"}),
    velquarin_test::CaseName());

TEST(ArmAttributes, RefuseASectionThatIsNotInTheirFormat)
{
    EXPECT_FALSE(sim::checkArmAttributes({}).isOk());
    EXPECT_FALSE(sim::checkArmAttributes({'B', 1, 2}).isOk());
    std::vector<uint8_t> truncated = section({{kArch, 10, ""}});
    putWord(truncated, 1, 200);
    EXPECT_NE(sim::checkArmAttributes(truncated).message().find("truncated"), std::string::npos);
}

TEST(ArmAttributes, NameAnUnknownArchitectureByItsNumber)
{
    EXPECT_NE(sim::checkArmAttributes(section({{kArch, 70, ""}, {kProfile, 'M', ""}}))
                  .message()
                  .find("built for an unknown architecture (Tag_CPU_arch 70)"),
              std::string::npos);
}

// Hostile sections: each must be refused as malformed, never read past its
// end, loop or be misread.
struct MalformedCase {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string verdict;
};

void PrintTo(const MalformedCase& c, std::ostream* out) { *out << c.name; }

class MalformedArmAttributes : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedArmAttributes, AreRefusedWithWhatIsWrong)
{
    // A copy the exact size of the case, so that the sanitizer sees any read past it.
    const std::vector<uint8_t> bytes = GetParam().bytes;
    const sim::Status verdict = sim::checkArmAttributes(bytes);
    EXPECT_NE(verdict.message().find(GetParam().verdict), std::string::npos) << verdict.message();
}

std::vector<uint8_t> withWord(std::vector<uint8_t> bytes, size_t at, uint32_t value)
{
    putWord(bytes, at, value);
    return bytes;
}

const std::vector<uint8_t> kCortexM3 = section({{kArch, 10, ""}, {kProfile, 'M', ""}});

INSTANTIATE_TEST_SUITE_P(
    Sections, MalformedArmAttributes,
    ::testing::Values(
        MalformedCase{"VendorWithoutNul", {'A', 9, 0, 0, 0, 'a', 'e', 'a', 'b', 'i'}, "no terminating NUL"},
        MalformedCase{"LengthCutOff", {'A', 9, 0}, "length is cut off"},
        MalformedCase{"SubSubsectionOfSizeZero", withWord(kCortexM3, 12, 0), "does not fit its subsection"},
        MalformedCase{"SubSubsectionPastItsSubsection", withWord(kCortexM3, 12, 100), "does not fit its subsection"},
        MalformedCase{"ArchitectureOf70Bits",
                      [] {
                          std::vector<uint8_t> bytes = {'A', 0, 0, 0, 0, 'a', 'e', 'a', 'b', 'i', 0, 1, 0, 0, 0, 0,
                                                        kArch};
                          for (int i = 0; i < 9; i++) {
                              bytes.push_back(0x80);
                          }
                          bytes.push_back(0x4A);  // bits 63..69: 10 cut to 64 bits would read as v7
                          putWord(bytes, 1, static_cast<uint32_t>(bytes.size() - 1));
                          putWord(bytes, 12, static_cast<uint32_t>(bytes.size() - 11));
                          return bytes;
                      }(),
                      "beyond 64 bits"},
        MalformedCase{"StringWithoutNul",
                      [] {
                          std::vector<uint8_t> bytes = section({{kArch, 10, ""}, {5, 0, "7-M"}});
                          bytes.pop_back();
                          putWord(bytes, 1, static_cast<uint32_t>(bytes.size() - 1));
                          putWord(bytes, 12, static_cast<uint32_t>(bytes.size() - 11));
                          return bytes;
                      }(),
                      "no terminating NUL"}),
    velquarin_test::CaseName());

// The firmware image with its first function renamed: the string table is
// moved to the end of the file with `name` added, and the symbol points at it.
struct RenamedFunction {
    std::string path;
    uint32_t address = 0;
};

RenamedFunction withAFunctionNamed(const std::string& name)
{
    std::string bytes = velquarin_test::slurp(velquarin_test::firmwarePath());
    Elf32_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    const auto sectionAt = [&](size_t index) { return header.e_shoff + index * sizeof(Elf32_Shdr); };
    Elf32_Shdr symbols{};
    for (size_t i = 0; i < header.e_shnum && symbols.sh_type != SHT_SYMTAB; i++) {
        std::memcpy(&symbols, bytes.data() + sectionAt(i), sizeof symbols);
    }
    Elf32_Shdr strings;
    std::memcpy(&strings, bytes.data() + sectionAt(symbols.sh_link), sizeof strings);
    std::string table = bytes.substr(strings.sh_offset, strings.sh_size);
    const auto nameOffset = static_cast<uint32_t>(table.size());
    table += name + '\0';
    strings.sh_offset = static_cast<uint32_t>(bytes.size());
    strings.sh_size = static_cast<uint32_t>(table.size());
    std::memcpy(&bytes[sectionAt(symbols.sh_link)], &strings, sizeof strings);

    RenamedFunction renamed;
    for (size_t at = symbols.sh_offset; at + sizeof(Elf32_Sym) <= symbols.sh_offset + symbols.sh_size;
         at += sizeof(Elf32_Sym)) {
        Elf32_Sym symbol;
        std::memcpy(&symbol, bytes.data() + at, sizeof symbol);
        if (ELF32_ST_TYPE(symbol.st_info) == STT_FUNC && symbol.st_shndx != SHN_UNDEF) {
            symbol.st_name = nameOffset;
            std::memcpy(&bytes[at], &symbol, sizeof symbol);
            renamed.address = symbol.st_value & ~1u;
            break;
        }
    }
    bytes += table;
    renamed.path = velquarin_test::temporary("renamed.elf");
    std::ofstream(renamed.path, std::ios::binary) << bytes;
    return renamed;
}

sim::StatusOr<sim::ElfImage> load(const std::string& path)
{
    return sim::ElfImage::load(path, sim::Cpu::kFlashBase, sim::Cpu::kFlashSize);
}

TEST(SymbolNames, AreFoundByTheirDemangledName)
{
    const RenamedFunction renamed = withAFunctionNamed("_ZN6Sensor4readEv");
    const sim::StatusOr<sim::ElfImage> image = load(renamed.path);
    ASSERT_TRUE(image.isOk()) << image.message();
    const std::optional<sim::ElfSymbol> symbol = image->find("Sensor::read()");
    ASSERT_TRUE(symbol.has_value());
    EXPECT_EQ(symbol->mangled, "_ZN6Sensor4readEv");
    EXPECT_EQ(symbol->address, renamed.address);
    EXPECT_EQ(image->describe(renamed.address), "Sensor::read()");
}

// f(N<int, int>, N<N<int, int>, N<int, int> >, ...): each parameter names the
// previous one twice, so the demangled text doubles with each of the thirty
// (about 2^31 characters from 310).
std::string nameThatDoublesThirtyTimes()
{
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string name = "_Z1f1NIiiE";
    for (int k = 0; k < 30; k++) {
        const std::string previous = std::string("S") + digits[k] + "_";
        name += "S_I" + previous + previous + "E";
    }
    return name;
}

TEST(SymbolNames, ANameThatWouldExpandBeyondMeasureKeepsItsMangledForm)
{
    const std::string explosive = nameThatDoublesThirtyTimes();
    const RenamedFunction renamed = withAFunctionNamed(explosive);
    const sim::StatusOr<sim::ElfImage> image = load(renamed.path);
    ASSERT_TRUE(image.isOk()) << image.message();
    const std::optional<sim::ElfSymbol> symbol = image->find(explosive);
    ASSERT_TRUE(symbol.has_value());
    EXPECT_EQ(symbol->name, explosive);
    EXPECT_EQ(image->describe(renamed.address), explosive);
    // A lookup by demangled name goes through every name, this one included.
    EXPECT_FALSE(image->find("no_such_function").has_value());
}

}  // namespace
