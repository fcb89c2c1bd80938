// velquarin-console as a user runs it: its sources (a saved log, stdin, the
// emulated board, a pseudo-terminal from velquarin-sim --pty), --save,
// --json, and an exit status that tells complete, partial and unreadable
// reports apart.
#include <fcntl.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "tests/support/firmware_board.h"
#include "tests/tools/console/console_logs.h"
#include "tools/console/conditions.h"

// POSIX leaves this declaration to the program. It is passed to posix_spawn so that the emulator
// inherits the test's environment.
extern char** environ;

namespace {

// `status` is the exit code, or -1 if the shell that ran the command didn't exit normally.
struct Result {
    int status;
    std::string out;
    std::string err;
};

std::string slurp(const std::string& path)
{
    // Binary mode keeps the "\n\r" line ends as they are. A file that can't be opened reads as an
    // empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string temporary(const std::string& name)
{
    // The suite and test name in the path keep tests apart when they run at the same time in
    // separate processes. There is a current test just while one runs, so don't call this from a
    // global initializer. The same `name` within a test gives the same path again.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return ::testing::TempDir() + "velquarin-console-" + test->test_suite_name() + "." + test->name() + "-" + name;
}

std::string logPath(const std::string& name)
{
    return std::string(VELQUARIN_CONSOLE_LOGS) + "/" + name;
}

Result runConsole(const std::string& arguments)
{
    const std::string out = temporary("stdout");
    const std::string err = temporary("stderr");
    // The command goes through the shell, so `arguments` may contain a redirection such as "<log";
    // for the same reason a path with spaces would be split.
    const int raw =
        std::system((std::string(VELQUARIN_CONSOLE) + " " + arguments + " >" + out + " 2>" + err).c_str());
    // Both files must be read before they are removed below.
    Result result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
    std::remove(out.c_str());
    std::remove(err.c_str());
    return result;
}

std::string writeTemporary(const std::string& name, const std::string& bytes)
{
    const std::string path = temporary(name);
    // The unnamed stream is closed at the end of this statement, so the bytes are on disk before
    // the console opens the path.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

TEST(ConsoleCommand, JsonCarriesTheParsedReportAndTheVerdict)
{
    const Result r = runConsole("--json --file " + logPath("healthy.log"));
    // If the console failed, its output may not be JSON and parse would throw; stopping here shows
    // its error text instead.
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["format"], "velquarin-console/2");
    EXPECT_EQ(doc["status"], "complete");
    EXPECT_EQ(doc["report"]["b"], 64);
    EXPECT_EQ(doc["report"]["entries"][1]["sr1_entry"]["flags"], nlohmann::json({"ADDR", "TxE"}));
    // The path word goes from 0x3 to 0xF in this entry, so bits 2 and 3 are new. The JSON has one
    // object per bit, and so lacks the "register number written" that the text form adds.
    EXPECT_EQ(doc["report"]["entries"][1]["new_branches"], nlohmann::json::parse(R"([
        {"bit": 2, "id": "write.addr-cleared", "text": "ADDR cleared"},
        {"bit": 3, "id": "write.repeated-start", "text": "repeated START requested"}])"));
    EXPECT_EQ(doc["diagnosis"]["verdict"],
              nlohmann::json({{"id", "read-ok"}, {"kind", "read-ok"}, {"text", "read OK: register 0x6b = 0x40"}}));
    EXPECT_EQ(doc["diagnosis"]["findings"], nlohmann::json::array());
    EXPECT_EQ(doc["diagnosis"]["condition"], "healthy");
    // The ranking keeps every condition, including those that are ruled out; an entry with a null
    // "ruled_out" is still possible.
    EXPECT_EQ(doc["diagnosis"]["ranking"].size(), console::conditions().size());
    EXPECT_TRUE(doc["diagnosis"]["ranking"][0]["ruled_out"].is_null());
    EXPECT_EQ(doc["diagnosis"]["clock"]["band"], "crystal");
    EXPECT_TRUE(doc["diagnosis"]["first_difference"].is_null());
}

// Values the report does not have are null, not left out or made up.
TEST(ConsoleCommand, JsonGivesAbsentValuesAsNull)
{
    const std::string log = console_test::savedLog("healthy.log");
    const Result r =
        runConsole("--json --file " + writeTemporary("banner-only", log.substr(0, log.find("I2C1::init()"))));
    // Status 1 stands for a partial report, which still produces a full JSON document.
    ASSERT_EQ(r.status, 1) << r.err;
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    for (const char* pointer : {"/report/setup", "/report/count_before_read", "/report/read/device_address",
                                "/report/read/register", "/report/read/echoed", "/report/read/message",
                                "/report/b", "/report/event_count", "/report/path_flags",
                                "/report/error_capture/sr1", "/report/error_capture/meaning",
                                "/diagnosis/condition", "/diagnosis/clock/cycles_per_interrupt"}) {
        // This separates a key that is absent from one that is null. It also has to come first,
        // because reading an unresolved pointer from a const document throws.
        ASSERT_TRUE(doc.contains(nlohmann::json::json_pointer(pointer))) << pointer;
        EXPECT_TRUE(doc[nlohmann::json::json_pointer(pointer)].is_null()) << pointer;
    }
    EXPECT_EQ(doc["diagnosis"]["verdict"]["id"], "incomplete");
    EXPECT_EQ(doc["diagnosis"]["findings"][0]["id"], "no-result");
}

TEST(ConsoleCommand, ExitStatusTellsCompletePartialAndUnreadableApart)
{
    const std::string log = console_test::savedLog("healthy.log");
    struct Case {
        const char* name;
        std::string bytes;
        int status;
        const char* firstLine;
    };
    // Cutting at "ISRERROR" drops the last 3 of the 111 lines, which leaves 108 and a partial
    // report. An empty log counts as unreadable, not as partial.
    const Case cases[] = {
        {"complete", log, 0, "Report: complete, 111 lines"},
        {"cut", log.substr(0, log.find("ISRERROR")), 1, "Report: partial, 108 lines\n  missing: the error capture"},
        {"empty", "", 3, "Report: unreadable, 0 lines"},
        {"wrong-baud", console_test::atWrongBaudRate(log, 115200), 3, "Report: unreadable"},
    };
    for (const Case& c : cases) {
        // Without this option the verdict would be printed first, and the output wouldn't start
        // with the "Report:" line compared below.
        const Result r = runConsole("--no-diagnosis --file " + writeTemporary(c.name, c.bytes));
        EXPECT_EQ(r.status, c.status) << c.name << r.err;
        EXPECT_EQ(r.out.rfind(c.firstLine, 0), 0u) << c.name << ": " << r.out.substr(0, 80);
    }
}

// Sources that cannot be read as a report: one line on stderr and status 2,
// at once; a FIFO without a writer never holds the console in open().
TEST(ConsoleCommand, RefusesWhatItCannotUseWithStatus2)
{
    const std::string fifo = temporary("fifo");
    // A FIFO left behind by an interrupted run would make mkfifo fail with EEXIST.
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string arguments;
        std::string message;
    };
    // /dev/zero never ends, so it has to be refused before reading starts. Saving onto the log
    // being read is refused because opening it for writing could destroy the input. Messages are
    // compared from their start; those given without "\n" may continue.
    const Case cases[] = {
        {"--file /nonexistent/log", "velquarin-console: cannot read /nonexistent/log: No such file or directory\n"},
        {"--file " + ::testing::TempDir(), "velquarin-console: cannot read " + ::testing::TempDir() +
                                               ": it is a directory\n"},
        {"--file " + fifo, "velquarin-console: cannot read " + fifo + ": not a regular file"},
        {"--file /dev/zero", "velquarin-console: cannot read /dev/zero: not a regular file"},
        {"--port " + fifo, "velquarin-console: " + fifo + " is a FIFO, not a serial port\n"},
        {"--port " + logPath("healthy.log"), "velquarin-console: " + logPath("healthy.log") +
                                                 " is a regular file, not a serial port\n"},
        {"--port /dev/null", "velquarin-console: /dev/null is not a terminal"},
        {"", "velquarin-console: Exactly 1 option from [--port,--file,--sim] is required\n"},
        {"--file a --sim", "velquarin-console: Exactly 1 option from [--port,--file,--sim] is required and 2 were"},
        {"--file a --fault nack-address", "velquarin-console: --fault requires --sim"},
        {"--sim --fault melted", "velquarin-console: --fault: unknown fault 'melted'\n"},
        {"--sim --elf /nonexistent.elf", "velquarin-console: "},
        {"--port /nonexistent/tty", "velquarin-console: cannot open /nonexistent/tty"},
        {"--file " + logPath("healthy.log") + " --save /nonexistent/dir/log", "velquarin-console: cannot write"},
        {"--file " + logPath("healthy.log") + " --save " + logPath("healthy.log"),
         "velquarin-console: --save " + logPath("healthy.log") + " is the log being read\n"},
    };
    for (const Case& c : cases) {
        const Result r = runConsole(c.arguments);
        EXPECT_EQ(r.status, 2) << c.arguments;
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << c.arguments << ": " << r.err;
        // Nothing may reach stdout on a refusal, so a program that reads the output never mistakes
        // an error for a report.
        EXPECT_EQ(r.out, "") << c.arguments;
    }
    std::remove(fifo.c_str());
}

TEST(ConsoleCommand, AHugeLogOfNoiseGetsABoundedSummary)
{
    // 10 MB of line noise, lines of every length among it.
    std::mt19937 random(15);
    std::string noise(10 << 20, '\0');
    for (char& c : noise) {
        c = static_cast<char>(random() & 0xFF);
    }
    const Result r = runConsole("--no-diagnosis --file " + writeTemporary("noise", noise));
    EXPECT_EQ(r.status, 3) << r.err;
    // The input is 10 << 20 = 10485760 bytes, so this bound shows that the summary doesn't grow
    // with the number of unreadable lines.
    EXPECT_LT(r.out.size(), 8000u);
    EXPECT_EQ(r.out.rfind("Report: unreadable, ", 0), 0u) << r.out.substr(0, 200);
    EXPECT_NE(r.out.find(" more unreadable lines\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("many bytes are line noise"), std::string::npos) << r.out;
}

TEST(ConsoleCommand, ReadsStdinAndSavesTheBytesExactly)
{
    const std::string saved = temporary("saved");
    // "--file -" reads stdin, which the shell connects to the log through the redirection at the
    // end of the arguments.
    const Result r =
        runConsole("--no-diagnosis --save " + saved + " --file - <" + logPath("nack-address.log"));
    EXPECT_EQ(r.status, 0) << r.err;
    // The saved copy must equal the input byte for byte, including line ends, so that it can be
    // decoded again later.
    EXPECT_EQ(slurp(saved), console_test::savedLog("nack-address.log"));
    // The complete text output is compared with a stored file, so a change of wording in the
    // decoder or the text report means updating that file too.
    EXPECT_EQ(r.out, console_test::savedLog("nack-address.decoded.txt"));
    std::remove(saved.c_str());
}

TEST(ConsoleCommand, RunsTheEmulatedBoardInProcess)
{
    const Result r = runConsole("--json --sim --fault arbitration --elf " + velquarin_test::firmwarePath());
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    // The source names the options that shape the run; the path of the image isn't part of it.
    EXPECT_EQ(doc["source"], "sim --fault arbitration");
    EXPECT_EQ(doc["diagnosis"]["verdict"]["id"], "arbitration-lost");
    EXPECT_EQ(doc["diagnosis"]["verdict"]["kind"], "read-failed");
    EXPECT_EQ(doc["diagnosis"]["findings"][0]["id"], "arbitration-lost");
    EXPECT_EQ(doc["diagnosis"]["condition"], "arbitration");
    EXPECT_EQ(doc["report"]["error_capture"]["sr1"]["flags"], nlohmann::json({"ARLO"}));
}

// velquarin-sim --pty in the background; its first stderr line names the terminal.
class SimOnPty {
public:
    // Starts the emulator with its stderr on a pipe and waits for the line that names the
    // terminal. When the constructor returns, the terminal exists and the console can open it. If
    // no line comes, path() stays empty, which the caller has to check.
    explicit SimOnPty(const std::string& fault)
    {
        int pipeFds[2];
        EXPECT_EQ(pipe(pipeFds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
        // The child has no use for the read end; its stderr is the copy of the write end made
        // above.
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        const std::string elf = velquarin_test::firmwarePath();
        // posix_spawn needs the null at the end to find the length of the list. `fault` and `elf`
        // own the characters and live until the call is done.
        const char* argv[] = {VELQUARIN_SIM, "--pty", "--pty-wait", "60", "--fault", fault.c_str(), elf.c_str(),
                              nullptr};
        EXPECT_EQ(posix_spawn(&pid_, VELQUARIN_SIM, &actions, nullptr, const_cast<char**>(argv), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // As long as the parent holds this end open, the pipe never reports end of file and the
        // loop in finish() would hang.
        close(pipeFds[1]);
        stderr_ = fdopen(pipeFds[0], "r");
        char line[256] = {};
        if (fgets(line, sizeof line, stderr_) != nullptr) {
            const std::string text = line;
            const std::string prefix = "velquarin-sim: USART1 TX on ";
            EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
            // Takes what lies between the prefix and the newline that fgets keeps, which is the
            // final 1 subtracted here.
            path_ = text.substr(prefix.size(), text.size() - prefix.size() - 1);
        }
    }
    // fclose also closes the pipe's read end, because fdopen handed that descriptor over to the
    // stream.
    ~SimOnPty() { fclose(stderr_); }
    const std::string& path() const { return path_; }
    // The rest of its stderr and its exit status.
    int finish(std::string& rest)
    {
        char buffer[512];
        // Reading to the end of file comes before waitpid: an emulator that filled the pipe would
        // block on writing and never exit. Call finish() once, since waitpid can collect the
        // child's status a single time.
        while (fgets(buffer, sizeof buffer, stderr_) != nullptr) {
            rest += buffer;
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = 0;
    FILE* stderr_ = nullptr;
    std::string path_;
};

TEST(ConsoleCommand, ReadsTheEmulatedBoardThroughAPseudoTerminalAsThroughAPort)
{
    SimOnPty sim("nack-data");
    ASSERT_FALSE(sim.path().empty());
    const std::string saved = temporary("saved");
    // The emulator runs in the background while the console reads the terminal in the foreground,
    // so this call returns when the console considers the report finished.
    const Result r = runConsole("--json --port " + sim.path() + " --save " + saved);
    std::string simErr;
    // Waits for the emulator and collects its exit status, so that no child process is left when
    // the test goes on.
    EXPECT_EQ(sim.finish(simErr), 0) << simErr;
    ASSERT_EQ(r.status, 0) << r.err;
    // Progress messages go to stderr, which leaves stdout as pure JSON for the parse below.
    EXPECT_NE(r.err.find("at 256000 baud 8N1: waiting for the banner - press reset on the board"), std::string::npos)
        << r.err;
    // The console must stop because it recognised the last block, not because the line fell silent
    // or the port closed.
    EXPECT_NE(r.err.find("the report's last block arrived"), std::string::npos) << r.err;
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["diagnosis"]["condition"], "nack-data");
    // The terminal passes the bytes unchanged: the same as the emulator's own console.
    sim::BoardOptions options;
    // The same fault that "--fault nack-data" selects, set directly for a run inside the test
    // process.
    options.deviceFaults.nackRegister = true;
    std::string console;
    ASSERT_TRUE(console::runImage(velquarin_test::firmwarePath(), options, console).isOk());
    EXPECT_EQ(slurp(saved), console);
    std::remove(saved.c_str());
}

}  // namespace
