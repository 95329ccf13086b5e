// The loopback stand-in for the lobby (servers/lobby_stub.py), started by a
// test and stopped by its process id; and a way to run one case of this
// test program in a child process of its own, for what cannot be undone in a
// process (the cancel flag, a missing libcurl, a trusted test authority).
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kxtest {

class StubServer {
public:
    // With a folder, the HTTP side speaks TLS with a certificate that the
    // authority in folder/ca.pem signed.
    explicit StubServer(const std::string& tls_folder = "")
    {
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        std::vector<std::string> args = {"python3", KX3_NET_SERVERS "/lobby_stub.py"};
        if (!tls_folder.empty()) {
            args.push_back("--tls");
            args.push_back(tls_folder);
        }
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "python3", &fa, nullptr, argv.data(), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        FILE* f = fdopen(out[0], "r");
        if (f && fscanf(f, "PORTS %d %d", &http_port, &raw_port) != 2) http_port = raw_port = 0;
        if (f) fclose(f);
    }
    ~StubServer()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    StubServer(const StubServer&) = delete;
    StubServer& operator=(const StubServer&) = delete;

    bool up() const { return http_port > 0 && raw_port > 0; }
    std::string http(const std::string& path, const char* scheme = "http") const
    {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(http_port) + path;
    }
    std::string raw(const std::string& path, const char* scheme = "ws") const
    {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(raw_port) + path;
    }

    int http_port = 0;
    int raw_port = 0;

private:
    pid_t pid_ = 0;
};

// Runs this program again with only the case `name` (a disabled case, so it
// never runs on its own) and the extra environment; gives its exit status.
// With `quiet`, the child's report goes nowhere (a child's "[  SKIPPED ]"
// would otherwise read to ctest as the parent case skipping).
inline int run_child(const std::string& name, const std::vector<std::string>& env, bool quiet = false)
{
    std::vector<std::string> args = {"/proc/self/exe", "--gtest_also_run_disabled_tests", "--gtest_filter=" + name};
    std::vector<std::string> vars = env;
    for (char** e = environ; *e; ++e) vars.emplace_back(*e);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    for (auto& v : vars) envp.push_back(v.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (quiet) posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, "/proc/self/exe", &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A temporary folder, removed with its files.
struct TempFolder {
    std::string path;
    TempFolder()
    {
        char name[] = "/tmp/kx3-net-XXXXXX";
        if (mkdtemp(name)) path = name;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace kxtest
