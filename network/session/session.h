// The rollback session: keeps two copies of a game in step between two
// players over a datagram link. The host (player 1) sends the guest its start
// blob; then each side runs its own copy one frame per step, guessing the
// peer's late inputs and rolling back when a guess was wrong, and both sides
// compare state hashes to notice a desync.
//
// The owner calls poll (with a clock in ms that only grows) at least once per
// pass of its loop and step once per frame, never both at once.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "network/links/clock.h"
#include "network/links/link.h"
#include "network/session/game.h"

namespace kxnet {

struct Reader;

// What a side says of itself.
struct Identity {
    std::string game;     // the game key
    std::string version;  // both sides must share it
    uint64_t content = 0; // hash of the game contents
    std::string name;     // at most 10 printable characters are kept
    std::string extra;    // the host's match terms; at most 32 printable characters
};

struct Config {
    int delay = 2;                // input delay in frames, 0..15
    int window = 7;               // frames this side may run past the peer's inputs, 1..30
    int hash_every = 120;         // frames between hashed states
    double frame_ms = 1000.0 / 57.52416;
    double interrupted_ms = 1000; // silence before the connection counts as interrupted
    double lost_ms = 8000;        // silence before it counts as lost
    double connect_ms = 15000;    // time allowed for connecting
    uint64_t max_blob = 4194304;  // largest start blob a guest accepts
    bool use_sync_threshold = true;
    uint64_t session_id = 0;      // guest: the id to use (0 random); host: the only id taken (0 any)
    double sync_threshold = 2.5;  // frames ahead at which time sync holds a frame back
};

class Session {
public:
    struct Stats {
        double ping_ms = 0;
        uint64_t ping_samples = 0;
        double jitter_ms = 0;
        int last_rollback = 0;
        int max_rollback = 0;    // within the last second
        int ahead = 0;
        double ahead_avg = 0;
        double save_ms = 0;
        double advance_ms = 0;
        double rerun_ms = 0;
        double hash_ms = 0;
        double worst_step_ms = 0;
        double step_avg_ms = 0;
        double rerun_avg_ms = 0;
        int peer_room = -1;      // -1 until the peer announced one
        uint64_t steps = 0;
        uint64_t rollbacks = 0;
        uint64_t rerun_frames = 0;
        uint64_t stalls = 0;
        uint64_t sync_skips = 0;
        double stall_ms = 0;
        uint64_t lockstep_waits = 0;
    };

    enum class End : int {
        none = 0,
        quit = 1,       // this side quit
        peer_quit = 2,  // the peer's quit arrived
        lost = 3,       // silence longer than lost_ms while running
        desync = 4,     // the states differ, or a rollback failed
        refused = 5,    // the hand-shake refused the match, or a game failed to begin
        timed_out = 6,  // connecting took longer than connect_ms
    };

    struct Event {
        enum Kind : int { started = 0, interrupted = 1, resumed = 2, ended = 3 };
        int kind = 0;
        std::string text;
    };

    struct Rollback {
        double ms;
        int frames;
    };

    static constexpr uint32_t none = 0xFFFFFFFF;

    Session(Link& link, Game& game, const Identity& me, const Config& config, bool host,
            std::vector<uint8_t> blob, const Clock& clock = steady_clock());
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Timing, events and end.
    void poll(double now_ms);
    bool next_event(Event& out);
    void quit(uint8_t reason);
    int quiet_left_s() const;

    // Running.
    bool step(uint16_t input);
    uint32_t confirmed() const;
    // The newest kept state of a confirmed frame (its number into `frame`),
    // read in place; empty when there is none.
    StateView kept_state(uint32_t& frame) const;
    uint16_t remote_input(uint32_t frame) const;
    void set_lockstep(bool on);
    int lockstep_delay() const;

    // What the owner reads.
    int state() const { return state_; }  // 0 connecting, 1 running, 2 ended
    End end() const { return end_; }
    uint8_t peer_quit_reason() const { return peer_quit_reason_; }
    const std::string& peer_name() const { return peer_name_; }
    const std::string& peer_terms() const { return peer_terms_; }
    const Stats& stats() const { return stats_; }
    bool interrupted() const { return interrupted_; }
    bool begun() const { return begun_; }  // this side's game was begun from the blob
    bool host() const { return host_; }
    const Config& config() const { return config_; }
    const std::vector<uint8_t>& blob() const { return blob_; }
    uint32_t frame() const { return frame_; }  // frames run: the number of the next one
    // Every frame's word of this side queued so far, and the peer's words
    // received (frames 0 upwards, without gaps).
    const std::vector<uint16_t>& local_inputs() const { return local_inputs_; }
    const std::vector<uint16_t>& remote_inputs() const { return remote_inputs_; }
    // This side's finished state hashes, by frame (at most 64).
    const std::map<uint32_t, uint64_t>& my_hashes() const { return my_hashes_; }
    // Saved states in the ring: how far back a state is kept.
    size_t ring_size() const { return ring_->slots(); }
    // Bytes of memory the ring of saved states holds.
    uint64_t ring_memory() const { return ring_->memory(); }
    bool lockstep() const { return lockstep_; }
    // The frame at which the current stall began, or `none`; and the ms
    // frames have waited in stalls, the current one included.
    uint32_t stalled_frame() const { return stalled_frame_; }
    double stalled_ms() const;

