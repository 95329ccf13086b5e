// The exit with lobby threads of every kind under way, in processes of their
// own: each copy of this runner starts requests, jobs, goodbyes, sockets held
// and sockets dropped, and a thread that keeps starting requests, waits a
// little (a different moment of the transfers each time), flushes as the
// program's exit does and leaves through exit(), which runs the HTTP
// library's own exit handlers. After the flush no thread that may call the
// library is left, and no copy crashes; under ThreadSanitizer no copy reports
// a race.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "network/web/http.h"
#include "network/web/websocket.h"
#include "online/online.h"
#include "online/stand_in/stand_in_lobby.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr int runs = 200;
constexpr int at_once = 4;

// One copy's exit: its case number picks the moment of the flush.
int exit_case(int k, const std::string& base)
{
    std::vector<std::shared_ptr<Online::Fetch>> fetches;
    for (int i = 0; i < 3; ++i)
        fetches.push_back(Online::fetch("POST", base + "/v1/peek", "{\"code\":\"ABC234\"}", 10000, 65536));
    auto job = online_core::start_job(online_detail::post_job(base + "/v1/peek", "{}", 10000));
    online_detail::goodbye(base + "/v1/close", "{\"code\":\"ABC234\",\"key\":\"00\"}");
    std::vector<std::shared_ptr<kxnet::http::Socket>> held;
    for (int i = 0; i < 2; ++i) {
        held.push_back(std::make_shared<kxnet::http::Socket>(base + "/v1/room/ws?code=ABC234&key=00"));
        online_detail::drop_later(std::make_shared<kxnet::http::Socket>(base + "/v1/room/ws?code=ABC234&key=01"));
    }
    // Requests started up to the flush and through it.
    std::atomic<bool> stop{false};
    std::thread starter([&] {
        while (!stop.load()) {
            Online::fetch("POST", base + "/v1/turn", "{}", 10000, 65536);
            std::this_thread::sleep_for(1ms);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds((k * 7) % 60));
    Online::flush(k % 2 ? 0 : 100);
    // The flush gives the cancelled transfers 1.2 s; libcurl asks a waiting
    // transfer whether to go on only about once a second, so on a loaded
    // machine one may end a little later. None may be left for long.
    bool clear = false;
    for (int i = 0; i < 500 && !clear; ++i) {
        clear = online_detail::request_threads().load() == 0 && kxnet::http::active() == 0;
        if (!clear)
            std::this_thread::sleep_for(10ms);
    }
    stop.store(true);
    starter.join();
    held.clear();
    if (!clear) {
        std::fprintf(stderr, "exit case %d: %d request threads and %d transfers 5 s after the flush\n", k,
                     online_detail::request_threads().load(), kxnet::http::active());
        return 3;
    }
    return 0;
}

// A copy started by the test below runs its case as soon as it is loaded and
// leaves through exit(), before any test of its own.
const int child_status = [] {
    const char* k = std::getenv("KX3_EXIT_CASE");
    const char* base = std::getenv("KX3_EXIT_LOBBY");
    if (k && base)
        std::exit(exit_case(std::atoi(k), base));
    return 0;
}();

std::string read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(OnlineExit, NoThreadTouchesTheLibraryPastTheFlush)
{
    kxtest::StandInLobby lobby;
    ASSERT_TRUE(lobby.up());
    // Answers slow enough that every kind of thread is under way at the flush.
    for (const char* path : {"/v1/peek", "/v1/close", "/v1/turn", "/v1/room/ws"})
        ASSERT_TRUE(lobby.inject({.path = path, .delay_ms = 3000, .times = -1}));
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    const std::string err_dir = ::testing::TempDir();
    struct Copy {
        pid_t pid;
        int k;
        std::string err;
    };
    std::vector<Copy> running;
    int failed = 0;
    const auto reap = [&](Copy& c) {
        int st = 0;
        waitpid(c.pid, &st, 0);
        const bool ok = WIFEXITED(st) && WEXITSTATUS(st) == 0;
        if (!ok && ++failed <= 5)
            ADD_FAILURE() << "exit case " << c.k << ": "
                          << (WIFEXITED(st) ? "status " + std::to_string(WEXITSTATUS(st))
                                            : "signal " + std::to_string(WTERMSIG(st)))
                          << "\n" << read_all(c.err).substr(0, 4000);
        std::remove(c.err.c_str());
    };
    for (int k = 0; k < runs; ++k) {
        if (running.size() == at_once) {
            reap(running.front());
            running.erase(running.begin());
        }
        std::vector<std::string> env_text;
        for (char** e = environ; *e; ++e)
            env_text.push_back(*e);
        env_text.push_back("KX3_EXIT_CASE=" + std::to_string(k));
        env_text.push_back("KX3_EXIT_LOBBY=" + lobby.base_url());
        std::vector<char*> envp;
        for (std::string& e : env_text)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string err = err_dir + "/online_exit_" + std::to_string(getpid()) + "_" + std::to_string(k) + ".txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        char* argv[] = {self, nullptr};
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, self, &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(rc, 0) << "couldn't start a copy";
        running.push_back({pid, k, err});
    }
    for (Copy& c : running)
        reap(c);
    EXPECT_EQ(failed, 0) << "of " << runs << " exits";
}

}  // namespace
