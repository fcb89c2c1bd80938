// The command-line tool as a user runs it: its output streams, exit status,
// options and the images it refuses.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "sim/board/fault_option.h"
#include "tests/support/case_name.h"
#include "tests/support/firmware_board.h"
#include "tests/support/sim_tool.h"

namespace {

using velquarin_test::Result;
using velquarin_test::runTool;
using velquarin_test::slurp;
using velquarin_test::temporary;

// A copy of the image with some bytes replaced, for images the tool must
// refuse or that fault.
std::string patchedImage(const std::string& name, const std::string& find, const std::string& replace)
{
    std::string image = slurp(velquarin_test::firmwarePath());
    const size_t at = image.find(find);
    EXPECT_NE(at, std::string::npos) << "pattern not found in the image";
    if (at != std::string::npos) {
        image.replace(at, replace.size(), replace);
    }
    const std::string path = temporary(name);
    std::ofstream(path, std::ios::binary) << image;
    return path;
}

TEST(VelquarinSim, PrintsTheConsoleOnStdoutAndOneSummaryLineOnStderr)
{
    const Result r = runTool(velquarin_test::firmwarePath());
    EXPECT_EQ(r.status, 0);
    sim::Board board;
    ASSERT_TRUE(board.load(velquarin_test::firmwarePath()).isOk());
    board.runToPark(sim::fromSeconds(60));
    EXPECT_EQ(r.out, board.console());
    EXPECT_TRUE(std::regex_match(r.err, std::regex("velquarin-sim: parked after 4\\.[0-9]{6} s board time, [0-9]+ "
                                                   "instructions, [0-9]+ cycles, [0-9.]+ s wall \\([0-9.]+x real time\\), LED off\n")))
        << r.err;
}

TEST(VelquarinSim, StopsAtTheTimeLimitWithStatus4)
{
    const Result r = runTool("--ms 100 " + velquarin_test::firmwarePath());
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.err.find("time limit after 0.100000 s board time"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("starting Velquarin..."), std::string::npos);
}

TEST(VelquarinSim, ShowsAnInjectedFaultInTheReportAndTheLed)
{
    const Result r = runTool("--fault nack-address " + velquarin_test::firmwarePath());
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("  !!!ERR, readBytes, bus error\n\r"), std::string::npos);
    EXPECT_NE(r.err.find("LED lit"), std::string::npos) << r.err;
}

TEST(VelquarinSim, EndsWithStatus3WhenTheFirmwareFaults)
{
    // Word 1 of the vector table pointing nowhere: the first fetch is a bus
    // fault, and the image's HardFault vector leads to its catch-all loop.
    std::string table = std::string("\x00\x50\x00\x20", 4);
    const std::string path = patchedImage("bad-reset.elf", table, table + std::string("\x01\x00\x00\x30", 4));
    const Result r = runTool(path);
    std::remove(path.c_str());
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("stuck in Default_Handler"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("bus fault fetching an instruction at 0x30000000"), std::string::npos) << r.err;
}

