// Runs the command-line tool (velquarin-sim of the same build) as a user
// would, capturing its exit status and both output streams.
#pragma once

#include <string>

namespace velquarin_test {

struct Result {
    int status;  // the exit status, or -1 if the tool was killed by a signal
    std::string out;
    std::string err;
};

// `arguments` go through the shell; stdout goes to `stdoutPath` if given
// (e.g. /dev/full), else it is captured. With `hangSeconds`, a run that
// outlives them is ended (status 124), so that a hang is reported, not waited on.
Result runTool(const std::string& arguments, const std::string& stdoutPath = "", unsigned hangSeconds = 0);

std::string slurp(const std::string& path);
// A file name of the running test's own in the temporary directory.
std::string temporary(const std::string& name);

}  // namespace velquarin_test
