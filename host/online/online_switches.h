// Online activities started without anyone at the menus, at pass 60 of the
// main loop, when the window, the menus and the game have settled: the
// command line's --host / --join (a by-address match, the menu then opened
// on the Online page), and test runs switched on by environment variables,
// each read once at its first use:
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

    // The command line's by-address match.
    struct CommandLine {
        bool host = false;       // --host
        std::string join;        // --join's address as given; empty: none
        int port = 0;            // --port; 0: the online_port setting
        bool online_ready = true;  // the running edition plays online
        std::string title;       // the edition's title, for the refusal
        // The menu on the Online page over the root page (when the menu has
        // its documents); empty: none.
        std::function<void()> open_online_page;
    };

    OnlineSwitches(Online& online, settings::Settings& settings, Hooks hooks, CommandLine command_line);

    // Once a pass, with the pass count.
    void pass_step(uint64_t pass);

private:
    void start_activity();
    void start_by_address();
    void say(const std::string& line) const;

    Online& online_;
    settings::Settings& settings_;
    Hooks hooks_;
    CommandLine command_line_;
    bool started_ = false;
    std::optional<uint64_t> leave_at_;  // read at the first pass; 0 when unset
};

}  // namespace host
