// The running activity as every online area sees it: what kind it is, the
// controller's mode and lobby step, the settings it started with, its serial,
// the clock of the current pass, how the last activity failed and how the last
// match ended, and the notices queued for the shell. The controller owns one;
// each area holds a reference and keeps the rest of its state to itself.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "settings/settings.h"
#include "ui/tr/tr.h"

namespace online_core {

// Kinds: 0 a played match starts, 1 a match is over, 2 an activity or a
// match failed, 3 a room message or the match's terms, 4 a watched replay
// starts or catches up, 5 a Rooms 2 ready check starts, 6 a Rooms 2
// toast, 7 a watched room match could not be loaded.
struct Notice {
    int32_t kind = 0;
    tr::line text;
};

// The last match's result (a played one when it ended, a watched one when
// it was over), read by the match-over screens.
struct LastMatch {
    bool valid = false;
    bool hosted = false;
    bool lobby = false;
    bool lost = false;     // the connection was lost
    bool quick = false;
    bool relay = false;
    tr::line reason;
    std::string opponent;
    std::string room_code;
    std::string address;
    int32_t seconds = 0;
    int32_t ping_ms = 0;
    uint32_t wins[2] = {};
    std::string countries[2];
    bool watched = false;
    std::string names[2];
    std::string watch_code;
};

struct Activity {
    int32_t mode = 0;       // 0 idle, 1 hosting, 2 joining or connecting, 3 playing, 4 watching
    int32_t lobby_step = 0; // 1 ready, 2 opening, 3 open, 4 finding or in line, 5 random, 6 connecting
    int32_t kind = 0;       // the last started: 1 host a room, 2 join a room, 3 host by address, 4 join by
                            // address, 5 quick match, 6 watch, 7 Rooms 2 create, 8 Rooms 2 enter
    bool lobby = false;     // the activity goes through the lobby
    bool quick = false;     // the activity is a quick match
    int32_t serial = 0;     // raised at every start and stop of an activity
    double now_ms = 0;      // the clock of the current pass
    settings::OnlineSettings settings;  // copied when the activity started
    std::string lobby_url;  // the activity's lobby base address
    std::string room_code;  // 6 characters of the code alphabet, else empty
    LastMatch last;
    tr::line failure;       // why the last activity failed (empty: none)
    int32_t failure_step = 0;  // the lobby step it failed at
    tr::line search_note;   // shown while a lobby step repeats
    tr::line host_problem;  // why the hosted room was opened again for a new guest (empty: none)
    std::deque<Notice> notices;  // oldest first

    // The kept lobby address followed by `path` ("/v1/..." or "/v2/...").
    std::string lobby_url_of(const std::string& path) const { return lobby_url + path; }
    // The room code shown with its dash ("ABC-DEF"), or empty.
    std::string room_code_text() const;
    // Sets `lobby_url` from `settings`; false with `error` set when there is no
    // lobby, or when it is neither HTTPS nor on this machine.
    bool lobby_address(tr::line& error);
};

}  // namespace online_core

using settings::OnlineSettings;
