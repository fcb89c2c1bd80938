// The emulator's runs of one fixed image, recorded once: the console bytes,
// the waveform, the board time, the instruction count and the cycles of the default board
// and of every fault. A change to the emulator that is meant to leave runs as
// they were (a restructuring, a speed-up, a mend elsewhere) must keep every
// row; a change that is meant to alter a run updates its row on purpose.
//
// The image is a copy of the firmware as it was when the rows were recorded
// (reference/velquarin.elf, debug sections stripped), so that changes to the
// firmware do not touch these rows.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

namespace {

struct RecordedRun {
    const char* options;
    int status;
    uint64_t consoleDigest;
    uint64_t waveformDigest;
    const char* boardSeconds;  // as the summary line prints it
    uint64_t instructions;
    uint64_t cycles;
};

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// FNV-1a, 64 bits: enough to tell two outputs apart, and small enough to keep here.
uint64_t digest(const std::string& bytes)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) {
        hash = (hash ^ c) * 0x100000001b3ull;
    }
    return hash;
}

class UnchangedRuns : public ::testing::TestWithParam<RecordedRun> {};

TEST_P(UnchangedRuns, GiveTheRecordedConsoleWaveformTimeInstructionsAndCycles)
{
    const RecordedRun& run = GetParam();
    const std::string base = ::testing::TempDir() + "velquarin-unchanged-" + std::to_string(digest(run.options));
    const std::string vcd = base + ".vcd";
    const std::string command = std::string(VELQUARIN_SIM) + " " + run.options + " --vcd " + vcd + " " +
                                VELQUARIN_TEST_DATA "/sim/app/reference/velquarin.elf >" + base + ".out 2>" + base +
                                ".err";
    const int raw = std::system(command.c_str());
    const std::string out = slurp(base + ".out");
    const std::string err = slurp(base + ".err");
    const std::string waveform = slurp(vcd);
    std::remove(vcd.c_str());
    std::remove((base + ".out").c_str());
    std::remove((base + ".err").c_str());

    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, run.status) << err;
    std::smatch summary;
    ASSERT_TRUE(std::regex_search(err, summary, std::regex("after ([0-9.]+) s board time, ([0-9]+) instructions, ([0-9]+) cycles")))
        << err;
    EXPECT_EQ(summary[1].str(), run.boardSeconds);
    EXPECT_EQ(std::stoull(summary[2].str()), run.instructions);
    EXPECT_EQ(std::stoull(summary[3].str()), run.cycles);
    EXPECT_EQ(digest(out), run.consoleDigest) << std::hex << "0x" << digest(out);
    EXPECT_EQ(digest(waveform), run.waveformDigest) << std::hex << "0x" << digest(waveform);
}

// Recorded again when a park began to end the run at the moment the board
// went quiet (the last console frame's end), where it had ended at the first
// slice of 12 bit times after the USART fell idle: every console is the same
// byte for byte; the board time, the instruction count and the waveform's
// closing timestamp moved back to that moment.
//
// Recorded again when the instructions an IT block passes over (their
// condition failed) began to count and take their cycle, as on the chip: every
// run executes such blocks, so every instruction count grew and every
// waveform moved by some cycles; the TxE storm's handler takes longer, so the
// event count the console prints fell (1613 to 1466 on the default board).
// Recorded again when the core began to take the cycles of the Cortex-M3's
// instruction timing, the flash's wait states and the peripheral buses'
// access cycles, where it had taken one cycle per instruction: whatever the
// firmware times with its own instructions takes longer, so every waveform
// moved and the instruction counts fell (the same board time holds fewer
// instructions); the cycles are new. The TxE storm's handler takes about
// twice the cycles, so the event count the console prints fell (1466 to 679
// on the default board, 158 to 92 without the crystal); every other console
// byte is as it was.
const RecordedRun kRecordedRuns[] = {
    {"", 0, 0x01e1ad7bd76a386e, 0x1aba40baff9b46b3, "4.099310", 162347060, 295096189},
    {"--no-device", 0, 0xe645b27e733b437a, 0x82d2440be80bf773, "4.093568", 162169786, 294682797},
    {"--fault nack-address", 0, 0xe645b27e733b437a, 0x82d2440be80bf773, "4.093568", 162169786, 294682797},
    {"--fault nack-data", 0, 0x9aa427b08ddb24cf, 0x030870f3cb8b67ce, "4.096427", 162255272, 294888611},
    {"--fault sda-low", 0, 0x8ad739d141ad6212, 0xd8c4f566a18d27dd, "5.085451", 188746961, 366098361},
    {"--fault scl-stretch=10", 0, 0x01e1ad7bd76a386e, 0xe70c63fd706ce613, "4.109310", 162661660, 295816185},
    {"--fault scl-stretch=1500", 0, 0x3488225d6bde531c, 0x1e04e7e4454e0022, "5.086310", 193313569, 366160181},
    {"--fault arbitration", 0, 0x9523eafdf959d970, 0x0a0cbe03d1330c52, "4.093529", 162162611, 294679990},
    {"--fault bus-error", 0, 0x345c947e798f1f3a, 0x021537e33f4f2b34, "4.093529", 162161117, 294679984},
    {"--fault hse-dead", 0, 0xffd3bea8745ebeeb, 0x4ab642493f95c436, "36.089677", 205946631, 288717416},
};

INSTANTIATE_TEST_SUITE_P(DefaultBoardAndEveryFault, UnchangedRuns, ::testing::ValuesIn(kRecordedRuns),
                         [](const ::testing::TestParamInfo<RecordedRun>& param) {
                             std::string options = param.param.options;
                             if (options.rfind("--fault ", 0) == 0) {
                                 options.erase(0, 8);
                             }
                             std::string name;
                             for (char c : options) {
                                 if (isalnum(static_cast<unsigned char>(c))) {
                                     name += c;
                                 } else if (!name.empty() && name.back() != '_') {
                                     name += '_';
                                 }
                             }
                             return name.empty() ? std::string("default") : name;
                         });

}  // namespace
