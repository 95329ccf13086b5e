// The saver: one background thread that writes queued files atomically, so
// the main loop never waits for the disk.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace host {

class Saver {
public:
    // How a queued file is written; write_file_atomic unless a test injects
    // failures. Failures are logged through `log`.
    using Writer = std::function<bool(const std::string&, const uint8_t*, size_t)>;
    using Log = std::function<void(const std::string&)>;

    Saver();
    explicit Saver(Writer writer, Log log = {});
    ~Saver();  // stops (writing what is pending) if stop was not called
    Saver(const Saver&) = delete;
    Saver& operator=(const Saver&) = delete;

    // Copies the bytes for `path`, replacing a pending write of the same path.
    // Dropped once stop has begun. Any thread. `on_failure` runs on the saver's
    // thread when this write fails (not when a newer write replaced it).
    void queue(const std::string& path, const uint8_t* bytes, size_t length,
               std::function<void()> on_failure = {});

    // Writes everything queued before it, then ends the thread. Idempotent.
    void stop();

    // Blocks until every write queued so far has been attempted (tests and
    // shut-down ordering).
    void flush();

private:
    void run();

    Writer writer_;
    Log log_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    struct Write {
        std::vector<uint8_t> bytes;
        std::function<void()> on_failure;
    };
    std::map<std::string, Write> pending_;
    bool stop_ = false;
    bool writing_ = false;
    std::thread thread_;
};

}  // namespace host
