// A whole run of the program on the demo sets, watched until its log holds
// the lines a test waits for.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "host/app_runner.h"

namespace kxtest {

inline bool found(const std::string& text, const std::string& pattern)
{
    return std::regex_search(text, std::regex(pattern));
}

// Runs the program on the demo sets with `env` until every one of the
// patterns `lines` is found in its log, or `limit_s` seconds have passed,
// then ends it as a user's quit would; the outcome with the log as it stood.
inline Outcome run_until(const std::vector<std::string>& args, const std::vector<std::string>& env,
                  const std::string& data, const std::vector<std::string>& lines, int limit_s)
{
    Outcome r;
    const pid_t pid = kxtest::start_program(args, env, data);
    if (pid < 0)
        return r;
    auto all = [&] {
        for (const std::string& line : lines)
            if (!found(r.log, line))
                return false;
        return true;
    };
    int status = 0;
    bool ended = false;
    for (int i = 0; i < limit_s * 10 && !all(); ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
        usleep(100000);
        r.log = kxtest::read_file(data + "/log.txt");
    }
    if (!ended) {
        kill(pid, SIGTERM);
        waitpid(pid, &status, 0);
    }
    r.status = kxtest::exit_status(status);
    r.log = kxtest::read_file(data + "/log.txt") + kxtest::read_file(data + "/stderr.txt");
    return r;
}

}  // namespace kxtest
