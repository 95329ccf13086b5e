// Runs the program as a user does, in a child process with extra
// environment variables, and reads back its exit status, its standard output
// and the log in its data folder.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/read_file.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace kxtest {

struct Outcome {
    int status = -1;
    std::string out;  // standard output
    std::string log;  // log.txt in the data folder
};

// Starts the program with `args` and extra `VAR=value` pairs on top of this
// process's environment; its data folder is `data`, where its standard output
// and error go ("stdout.txt", "stderr.txt") unless `output` names another
// folder for them; it runs in `cwd` when given. Returns its process id, or -1
// (with a test failure) when it couldn't start.
inline pid_t start_program(const std::vector<std::string>& args, std::vector<std::string> env,
                           const std::string& data, const std::string& cwd = "", std::string output = "")
{
    if (output.empty())
        output = data;
    std::vector<std::string> argv_text = {KX3DAZURA_PATH};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    env.push_back("KX3_DATA=" + data);
    std::vector<std::string> env_text;
    // A variable given here replaces this process's own (the first of a
    // name is the one the program reads).
    for (char** e = environ; *e; ++e) {
        const std::string own = *e;
        bool replaced = false;
        for (const std::string& given : env)
            replaced = replaced || given.substr(0, given.find('=') + 1) == own.substr(0, own.find('=') + 1);
        if (!replaced)
            env_text.push_back(own);
    }
    env_text.insert(env_text.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (std::string& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, (output + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, (output + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = 0;
    const bool started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!started) {
        ADD_FAILURE() << "couldn't start " << argv[0];
        return -1;
    }
    return pid;
}

// A waitpid status as the shell shows it: the exit status, or 128 + the
// signal that ended the process.
inline int exit_status(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs the program as start_program starts it, to its end.
inline Outcome run_program(const std::vector<std::string>& args, std::vector<std::string> env, const std::string& data,
                           const std::string& cwd = "", std::string output = "")
{
    if (output.empty())
        output = data;
    Outcome r;
    const pid_t pid = start_program(args, std::move(env), data, cwd, output);
    if (pid < 0)
        return r;
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = exit_status(status);
    r.out = read_file(output + "/stdout.txt");
    r.log = read_file(data + "/log.txt") + read_file(output + "/stderr.txt");
    return r;
}

}  // namespace kxtest
