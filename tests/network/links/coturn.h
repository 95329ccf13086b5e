// A real TURN and STUN server for tests: coturn's turnserver on 127.0.0.1
// with its own port, realm and user, started as a child and stopped by its
// process id. Where the program is not installed, a test fails inside the
// test command (which exports KX3_TEST_STRICT=1) and skips elsewhere, saying
// why.
#pragma once

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "network/links/loopback_udp.h"
#include "network/links/stun.h"

namespace nettest {

// True when "turnserver" is an executable file in one of PATH's folders.
inline bool turnserver_installed()
{
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "";
    size_t at = 0;
    while (at <= folders.size()) {
        size_t end = folders.find(':', at);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = end > at ? folders.substr(at, end - at) : ".";
        if (::access((folder + "/turnserver").c_str(), X_OK) == 0) return true;
        at = end + 1;
    }
    return false;
}

inline bool strict_tests()
{
    const char* v = std::getenv("KX3_TEST_STRICT");
    return v && std::string(v) == "1";
}

// First in every test that needs the server.
#define NEED_TURNSERVER()                                                                                  \
    do {                                                                                                   \
        if (!nettest::turnserver_installed()) {                                                            \
            if (nettest::strict_tests()) FAIL() << "turnserver (coturn) is not installed on this system";  \
            GTEST_SKIP() << "turnserver (coturn) is not installed: install coturn to run this test";       \
        }                                                                                                  \
    } while (0)

class Coturn {
public:
    std::string realm = "kx3.test";
    std::string user = "player";
    std::string password = "open sesame";
    uint16_t port = 0;

    Coturn(const Coturn&) = delete;
    Coturn& operator=(const Coturn&) = delete;

    // `extra` goes on the command line after the common options. A server
    // that cannot bind its port (taken between our probe and its bind, by
    // another test running beside this one) does not give up but tries
    // again every second without answering: its log says so, and it is
    // started again on another port. `first_port` is the port of the first
    // try (0: one free a moment ago).
    explicit Coturn(const std::vector<std::string>& extra = {}, uint16_t first_port = 0)
    {
        for (int attempt = 0; attempt < 8 && !running; ++attempt)
            running = start(extra, attempt == 0 ? first_port : 0);
    }

    ~Coturn() { stop(); }

    bool ok() const { return running; }
    pid_t process() const { return pid; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port); }
    // What became of each try that did not come up, a line each.
    const std::string& why() const { return tries; }

private:
    pid_t pid = -1;
    bool running = false;
    std::string db;
    std::string tries;

    // The server listens on TCP as well as UDP, and a TCP socket of any
    // state on the port (another test's connection) keeps it from binding.
    static uint16_t free_port()
    {
        for (int i = 0; i < 50; ++i) {
            const uint16_t p = free_udp_port();
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a = loopback(p);
            const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            ::close(fd);
            if (free) return p;
        }
        return free_udp_port();
    }

    std::string log_file() const { return db + ".log"; }

    // The first line of the server's log that says it could not bind a
    // socket ("" while there is none).
    std::string bind_failure() const
    {
        FILE* f = std::fopen(log_file().c_str(), "r");
        if (!f) return "";
        std::string found;
        char line[512];
        while (found.empty() && std::fgets(line, sizeof line, f))
            if (std::strstr(line, "Cannot bind")) found = line;
        std::fclose(f);
        while (!found.empty() && (found.back() == '\n' || found.back() == '\r')) found.pop_back();
        return found;
    }

    bool start(const std::vector<std::string>& extra, uint16_t first_port)
    {
        port = first_port ? first_port : free_port();
        db = "/tmp/kx_coturn_" + std::to_string(::getpid()) + "_" + std::to_string(port) + ".db";
        const uint16_t relay_lo = uint16_t(40000 + port % 20000);
        std::vector<std::string> args = {
            "turnserver", "-n", "--listening-ip", "127.0.0.1", "--relay-ip", "127.0.0.1",
            "--listening-port", std::to_string(port), "--min-port", std::to_string(relay_lo),
            "--max-port", std::to_string(relay_lo + 50), "--no-tls", "--no-cli",
            "--allow-loopback-peers", "--realm", realm, "--db", db, "--no-stdout-log",
            "--log-file", log_file(), "--simple-log", "--pidfile", db + ".pid"};
        bool secret = false;
        for (const std::string& e : extra) secret = secret || e == "--use-auth-secret";
        if (!secret) {
            args.push_back("--lt-cred-mech");
            args.push_back("--user");
            args.push_back(user + ":" + password);
        }
        args.insert(args.end(), extra.begin(), extra.end());
        const pid_t test = ::getpid();
        pid = ::fork();
        if (pid == 0) {
            // The server ends with the test however the test ends: one that
            // crashed would otherwise leave it running, holding CTest's
            // output open until the run's time limit.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != test) ::_exit(127);
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        std::string failed;
        if (pid > 0 && wait_ready(failed))
            return true;
        tries += "port " + std::to_string(port) + ": " + failed + "\n";
        stop();
        return false;
    }

    void stop()
    {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status = 0;
            for (int i = 0; i < 200 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (::waitpid(pid, &status, WNOHANG) == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
            }
        }
        pid = -1;
        std::remove(db.c_str());
        std::remove((db + ".pid").c_str());
        std::remove(log_file().c_str());
    }

    // Asks for a Binding until the server answers (it takes a moment to
    // open its sockets), the child has gone, or its log says it cannot bind;
    // `failed` says which.
    bool wait_ready(std::string& failed)
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        timeval tv{0, 50000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        bool ready = false;
        // Up to 20 s: beside the sanitized runners of a loaded machine the
        // server has been seen to take more than 5.
        for (int i = 0; i < 400 && !ready; ++i) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                failed = "the server ended at the start";
                break;
            }
            failed = bind_failure();
            if (!failed.empty()) break;
            kxnet::stun::Message m;
            m.type = kxnet::stun::binding_request;
            kxnet::stun::random_tid(m.tid.data());
            const std::vector<uint8_t> wire = m.encode({});
            ::sendto(fd, wire.data(), wire.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            uint8_t buf[1500];
            ready = ::recv(fd, buf, sizeof buf, 0) > 0;
        }
        ::close(fd);
        if (!ready && failed.empty()) failed = "no answer to a Binding in 20 s";
        return ready;
    }
};

}  // namespace nettest
