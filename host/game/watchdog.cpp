/*
 * Once a second a detached thread compares the main loop's pass count with the last one it saw,
 * and logs to stderr when the count stands still and when it moves again. The decisions are in
 * step, which has no clock; start_watchdog supplies the seconds.
 */
#include "host/game/watchdog.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "host/game/game.h"

namespace host {

std::atomic<uint64_t> pass_count{0};
std::atomic<const char*> pass_marker{"starting"};

std::optional<std::string> Watchdog::step(uint64_t passes, const char* main_at, const char* game_at)
{
    char line[256];
    if (passes != last_) {
        last_ = passes;
        const uint64_t was = silent_;
        silent_ = 0;
        // Only a silence that was reported, 5 s or longer, gets a closing line.
        if (was > 4) {
            std::snprintf(line, sizeof line, "watchdog: going again after %llu s\n",
                          static_cast<unsigned long long>(was));
            return line;
        }
        return std::nullopt;
    }
    ++silent_;
    // Reports at 5 s, then at 30, 60, 90 and so on.
    if (silent_ == 5 || silent_ % 30 == 0) {
        std::snprintf(line, sizeof line,
                      "watchdog: no picture for %llu s: the main loop at \"%s\", the game's thread at \"%s\"\n",
                      static_cast<unsigned long long>(silent_), main_at ? main_at : "", game_at ? game_at : "");
        return line;
    }
    return std::nullopt;
}

void start_watchdog()
{
    std::thread([] {
        Watchdog dog(pass_count.load());
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            if (auto line = dog.step(pass_count.load(), pass_marker.load(), game_marker.load()))
                std::fputs(line->c_str(), stderr);
        }
    }).detach();
}

}  // namespace host
