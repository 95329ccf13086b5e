// Running a child program from a test and collecting what it printed.
#pragma once

#include <string>
#include <vector>

namespace kxtest {

struct ProcessResult {
    bool started = false;   // false when the program could not be run at all
    int exit_code = -1;     // the exit status, or -1 when a signal ended it
    int signal = 0;         // the signal that ended it, 0 when it exited
    std::string out;        // its standard output
    std::string error;      // why it could not be started
};

// Runs argv[0] (looked up on PATH) with the arguments; standard input is
// empty, standard error passes through to the test's own.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input = {});

}  // namespace kxtest
