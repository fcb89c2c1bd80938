/*
 * Runs the tool through the shell with its streams redirected to files, by default named after the
 * running test, then reads the captured ones back into a Result and deletes them.
 */
#include "tests/support/sim_tool.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace velquarin_test {

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string temporary(const std::string& name)
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string path = std::string(test->test_suite_name()) + "." + test->name() + "-" + name;
    for (char& c : path) {
        // Parameterized tests have slashes in their names, which would otherwise be taken for
        // directories.
        c = c == '/' ? '_' : c;
    }
    return ::testing::TempDir() + "velquarin-sim-" + path;
}

Result runTool(const std::string& arguments, const std::string& stdoutPath, unsigned hangSeconds)
{
    // timeout ends the run after hangSeconds and sends a KILL 5 seconds later if it is still
    // there.
    const std::string prefix = hangSeconds > 0 ? "timeout -k 5 " + std::to_string(hangSeconds) + " " : "";
    const std::string out = stdoutPath.empty() ? temporary("stdout") : stdoutPath;
    const std::string err = temporary("stderr");
    const int raw = std::system((prefix + VELQUARIN_SIM + " " + arguments + " >" + out + " 2>" + err).c_str());
    Result result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, stdoutPath.empty() ? slurp(out) : "", slurp(err)};
    // A stdout path given by the caller is left in place and not read.
    if (stdoutPath.empty()) {
        std::remove(out.c_str());
    }
    std::remove(err.c_str());
    return result;
}

}  // namespace velquarin_test
