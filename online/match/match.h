// The match: the game glue that lets a rollback session drive the board, this
// side's identity and rule words, the links and the session of the current
// match, the match by address (hosting on a UDP port, joining a typed
// address), the terms settled with the other side, and what the driver keeps
// of a running match (score, Start bookkeeping, automatic input delay,
// statistics, the score counted from confirmed frames).
//
// The controller owns one. Main thread only, like the controller: the last
// step of a pass may run on the game thread as a job the main loop collects
// before it calls here again. What the match needs of the areas above it
// (the common start of an activity, the snapshot taker let go before a
// session goes, the feed's last push, a Rooms 2 seat's connect time) it
// reaches through the hooks its owner installs.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "network/adapter/adapter.h"
#include "network/adapter/score.h"
#include "network/links/lag_link.h"
#include "network/links/room_link.h"
#include "network/links/udp_link.h"
#include "network/session/auto_delay.h"
#include "network/session/session.h"
#include "online/core/activity.h"
#include "online/match/drop_link.h"
#include "settings/settings.h"
#include "ui/menu/game_menu.h"
#include "ui/tr/tr.h"

namespace hdn {
class Halden;
}

namespace online_match {

// A guest byte of the board's main RAM, or -1 for address 0 or past its end.
int ram_byte(const hdn::Halden& board, uint32_t address);

class Match {
public:
    // What the match reaches above it, installed by the owner.
    struct Hooks {
        // The common start of an activity by address (3 host, 4 join): what
        // runs stops and every area starts over.
        std::function<void(int32_t kind, const settings::OnlineSettings& s, bool host_side)> start;
        // A session is about to go or to be replaced: the snapshot taker lets
        // go of its ring.
        std::function<void()> session_dropping;
        // A played match was recorded as ended: the feed's last push.
        std::function<void()> ended;
        // A Rooms 2 seat's connect time for its session (0 outside a seat), and
        // the seat's word to its room once the session is made.
        std::function<int32_t(bool host)> seat_connect_ms;
        std::function<void()> seat_connecting;
        // This side sits at a Rooms 2 room's table.
        std::function<bool()> seated;
    };

    // Score bytes recorded for one match frame by the per-frame hook.
    struct FrameScore {
        uint32_t frame = 0xFFFFFFFF;  // all ones: empty
        uint8_t score[3] = {};
    };

    // The counters as of the last statistics line.
    struct StepStats {
        uint64_t rollbacks = 0, rerun_frames = 0, stalls = 0, sync_skips = 0, steps = 0;
        double save_ms = 0, advance_ms = 0, rerun_ms = 0, hash_ms = 0;
        uint64_t late_effects = 0, wrong_guesses = 0, held_music = 0, held_behind = 0;
        uint32_t max_hold = 0;
    };

    // The score counted from confirmed frames only.
    struct ConfirmedScore {
        kx3net::Score score;
        uint32_t next_frame = 0;
        int32_t rounds_to_win = 0;
        int32_t winner = -1;  // -1 undecided, 0 a draw, 1 player 1, 2 player 2
        uint8_t armed = 0;
        uint8_t both_reached = 0;
        bool versus = false;
    };

    Match(online_core::Activity& act, hdn::Halden& board);
    Match(const Match&) = delete;
    Match& operator=(const Match&) = delete;

    // ---- settings, identity, the board's select bytes (match.cpp) ----

    kxnet::Config config(const settings::OnlineSettings& s) const;
    void set_delay(int32_t delay);
    // Waits for the game thread through the adapter's wait_idle hook.
    void set_online_identity(bool& done, const settings::Settings& s);
    bool sel_cursor(int player, int& low_bit, int& cursor) const;
    bool sel_joined(int player) const;
    int sel_fighter(int player) const;

    // ---- who has to press Start (start_wait.cpp) ----

    int start_wait() const;
    bool rematch_coming() const;

    // ---- a match by address (start.cpp) ----

    bool host(const settings::OnlineSettings& s, tr::line& error);
    bool open_host(tr::line& error);
    bool join(const settings::OnlineSettings& s, tr::line& error);
    static bool local_address(const std::string& text);

    // ---- sessions and terms (session.cpp) ----

