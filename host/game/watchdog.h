// The watchdog: a detached thread that notices when the main loop stops
// finishing passes and logs where the main loop and the game thread are.
#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace host {

// The main loop's pass counter and its progress text (a fixed text).
extern std::atomic<uint64_t> pass_count;
extern std::atomic<const char*> pass_marker;

// The watchdog's decisions, one step a second, apart from its clock.
class Watchdog {
public:
    explicit Watchdog(uint64_t passes) : last_(passes) {}
    // One second later the count reads `passes`; returns the line to log, if any.
    std::optional<std::string> step(uint64_t passes, const char* main_at, const char* game_at);

private:
    uint64_t last_;
    uint64_t silent_ = 0;
};

// Starts the watchdog thread on pass_count and detaches it.
void start_watchdog();

}  // namespace host