    // What the owner changes between steps: the input delay (clamped to
    // 0..15) and the rollback room this side announces.
    void set_delay(int delay);
    void set_room(uint8_t room) { room_ = room; }
    // Starts the longest step's measure again (the owner logs it per period).
    void reset_worst_step() { stats_.worst_step_ms = 0; }
    // When set, receives every log line.
    std::function<void(const std::string&)> log;

private:
    // Tests of the session's owners set a session's phase through it.
    friend struct SessionTestDoor;

    void finish(End why, const std::string& text);
    bool receive(const std::vector<uint8_t>& bytes);
    void handle(const std::vector<uint8_t>& bytes);
    void send_packet(const std::vector<uint8_t>& bytes);
    void send_hello();
    void send_welcome();
    void send_blob();
    void send_chunks(uint32_t first, uint32_t past);
    void start_running();
    void save_states();
    void guest_failed();
    void run_frame(uint32_t frame, bool replay);
    void got_inputs(uint32_t first, const uint16_t* words, uint32_t count);
    void send_inputs();
    void check_hashes(bool advance);
    void say(const std::string& line);
    void push_event(int kind, const std::string& text);
    uint64_t random64() const;
    size_t ring() const { return ring_->slots(); }
    // Set-up.
    void connecting_timers();
    void on_hello(Reader& r, uint64_t hello_id);
    void on_welcome(Reader& r);
    void on_refuse(Reader& r);
    void on_chunk(Reader& r);
    void on_chunk_ack(Reader& r);
    void on_ready(Reader& r);
    void begin_guest();
    // Running.
    void on_inputs(Reader& r);
    bool time_sync_skips();
    void note_timing(uint32_t peer_frame_count, int8_t advantage, uint8_t reserved, uint32_t sent,
                     uint32_t echo, uint16_t hold);

    Link& link_;
    Game& game_;
    Identity me_;
    Config config_;
    bool host_ = false;
    int state_ = 0;
    End end_ = End::none;
    uint8_t peer_quit_reason_ = 0;
    std::deque<Event> events_;
    std::string peer_name_;
    std::string peer_terms_;
    Stats stats_;
    double now_ms_ = 0;
    double started_ms_ = 0;
    double heard_ms_ = 0;
    double sent_ms_ = 0;
    double shake_ms_ = 0;
    bool interrupted_ = false;
    bool begun_ = false;
    bool reset_clock_ = false;
    std::vector<uint8_t> blob_;
    std::vector<bool> chunk_got_;
    uint32_t next_chunk_ = 0;
    uint32_t blob_bytes_ = 0;
    uint32_t chunks_ = 0;
    uint64_t nonce_ = 0;
    bool nonce_ok_ = false;
    int welcomes_ = 0;
    uint32_t frame_ = 0;
    bool lockstep_ = false;
    int lock_delay_ = 0;
    uint32_t stalled_frame_ = none;
    int64_t stall_start_ = 0;  // ns on `clock_`
    std::vector<uint16_t> local_inputs_;
    std::vector<uint16_t> remote_inputs_;
    std::vector<uint16_t> used_remote_;
    uint32_t mispredict_ = none;
    uint32_t acked_ = 0;
    std::unique_ptr<StateRing> ring_;
    std::vector<int> state_frames_;  // the frame each slot holds, -1 none
    uint32_t peer_frame_ = 0;
    double peer_frame_ms_ = 0;
    int peer_ahead_ = 0;
    std::deque<int> ahead_samples_;
    std::deque<int> peer_ahead_samples_;
    int sync_hold_ = 0;
    std::deque<Rollback> recent_rollbacks_;
    uint32_t next_hash_ = 0;
    bool hashing_ = false;
    uint32_t hash_frame_ = 0;
    int hash_quarter_ = 0;
    uint64_t hash_acc_ = 0;
    std::map<uint32_t, uint64_t> my_hashes_;
    std::map<uint32_t, uint64_t> peer_hashes_;
    uint32_t peer_sent_ms_ = 0;
    double peer_heard_ms_ = 0;
    bool timed_ = false;
    uint8_t flags_ = 0;
    uint8_t peer_flags_ = 0;
    uint8_t room_ = 255;
    uint64_t id_ = 0;
    bool id_fixed_ = false;
    double window_ms_ = 0;
    const Clock& clock_;
};

}  // namespace kxnet