TEST(VelquarinSim, RefusesAnImageBuiltForAnotherArchitecture)
{
    // Tag_CPU_arch v7 (10) -> v7E-M (13), the Cortex-M4's, with DSP instructions.
    const std::string path = patchedImage("cortex-m4.elf", "\x06\x0a\x07\x4d", "\x06\x0d");
    const Result r = runTool(path);
    std::remove(path.c_str());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("refused: it was built for ARMv7E-M, not for the Cortex-M3"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
}

struct BadCommand {
    const char* name;
    std::string arguments;
    std::string message;
};

void PrintTo(const BadCommand& c, std::ostream* out) { *out << c.name; }

class VelquarinSimCommandLine : public ::testing::TestWithParam<BadCommand> {};

TEST_P(VelquarinSimCommandLine, RejectsWithStatus2AndSaysWhy)
{
    const BadCommand& c = GetParam();
    std::string arguments = c.arguments;
    const size_t image = arguments.find("IMAGE");
    if (image != std::string::npos) {
        arguments.replace(image, 5, velquarin_test::firmwarePath());
    }
    const Result r = runTool(arguments);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Mistakes, VelquarinSimCommandLine,
    ::testing::Values(BadCommand{"NoImage", "", "no firmware image given"},
                      BadCommand{"UnknownOption", "--fast IMAGE", "unknown option --fast"},
                      BadCommand{"UnknownFault", "--fault meteor IMAGE", "unknown fault 'meteor'"},
                      BadCommand{"StretchWithoutDuration", "--fault scl-stretch IMAGE", "scl-stretch=MS"},
                      BadCommand{"StretchNotANumber", "--fault scl-stretch=long IMAGE", "scl-stretch=MS"},
                      BadCommand{"ArgumentToAPlainFault", "--fault sda-low=1 IMAGE", "takes no argument"},
                      BadCommand{"ZeroTimeLimit", "--ms 0 IMAGE", "--ms: needs a number of milliseconds"},
                      BadCommand{"TimeLimitMissing", "IMAGE --ms", "--ms: 1 required N missing"},
                      BadCommand{"OptionAsTheWaveformFile", "--vcd --no-device IMAGE", "--vcd: the value '--no-device' looks like an option"},
                      BadCommand{"OptionAsAFault", "--fault --ad0 IMAGE", "--fault: the value '--ad0' looks like an option"},
                      BadCommand{"NegativeStartupTime", "--hse-startup -5 IMAGE", "--hse-startup: the value '-5' looks like an option"},
                      BadCommand{"FlashSizeTooLarge", "--flash-size 65536 IMAGE", "--flash-size: needs a size in KB"},
                      BadCommand{"UniqueIdTooShort", "--unique-id 0123 IMAGE", "--unique-id: needs 24 hex digits"},
                      BadCommand{"UniqueIdNotHex", "--unique-id 0123456789abcdefFEDCBA9x IMAGE", "--unique-id: needs 24 hex digits"},
                      BadCommand{"TwoImages", "IMAGE IMAGE", "only one firmware image"},
                      BadCommand{"MissingFile", "/nonexistent/velquarin.elf", "cannot open /nonexistent/velquarin.elf"},
                      BadCommand{"NotAnElf", "/etc/hostname", "not an ELF file"},
                      BadCommand{"UnwritableVcd", "--vcd /nonexistent/run.vcd IMAGE", "cannot write /nonexistent/run.vcd"},
                      BadCommand{"ChaosSeedNotANumber", "--chaos many IMAGE", "--chaos: needs a seed"},
                      BadCommand{"ChaosSeedTooLarge", "--chaos 4294967296 IMAGE", "--chaos: needs a seed"},
                      BadCommand{"UnwritableRecord", "--record /nonexistent/run.json IMAGE",
                                 "cannot write /nonexistent/run.json"},
                      BadCommand{"ComparatorsWithoutADebugger", "--hw-breakpoints 6 IMAGE",
                                 "--hw-breakpoints requires --gdb"},
                      BadCommand{"ComparatorsNotANumber", "--gdb 0 --hw-watchpoints four IMAGE",
                                 "--hw-watchpoints: needs a number of comparators"},
                      BadCommand{"AdcVoltageAboveTheSupply", "--adc PA0=4 IMAGE",
                                 "'4' in 'PA0=4' is not a voltage from 0 to 3.3"},
                      BadCommand{"AdcWithoutAVoltage", "--adc PA0 IMAGE", "'PA0' needs PIN=VOLTS"},
                      BadCommand{"AdcOnAPinWithoutAChannel", "--adc PA8=1 IMAGE",
                                 "--adc PA8=1: PA8 is not an analog input of ADC1"},
                      BadCommand{"ParkQuietNotANumber", "--park-quiet soon IMAGE",
                                 "--park-quiet: needs a number of milliseconds"},
                      BadCommand{"NegativeParkQuiet", "--park-quiet -1 IMAGE",
                                 "--park-quiet: the value '-1' looks like an option"}),
    velquarin_test::CaseName());

TEST(VelquarinSim, HelpListsEveryOption)
{
    const Result r = runTool("--help");
    EXPECT_EQ(r.status, 0);
    for (const char* option : {"--ms", "--vcd", "--no-device", "--ad0", "--hse-startup", "--flash-size",
                               "--unique-id", "--fault", "--adc", "--help", "--chaos", "--record", "--gdb", "--gdb-host",
                               "--exit-on-detach", "--hw-breakpoints", "--hw-watchpoints", "5 ended by the debugger"}) {
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    }
    for (const sim::Fault& fault : sim::faults()) {
        EXPECT_NE(r.out.find(fault.spelled()), std::string::npos) << fault.name;
        EXPECT_NE(r.out.find(fault.help), std::string::npos) << fault.name;
    }
}

// Seed 3: the MPU-6050 at 0x69, so the firmware's address gets no acknowledge.
TEST(VelquarinSim, ChaosPrintsItsScheduleFirstAndRecordsTheRun)
{
    const std::string recordPath = temporary("record.json");
    const Result r = runTool("--chaos 3 --record " + recordPath + " " + velquarin_test::firmwarePath());
    const nlohmann::json record = nlohmann::json::parse(slurp(recordPath), nullptr, false);
    std::remove(recordPath.c_str());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.rfind("chaos: seed 3, 2 misbehaviours\nchaos:   device-nack:", 0), 0u) << r.err;
    EXPECT_NE(r.out.find("  !!!ERR, readBytes, bus error\n\r"), std::string::npos);
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(record["end"], "parked");
    EXPECT_EQ(record["led"], true);
    EXPECT_EQ(record["errorInterruptRequests"], 1);
    EXPECT_EQ(record["tickNs"], 1'000'000);
    EXPECT_EQ(record["diagnostics"].size(), 0u);
    EXPECT_EQ(record["consoleNs"].size(), r.out.size());
    const nlohmann::json& wire = record["wire"];
    ASSERT_EQ(wire.size(), 3u);
    EXPECT_EQ(wire[1], (nlohmann::json{{"ns", wire[1]["ns"]}, {"kind", "address"}, {"value", 0xd0}, {"ack", false}}));
}

