// What the Online page asks the lobby while no activity runs: the rooms list,
// the count of players searching for a quick match, and what a typed code is.
#include <chrono>
#include <thread>

#include "online/core/codes.h"
#include "online/core/lobby_url.h"
#include "online/core/text.h"
#include "online/lobby/lobby.h"

namespace online_lobby {

namespace {

using kxnet::json::Value;

// Reads a JSON number as an int between 0 and hi; a value of any kind but 2 gives 0. The limits
// are tested while the value is still a double, so a huge number becomes hi before the cast could
// overflow. With hi 99, 250 gives 99, -3 gives 0 and 7.9 gives 7.
int32_t clamped(const Value& v, int64_t hi)
{
    if (v.kind != 2)
        return 0;
    const double d = v.number;
    return static_cast<int32_t>(d < 0 ? 0 : d > static_cast<double>(hi) ? hi : static_cast<int64_t>(d));
}

// A missing or wrongly typed field comes back as an empty string, so the readers below need one
// test for both.
std::string text_of(const Value& v) { return v.kind == 3 ? v.text : std::string(); }

// Keeps a code only if it has exactly six characters once cleaned. The row readers take the empty
// result as "no code".
std::string six(const std::string& code)
{
    std::string c = online_menu::clean_code(code);
    return c.size() == 6 ? c : std::string();
}

// A value that isn't a JSON boolean leaves the caller's fallback standing.
bool flag(const Value& v, bool keep) { return v.kind == 1 ? v.truth : keep; }

void player(RoomRow& row, int k, const Value& p)
{
    row.names[k] = online_menu::clean_name(text_of(p["name"]));
    row.countries[k] = online_detail::country(text_of(p["country"]));
}

// The numbers every row reads the same way.
void tail(RoomRow& row, const Value& r)
{
    // The score is taken whole or not at all: unless the field is an array of exactly two numbers,
    // the row keeps the score it began with.
    const Value& score = r["score"];
    if (score.kind == 4 && score.items.size() == 2 && score.items[0].kind == 2 && score.items[1].kind == 2) {
        row.score[0] = clamped(score.items[0], 99);
        row.score[1] = clamped(score.items[1], 99);
    }
    row.round = clamped(r["round"], 99);
    row.watchers = clamped(r["watchers"], 10000000);
    row.since = clamped(r["since"], 10000000);
    const std::string region = text_of(r["region"]);
    if (region.size() == 2)
        row.region = region;
    row.older = flag(r["older"], false);
}

// Reads a row whose "v" is 2. Such a row is always taken, even without a code: it then shows its
// state and numbers but no names.
bool room2_row(const Value& r, RoomRow& row)
{
    row.v2 = true;
    row.playing = text_of(r["state"]) == "playing";
    row.code = six(text_of(r["room2"]["code"]));
    row.watch = six(text_of(r["room2"]["watch"]));
    row.locked = flag(r["locked"], false);
    // The room's name and players are read only when there is a code or the room is locked.
    if (!row.code.empty() || row.locked) {
        row.name = online_menu::clean_room(text_of(r["name"]));
        const Value& table = r["table"];
        if (table.kind == 4)
            for (size_t k = 0; k < table.items.size() && k < 2; k++)
                player(row, static_cast<int>(k), table.items[k]);
        // A lone player in the second seat moves to the first, so a single name is found at index
        // 0. The country moves with the name, or it would end up beside the wrong player.
        if (row.names[0].empty() && !row.names[1].empty()) {
            std::swap(row.names[0], row.names[1]);
            std::swap(row.countries[0], row.countries[1]);
        }
    }
    row.line = clamped(r["line"], 99);
    row.streak = clamped(r["streak"], 9999);
    tail(row, r);
    // A match needs two names: a row that says "playing" with one of them empty is listed as not
    // playing.
    if (row.names[0].empty() || row.names[1].empty())
        row.playing = false;
    return true;
}

// Reads a row of any other version. False tells rooms_list to leave the row out.
bool other_row(const Value& r, RoomRow& row)
{
    row.playing = text_of(r["state"]) == "playing";
    row.locked = flag(r["locked"], false);
    row.random = flag(r["random"], false);
    row.code = row.random ? std::string() : six(text_of(r["code"]));
    row.watch = six(text_of(r["watch"]));
    // A random match is listed only while it is being played and has a usable watch code; its own
    // code was left empty just above.
    if (row.random && !(row.playing && !row.watch.empty()))
        return false;
    if (!row.code.empty() || !row.watch.empty() || row.locked) {
        if (!row.random)
            row.name = online_menu::clean_room(text_of(r["name"]));
        row.line = clamped(r["queue"], 99);
        player(row, 0, r["p1"]);
        player(row, 1, r["p2"]);
    }
    // Names are read only inside the block above, so a row with no code, no watch code and no lock
    // also ends here, its first name still empty.
    if (row.names[0].empty() || (row.playing && row.names[1].empty()))
        return false;
    tail(row, r);
    return true;
}

// Compares what a row shows apart from its since value, so that a change in since alone doesn't
// count as a new list. A field added to RoomRow has to be added here too, or rooms_version won't
// follow its changes.
bool same_but_since(const RoomRow& a, const RoomRow& b)
{
    return a.playing == b.playing && a.older == b.older && a.locked == b.locked && a.random == b.random &&
           a.name == b.name && a.code == b.code && a.watch == b.watch && a.names[0] == b.names[0] &&
           a.names[1] == b.names[1] && a.countries[0] == b.countries[0] && a.countries[1] == b.countries[1] &&
           a.region == b.region && a.score[0] == b.score[0] && a.score[1] == b.score[1] && a.round == b.round &&
           a.watchers == b.watchers && a.line == b.line && a.v2 == b.v2 && a.streak == b.streak;
}

}  // namespace

// Never waits for the network: it takes in a finished fetch, perhaps starts the next one and
// returns the rows held now. The answer to a fetch started here shows up in a later call. The
// result refers to the member itself, so a later call can replace its rows.
const std::vector<RoomRow>& Lobby::rooms_list(const OnlineSettings& s, bool force)
{
    const double t = online_detail::steady_ms();
    if (act.now_ms == 0)
        act.now_ms = t;
    // The fetch's status and body are read only once done is set.
    if (rooms_fetch && rooms_fetch->done.load()) {
        std::vector<RoomRow> old = std::move(rooms);
        rooms.clear();
        const int32_t old_state = rooms_state;
        const bool old_watch = watch_feature;
        const std::string old_you = you;
        Value v;
        if (rooms_fetch->status == 200 && kxnet::json::parse(rooms_fetch->body, v)) {
            rooms_failures = 0;
            watch_feature = v["features"]["watch"].kind == 1 && v["features"]["watch"].truth;
            const Value& list = v["rooms"];
            for (const Value& r : list.items) {
                // Skips rows of other games, and everything after the hundredth row taken.
                if (list.kind != 4 || text_of(r["game"]) != match.identity.game || rooms.size() > 99)
                    continue;
                RoomRow row;
                const bool take = r["v"].kind == 2 && r["v"].number == 2 ? room2_row(r, row) : other_row(r, row);
                if (take)
                    rooms.push_back(std::move(row));
            }
            // 1 is a list received, 3 an answer without an array of rooms, and 2, set below, a
            // failed request or an unreadable body.
            rooms_state = list.kind == 4 ? 1 : 3;
            const std::string y = text_of(v["you"]);
            if (y.size() == 2)
                you = y;
        } else {
            rooms_state = 2;
            // The first failure in a row of them puts the old rows back; from the second on the
            // list stays empty. A good answer sets the count to 0 again.
            if (rooms_failures++ == 0)
                rooms = std::move(old);
        }
        // The sizes are compared before the rows, so the loop below can't index past the end of
        // old.
        bool same = rooms_state == old_state && watch_feature == old_watch && you == old_you &&
                    rooms.size() == old.size();
        for (size_t i = 0; same && i < rooms.size(); i++)
            same = same_but_since(rooms[i], old[i]);
        if (!same)
            rooms_version++;
        rooms_fetch.reset();
    }
    const std::string base = online_detail::lobby_base(s);
    // One fetch runs at a time. force skips the 15 second wait but none of the other conditions.
    if (!rooms_fetch && (force || t - rooms_asked_ms > 15000) && !base.empty() && base != "none" &&
        !match.identity.game.empty()) {
        rooms_asked_ms = t;
        // Only the very first request shows as state 0; later ones leave the last result's state
        // in place while they run.
        if (rooms_state == -1)
            rooms_state = 0;
        rooms_fetch = online_core::fetch("GET", base + "/v1/online", "", 8000, 0x100000);
    }
    return rooms;
}

// Returns the last known count at once and, when that is due, has a new one fetched in the
// background for later calls.
int32_t Lobby::players_online(const OnlineSettings& s)
{
    const double t = online_detail::steady_ms();
    const std::string base = online_detail::lobby_base(s);
    if (act.mode == 0 && !players_busy->load() && t - players_asked_ms > 30000 && !match.identity.game.empty() &&
        !base.empty() && base != "none") {
        players_asked_ms = t;
        // Set before the thread starts, so that the next call can't start a second one.
        players_busy->store(true);
        std::string body = "{\"game\":" + json_quote(match.identity.game) + ",\"version\":" + json_quote(match.identity.version) +
                           ",\"content\":" + json_quote(online_detail::hex(match.identity.content));
        if (!match.pool.empty())
            body += ",\"pool\":" + json_quote(match.pool) + ",\"accepts\":" + json_list(match.accepts);
        body += "}";
        // The callables hold their own url, body and pointers and never touch the Lobby itself.
        online_core::spawn(
            [url = base + "/v1/random/count", body, count = players_count, busy = players_busy] {
                online_detail::player_count_thread(url, body, count, busy);
            },
            [busy = players_busy] { busy->store(false); });
    }
    return players_count->load();
}

// Stops what is running and asks the lobby about the code; peek_poll acts on the answer. True
// means that the question was sent, not that the code exists. A code of the wrong length returns
// before the stop, leaving the current activity alone.
bool Lobby::enter_code(const OnlineSettings& s, const std::string& typed, tr::line& error)
{
    const std::string code = online_menu::clean_code(typed);
    if (code.size() != 6) {
        error = tr::line(tr::CODE_BAD);
        return false;
    }
    hooks.stop();
    act.last = online_core::LastMatch();
    act.failure = tr::line();
    // Kept for peek_poll, which starts the watching or the joining with these settings.
    act.settings = s;
    if (!act.lobby_address(error))
        return false;
    peek_code = code;
    act.room_code = code;
    act.kind = 2;
    act.lobby = true;
    act.mode = 2;
    act.lobby_step = 4;
    peek_fetch = online_core::fetch("POST", act.lobby_url_of("/v1/peek"), "{\"code\":" + json_quote(code) + "}", 8000, 4096);
    online_detail::log("the code " + act.room_code_text() + ": asking the lobby what it is");
    return true;
}

// Acts once on each finished peek: it watches a match in play, joins a room, or reports why
// neither is possible.
void Lobby::peek_poll()
{
    if (!peek_fetch || !peek_fetch->done.load())
        return;
    kxnet::http::Reply reply;
    reply.status = peek_fetch->status;
    reply.body = std::move(peek_fetch->body);
    reply.error = std::move(peek_fetch->error);
    peek_fetch.reset();
    // The peek's own state is cleared first, so the activity started below begins from idle.
    act.mode = 0;
    act.lobby_step = 0;
    act.lobby = false;
    Value v;
    const bool parsed = reply.status == 200 && kxnet::json::parse(reply.body, v);
    tr::line error;
    bool started = true;
    // Copies, because the start below gets them by reference and may change act while it still
    // reads them.
    const OnlineSettings s = act.settings;
    const std::string code = peek_code;
    if (parsed && text_of(v["state"]) == "playing" && v["watch"].kind == 1 && v["watch"].truth) {
        started = watch.watch(s, code, error);
    } else if (reply.status == 404 || reply.status == 200) {
        // A code the lobby answers with 404 still goes to join_room, as does a 200 that isn't a
        // watchable match. Any other status, such as 500, becomes a failure message.
        started = join_room(s, code, error, false);
    } else {
        act.failure = online_detail::lobby_answer(reply, code, match.identity.version);
        act.failure_step = 4;
        act.kind = 2;
        act.notices.push_back({2, act.failure});
        return;
    }
    if (!started) {
        act.failure = error;
        act.notices.push_back({2, error});
    }
}

bool Lobby::watching_room2(const std::string& code) const
{
    const std::string clean = online_menu::clean_code(code);
    // Rows without a code hold empty strings, so an empty code would match them.
    if (clean.empty())
        return false;
    for (const RoomRow& row : rooms)
        if (row.v2 && (row.code == clean || row.watch == clean))
            return true;
    return false;
}

}  // namespace online_lobby
