/*
 * Waits for one fixed pass of the main loop, then turns environment variables into a single call
 * on the shared Online object. The online settings are altered in place before they are handed to
 * that call, and a refused start only produces a log line. A later pass can leave the Rooms 2 room
 * again.
 */
#include "host/online_switches.h"

#include <cstdlib>

#include "host/env.h"
#include "online/online.h"
#include "settings/settings.h"
#include "ui/tr/tr.h"

namespace host {

namespace {

constexpr uint64_t START_PASS = 60;

}  // namespace

OnlineSwitches::OnlineSwitches(Online& online, settings::Settings& settings, Hooks hooks)
    : online_(online), settings_(settings), hooks_(std::move(hooks))
{
}

void OnlineSwitches::say(const std::string& line) const
{
    if (hooks_.log)
        hooks_.log(line);
}

void OnlineSwitches::pass_step(uint64_t pass)
{
    // An empty optional means not read yet. Text that is no number parses to 0, which turns the
    // leaving off.
    if (!leave_at_) {
        const char* v = std::getenv("KX3_ROOM2_LEAVE_AT");
        leave_at_ = v ? std::strtoull(v, nullptr, 10) : 0;
    }
    if (pass == START_PASS && !started_) {
        started_ = true;
        start_activity();
    }
    // The pass must match exactly, so a room that opens after it is not left later.
    if (*leave_at_ != 0 && pass == *leave_at_ && online_.room2) {
        say("online: (test) Leave room\n");
        online_.room2_leave(false);
    }
}

void OnlineSwitches::start_activity()
{
    const char* create = std::getenv("KX3_ROOM2_CREATE");
    const char* enter = std::getenv("KX3_ROOM2_ENTER");
    const char* random = std::getenv("KX3_RANDOM");
    const char* watch = std::getenv("KX3_WATCH_CODE");
    const char* join = std::getenv("KX3_JOIN_CODE");
    const char* host_room = std::getenv("KX3_HOST_ROOM");
    const bool rooms2 = create || enter;
    if (!rooms2 && !random && !watch && !join && !host_room)
        return;
    if (hooks_.fill_identity)
        hooks_.fill_identity();
    if (hooks_.build_page)
        hooks_.build_page();
    // Test settings of this run: not marked for writing.
    OnlineSettings& os = settings_.online;
    if (env_set("KX3_HOST_PUBLIC"))
        os.room_listed = 2;
    if (rooms2 && env_set("KX3_ROOM2_RULE_CHANGE"))
        os.room_change = true;
    tr::line err;
    bool ok = true;
    // The first variable set in this chain wins: with both create and join set, only create runs.
    if (create)
        ok = online_.room2_create(os, err);
    else if (enter)
        ok = online_.room2_enter(os, enter, err, false);
    else if (random)
        ok = online_.find_random(os, err);
    else if (watch)
        ok = online_.watch(os, watch, err);
    else if (join)
        ok = online_.join_room(os, join, err, false);
    else
        ok = online_.host_room(os, err, "");
    if (!ok)
        say("online: (test) " + Online::log_masked(err.en()) + "\n");
}

}  // namespace host
