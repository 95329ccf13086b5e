// Test runs that start an online activity without anyone at the menus,
// switched on by environment variables, each read once at its first use:
// at pass 60 one of KX3_ROOM2_CREATE, KX3_ROOM2_ENTER (a room code),
// KX3_RANDOM, KX3_WATCH_CODE (a watch code), KX3_JOIN_CODE (a room code) or
// KX3_HOST_ROOM starts its activity, KX3_HOST_PUBLIC making the room listed
// and KX3_ROOM2_RULE_CHANGE letting a Rooms 2 winner change character; and
// KX3_ROOM2_LEAVE_AT (a pass number) leaves the open Rooms 2 room. Main
// thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class Online;
namespace settings {
struct Settings;
}

namespace host {

class OnlineSwitches {
public:
    // What the switches reach of the loop; an empty hook does nothing.
    struct Hooks {
        std::function<void()> fill_identity;  // the online identity for the settings in use
        std::function<void()> build_page;     // the Online page built once and dropped
        std::function<void(const std::string&)> log;
    };

    OnlineSwitches(Online& online, settings::Settings& settings, Hooks hooks);

    // Once a pass, with the pass count.
    void pass_step(uint64_t pass);

private:
    void start_activity();
    void say(const std::string& line) const;

    Online& online_;
    settings::Settings& settings_;
    Hooks hooks_;
    bool started_ = false;
    std::optional<uint64_t> leave_at_;  // read at the first pass; 0 when unset
};

}  // namespace host