    void room_session(bool host);
    kxnet::Link& lagged(kxnet::Link& link);
    bool use_terms(const std::string& host_terms, const std::string& their_version);
    tr::line match_said() const;
    void make_session(kxnet::Link& link, bool host, const kxnet::Config& c);
    kxnet::Identity session_identity() const;
    static uint32_t desync_test_frame();

    // ---- the end of a match (end.cpp) ----

    void ended(const tr::line& reason, bool lost);
    void drop_session();
    std::string opponent() const;
    // Why a refusal happened when only the match options differ; else the text.
    tr::line options_line(const std::string& text) const;

    // ---- the driver's share of poll and step (driver.cpp) ----

    // The match begins: the mode, its clocks, the notices of its start and
    // of its terms, and every per-match record reset.
    void begin(const std::string& name);
    void statistics_lines();
    void steer_delay();
    // Before the session step of a played match: the select's byte logged,
    // lockstep ended after the select.
    void select_checks();
    // The session step with this side's word; true when a frame ran, whose
    // score the running score then takes.
    bool advance(uint16_t word);
    // After an advanced frame: the per-frame score hook, the confirmed score,
    // the versus and players-in-game bookkeeping.
    void after_advance();
    int32_t rounds_to_win() const;
    void read_confirmed();

    // ---- the in-match cells (cells.cpp) ----

    // The cells of a played match; `connection` moves the stall window on.
    void cells(game_menu::net_cells& cells, int watchers, bool detailed);

    // ---- members, in this order ----

    online_core::Activity& act;
    Hooks hooks;
    kx3net::Adapter game;
    kxnet::Identity identity;
    std::string build;
    bool zelvra_rule = false;
    bool stage_rule = false;
    bool team_edition = false;
    int32_t peer_zelvra = -1;
    std::string pool;
    std::vector<std::string> accepts;
    std::string terms;
    hdn::Halden* board = nullptr;  // not owned
    std::unique_ptr<kxnet::UdpLink> udp;
    std::unique_ptr<kxnet::RoomLink> room_link;
    std::unique_ptr<kxnet::LagLink> lag_link;
    std::unique_ptr<DropLink> drop_link;
    std::unique_ptr<kxnet::Session> session;
    bool hosting = false;
    bool auto_delay = true;
    bool auto_delay_chosen = false;
    int32_t host_port = 0;
    std::string host_addresses_text;
    std::string address;
    std::vector<std::pair<std::string, std::string>> host_addresses;
    double stats_ms = 0;
    double match_start_ms = 0;
    bool relay_blocked = false;
    kx3net::Score score;
    // The Start bookkeeping advances as start_wait reads the histories.
    mutable uint64_t start_scan[2] = {};
    mutable bool start_pressed[2] = {};
    int32_t connect_failures = 0;
    kxnet::AutoDelay autodelay;
    int32_t delay_logged = -1;
    int32_t rounds_seen = 0;
    uint32_t round_frame = 0;
    bool versus_seen = false;
    mutable uint64_t out_scan[2] = {~0ull, ~0ull};
    mutable bool pressed_since_out[2] = {};
    uint64_t out_frame[2] = {~0ull, ~0ull};
    mutable uint64_t out_seen[2] = {};
    uint8_t prev_seen_players = 0;
    uint8_t after_versus_players = 3;
    uint8_t prev_players = 3;
    int32_t select_byte = -1;
    int32_t select_frame = -1;
    int32_t selects_ended = 0;  // character selects of online matches that ended, from the start
    int32_t sel_log_screen = -1000;  // KX3_TEST_SEL_LOG's last logged screen value
    double connection_view[3] = {0, -1, 0};
    std::string country_code;  // this player's country as the lobby said ("country")
    std::string peer_country;
    std::string peer_name;
    uint64_t token = 0;
    bool ping_check = false;
    double ping_check_ms = 0;
    std::string ping_note;
    StepStats step_stats;
    std::array<FrameScore, 1024> frame_scores{};
    ConfirmedScore confirmed_score;
};

}  // namespace online_match

// Why two versions refused each other when only their match options differ;
// the empty line otherwise.
tr::line version_mismatch_line(const std::string& theirs, const std::string& mine);
