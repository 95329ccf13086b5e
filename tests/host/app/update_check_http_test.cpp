// The update check's request against a loopback stand-in for the releases
// API (servers/releases_stub.py): statuses, the 1 MiB limit, what is sent, a
// stalled answer stopped by the cancel flag, redirects (only to https, at
// most three), and the checker's thread from start to the answer, and its
// bounded wait at exit.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "host/temp_folder.h"
#include "host/app/update_check.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One test authority for the process, made by the first stand-in and kept
// by the later ones: libcurl's switch KX3_TEST_CA is read once, at the first
// request.
struct TlsFolder {
    std::string path;
    TlsFolder()
    {
        std::string name = (std::filesystem::temp_directory_path() / "kx3-update-tls-XXXXXX").string();
        if (mkdtemp(name.data()))
            path = name;
        setenv("KX3_TEST_CA", (path + "/ca.pem").c_str(), 1);
    }
    ~TlsFolder()
    {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
};

const std::string& tls_folder()
{
    static const TlsFolder folder;
    return folder.path;
}

// The stand-in, with its TLS port.
class Stub {
public:
    Stub()
    {
        const std::string folder = tls_folder();
        int out[2];
        if (pipe(out) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        std::vector<std::string> args = {"python3", KX3_HOST_SERVERS "/releases_stub.py", folder};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "python3", &fa, nullptr, argv.data(), environ) != 0)
            pid_ = 0;
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        FILE* f = fdopen(out[0], "r");
        if (f && fscanf(f, "PORTS %d %d", &http, &https) != 2)
            http = https = 0;
        if (f)
            fclose(f);
    }
    ~Stub()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(http) + path; }
    std::string secure(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(https) + path; }

    int http = 0, https = 0;

private:
    pid_t pid_ = 0;
};

class UpdateHttp : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(stub.http > 0 && stub.https > 0) << "the stand-in did not start"; }
    update_check::Reply get(const std::string& url, const std::atomic<bool>* cancel = nullptr)
    {
        return update_check::request(url, "KX3Dazura/v0.1.23-alpha (update check)", 8000, cancel);
    }
    Stub stub;
};

TEST_F(UpdateHttp, StatusesComeBackAndAreRead)
{
    for (int code : {200, 403, 404, 429, 500}) {
        const update_check::Reply r = get(stub.url("/status/" + std::to_string(code)));
        EXPECT_TRUE(r.error.empty()) << r.error;
        EXPECT_EQ(r.status, code);
    }
    const update_check::Reply r = get(stub.url("/status/429"));
    EXPECT_EQ(update_check::read_answer(r.status, r.body, "v1", "kx3-recomp").text,
              "GitHub answered 429 (its rate limit?)");
}

TEST_F(UpdateHttp, SendsTheApiAcceptHeaderAndTheUserAgent)
{
    const update_check::Reply r = get(stub.url("/headers"));
    EXPECT_EQ(r.body, "application/vnd.github+json\nKX3Dazura/v0.1.23-alpha (update check)\n");
}

TEST_F(UpdateHttp, BodyUpToOneMebibyte)
{
    update_check::Reply r = get(stub.url("/size/1048576"));
    EXPECT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.body.size(), 1048576u);
    r = get(stub.url("/size/1048577"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.error.rfind("couldn't connect (", 0), 0u) << r.error;
    EXPECT_LE(r.body.size(), 1048576u);
}

TEST_F(UpdateHttp, StalledAnswerStopsWhenCancelled)
{
    std::atomic<bool> cancel{false};
    const auto start = Clock::now();
    std::thread stopper([&] {
        std::this_thread::sleep_for(300ms);
        cancel = true;
    });
    const update_check::Reply r = get(stub.url("/stall"), &cancel);
    stopper.join();
    EXPECT_LT(Clock::now() - start, 4s);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.error.rfind("couldn't connect (", 0), 0u) << r.error;
}

TEST_F(UpdateHttp, RedirectsOnlyToHttpsAndAtMostThree)
{
    kxtest::TempFolder t;
    std::ofstream(t / "a.json") << "[]";
    const std::string file = "serve" + (t / "a.json");
    // To https (the test authority trusted): followed.
    update_check::Reply r = get(stub.url("/to-https/" + file));
    EXPECT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "[]");
    // To plain http: refused.
    r = get(stub.secure("/to-http/" + file));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.error.rfind("couldn't connect (", 0), 0u) << r.error;
    EXPECT_TRUE(r.body.empty());
    // Three hops are followed, a fourth is not.
    r = get(stub.secure("/to-https/to-https/to-https/" + file));
    EXPECT_EQ(r.status, 200) << r.error;
    r = get(stub.secure("/to-https/to-https/to-https/to-https/" + file));
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.error.empty());
    EXPECT_TRUE(r.body.empty());
    r = get(stub.secure("/loop/0"));
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.error.empty());
}

TEST_F(UpdateHttp, CheckerAsksOnItsThreadAndTheAnswerIsTaken)
{
    kxtest::TempFolder t;
    std::ofstream(t / "r.json") << R"([{"tag_name":"v0.9.0","html_url":")" << settings::release_page_prefix
                                << R"(kx3-recomp/releases/tag/v0.9.0"}])";
    settings::Settings s;
    s.update_check = true;
    bool dirty = false;
    update_check::checker c;
    const std::string url = stub.url("/serve" + (t / "r.json"));
    EXPECT_EQ(update_check::start_if_due(c, s, dirty, 5000, url.c_str(), false), "updates: asking the test's address\n");
    std::string line;
    for (int i = 0; i < 1000 && line.empty(); ++i) {
        std::this_thread::sleep_for(10ms);
        line = update_check::take_answer(c, s, dirty);
    }
    EXPECT_EQ(line, "updates: v0.9.0 is out (this is v0.1.23-alpha)\n");
    EXPECT_EQ(s.update_tag, "v0.9.0");
    EXPECT_EQ(s.update_checked, 5000);
}

// The exit waits 1.5 s at most for a check still asking, where the check's
// own request would give up only after 8 s: a wait that ends before 5 s is
// the 1.5 s one, however late a busy machine wakes the exit after it.
constexpr auto exit_wait_bound = 5000ms;

TEST_F(UpdateHttp, CheckerStillAskingAtExitHoldsItUpAtMostABit)
{
    const auto start = Clock::now();
    {
        update_check::checker c;
        c.start(stub.url("/stall"), "ua", "v0.1.23-alpha", "kx3-recomp");
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_LT(Clock::now() - start, exit_wait_bound);
}

TEST(UpdateExit, ThreadThatCannotBeCancelledIsLeftBehindAfterOneAndAHalfSeconds)
{
    // Reading a pipe with no writer blocks, and no cancel flag reaches it.
    kxtest::TempFolder t;
    const std::string fifo = t / "answer";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto start = Clock::now();
    {
        update_check::checker c;
        c.start(fifo, "ua", "v0.1.23-alpha", "kx3-recomp");
    }
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, 1500ms);
    EXPECT_LT(waited, exit_wait_bound);
    // Let the thread left behind finish on its own: it still holds the state.
    std::ofstream(fifo) << "[]";
    std::this_thread::sleep_for(50ms);
}

}  // namespace
