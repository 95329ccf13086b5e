/*
 * Starts online play without the menus, from the command line or from environment variables.
 * pass_step drives it from the main loop's pass count: at the start pass it tries the by-address
 * match first and the test activity right after it, and at a chosen pass it leaves a Rooms 2 room.
 * Both starters run the identity and page hooks before they call the controller, and an error the
 * controller gives back is logged with its addresses masked.
 */
#include "host/online/online_switches.h"

#include <cstdlib>

#include "host/common/env.h"
#include "online/online.h"
#include "settings/online_text.h"
#include "settings/settings.h"
#include "ui/tr/tr.h"

namespace host {

namespace {

constexpr uint64_t START_PASS = 60;

}  // namespace

OnlineSwitches::OnlineSwitches(Online& online, settings::Settings& settings, Hooks hooks, CommandLine command_line)
    : online_(online), settings_(settings), hooks_(std::move(hooks)), command_line_(std::move(command_line))
{
}

void OnlineSwitches::say(const std::string& line) const
{
    if (hooks_.log)
        hooks_.log(line);
}

void OnlineSwitches::pass_step(uint64_t pass)
{
    // The optional tells "not read yet" from a value. Unset, or text without a leading number,
    // gives 0, which turns the leaving off; "900" leaves at pass 900.
    if (!leave_at_) {
        const char* v = std::getenv("KX3_ROOM2_LEAVE_AT");
        leave_at_ = v ? std::strtoull(v, nullptr, 10) : 0;
    }
    // Compared for equality, so a count that skips this pass starts nothing; started_ keeps a
    // repeated count from starting twice.
    if (pass == START_PASS && !started_) {
        started_ = true;
        start_by_address();
        start_activity();
    }
    if (*leave_at_ != 0 && pass == *leave_at_ && online_.rooms2().room2) {
        say("online: (test) Leave room\n");
        online_.room2_leave(false);
    }
}

void OnlineSwitches::start_by_address()
{
    const CommandLine& c = command_line_;
    if (!c.host && c.join.empty())
        return;
    if (!c.online_ready) {
        say("online: --host / --join: online play isn't ready for " + c.title + " yet\n");
        return;
    }
    if (hooks_.fill_identity)
        hooks_.fill_identity();
    if (hooks_.build_page)
        hooks_.build_page();
    // A copy, so the fallback name and the --port value serve this match alone; only the cleaned
    // address goes back into the settings.
    OnlineSettings os = settings_.online;
    if (os.name.empty())
        os.name = "PLAYER";
    if (c.port > 0)
        os.port = c.port;
    tr::line err;
    bool ok;
    std::string what;
    if (c.host) {
        ok = online_.host(os, err);
        what = "hosting by address";
    } else {
        os.address = settings::clean_address(c.join);
        settings_.online.address = os.address;
        ok = online_.join(os, err);
        what = "joining " + os.address;
    }
    // The address a player joined is masked like every address in the log.
    if (ok)
        say("online: " + Online::log_masked(what) + " from the command line\n");
    else
        say(std::string("online: ") + (c.host ? "--host" : "--join") + ": " + Online::log_masked(err.en()) + "\n");
    // The page opens whether or not the start succeeded.
    if (c.open_online_page)
        c.open_online_page();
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
    // The first variable set in the order below wins and the others are ignored. A variable set to
    // nothing still counts as set, because getenv then returns an empty string and not null.
    tr::line err;
    bool ok = true;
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
