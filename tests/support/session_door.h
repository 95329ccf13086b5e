// The door through which the tests of a session's owners (the online
// controller, the online pass) put a session into the phase a case stands
// for: a peer named, a game begun, a match running or ended, inputs queued.
// The session's own tests never use it; they drive a session through what
// its owners use.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "network/session/session.h"

namespace kxnet {

struct SessionTestDoor {
    static int& state(Session& s) { return s.state_; }
    static Session::End& end(Session& s) { return s.end_; }
    static uint8_t& peer_quit_reason(Session& s) { return s.peer_quit_reason_; }
    static std::string& peer_name(Session& s) { return s.peer_name_; }
    static bool& begun(Session& s) { return s.begun_; }
    static bool& interrupted(Session& s) { return s.interrupted_; }
    static std::deque<Session::Event>& events(Session& s) { return s.events_; }
    static Session::Stats& stats(Session& s) { return s.stats_; }
    static uint32_t& frame(Session& s) { return s.frame_; }
    static std::vector<uint16_t>& local_inputs(Session& s) { return s.local_inputs_; }
    static std::vector<uint16_t>& remote_inputs(Session& s) { return s.remote_inputs_; }
    static Config& config(Session& s) { return s.config_; }
    static std::map<uint32_t, uint64_t>& my_hashes(Session& s) { return s.my_hashes_; }
    // The ring of saved states of a game that keeps whole states, and the
    // frame each slot holds (-1 none).
    static std::vector<std::vector<uint8_t>>& states(Session& s) { return dynamic_cast<WholeRing&>(*s.ring_).states; }
    static std::vector<int>& state_frames(Session& s) { return s.state_frames_; }
};

}  // namespace kxnet
