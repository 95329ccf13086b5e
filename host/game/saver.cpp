/*
 * Callers leave a copy of a file's bytes in a map under the mutex; one thread swaps the whole map
 * out and writes it with the lock released, so a caller never waits for a write to finish unless
 * it calls flush or stop. wake_ tells the thread of work or a stop, done_ tells flush that a batch
 * is over.
 */
#include "host/game/saver.h"

#include <cstdio>

#include "host/common/file_write.h"

namespace host {

Saver::Saver() : Saver(write_file_atomic) {}

Saver::Saver(Writer writer, Log log) : writer_(std::move(writer)), log_(std::move(log))
{
    if (!log_)
        log_ = [](const std::string& line) { std::fputs(line.c_str(), stderr); };
    // Started last, once writer_ and log_ are ready for run to use.
    thread_ = std::thread([this] { run(); });
}

Saver::~Saver()
{
    stop();
}

void Saver::queue(const std::string& path, const uint8_t* bytes, size_t length,
                  std::function<void()> on_failure)
{
    Write copy{std::vector<uint8_t>(bytes, bytes + length), std::move(on_failure)};
    {
        std::lock_guard lock(mutex_);
        if (stop_)
            return;
        pending_[path] = std::move(copy);
    }
    wake_.notify_one();
}

void Saver::stop()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable())
        thread_.join();
}

void Saver::flush()
{
    std::unique_lock lock(mutex_);
    // An empty map is not enough: the batch swapped out of it may still be on its way to disk,
    // which writing_ shows.
    done_.wait(lock, [this] { return pending_.empty() && !writing_; });
}

void Saver::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !pending_.empty(); });
        if (pending_.empty()) {
            done_.notify_all();
            return;  // stopping, and everything queued before the stop is written
        }
        std::map<std::string, Write> batch;
        // A path queued again during the batch goes into the next one.
        batch.swap(pending_);
        writing_ = true;
        lock.unlock();
        for (const auto& [path, write] : batch) {
            if (!writer_(path, write.bytes.data(), write.bytes.size())) {
                log_("couldn't save " + path + "\n");
                if (write.on_failure)
                    write.on_failure();
            }
        }
        lock.lock();
        writing_ = false;
        done_.notify_all();
    }
}

}  // namespace host