TEST(VelquarinSim, WritesTheSameVcdOnEveryRun)
{
    const std::string first = temporary("first.vcd");
    const std::string second = temporary("second.vcd");
    const Result a = runTool("--vcd " + first + " " + velquarin_test::firmwarePath());
    const Result b = runTool("--vcd " + second + " " + velquarin_test::firmwarePath());
    const std::string vcd = slurp(first);
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(vcd, slurp(second));
    std::remove(first.c_str());
    std::remove(second.c_str());
    // Top-level wires, initial values in a #0 block, a timescale fine enough for 3.9 us UART bits.
    for (const char* line : {"$timescale 1 ns $end", "$var wire 1 ! SCL $end", "$var wire 1 \" SDA $end",
                             "$var wire 1 # TX $end", "$var wire 1 $ LED $end", "#0\n1!\n1\"\n1#\n0$\n"}) {
        EXPECT_NE(vcd.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(vcd.find("$scope"), std::string::npos);
}

// The small core images of tests/images/ run on the command as on the Board.
class VelquarinSimCoreImage : public ::testing::TestWithParam<const char*> {};

TEST_P(VelquarinSimCoreImage, ParksWithTheBoardsConsoleOnStdout)
{
    const std::string image = velquarin_test::testImagePath(GetParam());
    const Result r = runTool(image);
    EXPECT_EQ(r.status, 0) << r.err;
    sim::Board board;
    ASSERT_TRUE(board.load(image).isOk());
    board.runToPark(sim::fromSeconds(1));
    EXPECT_EQ(r.out, board.console());
    EXPECT_FALSE(r.out.empty());
}

INSTANTIATE_TEST_SUITE_P(Images, VelquarinSimCoreImage,
                         ::testing::Values("basepri_critical", "bitband_set_clear", "configurable_faults",
                                           "device_signature", "dma_memory_copy", "dwt_delay", "i2c2_probe", "it_blocks", "process_stack",
                                           "serial_ports", "sleep_events", "systick_delay", "sysreset_once", "three_timers",
                                           "unmodelled_block", "usart_dma",
                                           "wfi_tim2"),
                         velquarin_test::ValueName());

// Firmware that works in its interrupts after while (1) runs to the time
// limit on the command too (status 4), printing what the board prints.
class VelquarinSimInterruptDrivenImage : public ::testing::TestWithParam<const char*> {};

TEST_P(VelquarinSimInterruptDrivenImage, RunsToTheTimeLimitWithStatus4)
{
    const std::string image = velquarin_test::testImagePath(GetParam());
    const Result r = runTool("--ms 1000 " + image);
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find("time limit after 1.000000 s board time"), std::string::npos) << r.err;
    sim::Board board;
    ASSERT_TRUE(board.load(image).isOk());
    board.runToPark(sim::fromSeconds(1));
    EXPECT_EQ(r.out, board.console());
    EXPECT_FALSE(r.out.empty());
}

INSTANTIATE_TEST_SUITE_P(Images, VelquarinSimInterruptDrivenImage,
                         ::testing::Values("printf_double", "interrupt_main_loop"), velquarin_test::ValueName());

// The diagnostic firmware parks with its millisecond tick running: with no
// quiet that ends the run, it runs to the time limit.
TEST(VelquarinSim, ParkQuietZeroRunsOnToTheTimeLimit)
{
    const Result r = runTool("--park-quiet 0 --ms 5000 " + velquarin_test::firmwarePath());
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find("time limit after 5.000000 s board time"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("ISRERROR"), std::string::npos);
}

TEST(VelquarinSim, TheSignatureWordsComeFromTheCommandLine)
{
    const Result r = runTool("--flash-size 128 --unique-id 0123456789abcdefFEDCBA98 " +
                             velquarin_test::testImagePath("device_signature"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "signature: flash 128 KB, id 0123456789abcdeffedcba98\n");
}

}  // namespace
