// The session of a match: the test links wrapped round its link, the match
// terms settled with the other side, the "This match" text and the session's
// end of life.
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "board/guest_memory.h"
#include "board/halden.h"
#include "board/profile.h"
#include "network/adapter/match_terms.h"
#include "online/core/text.h"
#include "online/match/drop_link.h"
#include "online/match/match.h"
#include "online/match/rules.h"

namespace {

// The two test switches count sessions across the process, not per
// controller: KX3_TEST_DESYNC_AT puts only the first session of the process
// that sees it out of step, and KX3_TEST_NET_DROP's third number is how many
// sessions of the process drop their packets. One lock guards both, as any
// record shared across the process must be.
std::mutex test_switches_lock;
bool desync_test_taken = false;
// Stays at -1 until a session first reads a drop plan, then counts down the sessions that still
// get one.
int drop_sessions_left = -1;

}  // namespace

namespace online_match {

// Returns 0 for no test. The one use is spent only when the variable is set, and text without a
// number reads as 0 and becomes frame 1.
uint32_t Match::desync_test_frame()
{
    std::lock_guard lock(test_switches_lock);
    const char* text = std::getenv("KX3_TEST_DESYNC_AT");
    if (desync_test_taken || !text || !*text)
        return 0;
    desync_test_taken = true;
    const long long at = online_match::read_number(text);
    return uint32_t(at < 1 ? 1 : at > 0x7FFFFFFF ? 0x7FFFFFFF : at);
}

// The peer is shown the settled terms in place of this side's own version, so terms must be set
// before make_session calls this.
kxnet::Identity Match::session_identity() const
{
    kxnet::Identity me = identity;
    me.version = terms;
    return me;
}

void Match::room_session(bool host)
{
    // A step may still be running on the game thread, so it has to finish before the session and
    // links it could be using are replaced.
    if (game.wait_idle)
        game.wait_idle();
    kxnet::Config c = config(act.settings);
    c.session_id = token;
    // A Rooms 2 seat's session allows for its players' boards to finish the
    // last match at different times.
    const int32_t seat_ms = hooks.seat_connect_ms(host);
    if (seat_ms > 0)
        c.connect_ms = seat_ms;
    // lagged() drops the session and so runs this hook a second time; the hook has to accept being
    // called twice in a row.
    hooks.session_dropping();
    make_session(lagged(*room_link), host, c);
    if (seat_ms > 0)
        hooks.seat_connecting();
}

void Match::make_session(kxnet::Link& link, bool host, const kxnet::Config& c)
{
    // A nonzero frame makes this session's desync check fail on purpose; otherwise this clears
    // what an earlier session left in the adapter.
    game.desync_at = desync_test_frame();
    if (game.desync_at)
        online_detail::log("(test) this session's desync check out of step from frame " +
                           std::to_string(game.desync_at));
    std::vector<uint8_t> blob;
    // Only the host supplies a blob; the joining side passes an empty one.
    if (host)
        blob = game.host_blob();
    session = std::make_unique<kxnet::Session>(link, game, session_identity(), c, host, std::move(blob));
    session->log = online_detail::log;
}

// Builds the chain from the inside out: the given link, then the lag link, then the drop link,
// each only if its test switch asks for it. The result refers to the outermost, which may be a
// member of this Match and then lasts only until the next call.
kxnet::Link& Match::lagged(kxnet::Link& link)
{
    // The old session goes first because it may still refer to the wrappers, and drop_link goes
    // before lag_link because it holds a reference to the link inside it.
    drop_session();
    drop_link.reset();
    kxnet::Link* use = &link;
    lag_link = kxnet::LagLink::from_env(link);
    if (lag_link) {
        online_detail::log(lag_link->describe());
        use = lag_link.get();
    }
    DropPlan plan;
    if (read_drop_plan(std::getenv("KX3_TEST_NET_DROP"), plan)) {
        std::lock_guard lock(test_switches_lock);
        // The first plan read sets the count for the whole process: "2,5,3" drops packets in three
        // sessions, and a third number of 0 or less in none.
        if (drop_sessions_left < 0)
            drop_sessions_left = plan.sessions > 0 ? int(plan.sessions) : 0;
        if (drop_sessions_left > 0 && plan.length_s > 0) {
            --drop_sessions_left;
            // The window is placed on the same steady clock DropLink reads by default: at 100000
            // ms, a plan of "2,5" runs from 102000 to 107000.
            const double now = double(kxnet::steady_clock().now_ns()) / 1e6;
            const double from = now + plan.start_s * 1000;
            drop_link.reset(new DropLink(*use, from, from + plan.length_s * 1000));
            use = drop_link.get();
            online_detail::log("(test) this session's packets dropped from " + std::to_string(int(plan.start_s)) +
                               " s for " + std::to_string(int(plan.length_s)) + " s, each way");
        }
    }
    return *use;
}

// Without host terms this side's own version serves as the text. When the terms cannot be read it
// returns false with terms and the adapter's rules unchanged, though peer_zelvra has already been
// updated.
bool Match::use_terms(const std::string& host_terms, const std::string& their_version)
{
    // Three states: -1 while the peer's version is unknown, 0 when it lacks the option, 1 when it
    // has it.
    peer_zelvra = -1;
    if (!their_version.empty()) {
        // Whole words are needed here: in the team edition "+zelvra" must not be found inside
        // "+zelvra2".
        const bool has = online_match::has_whole_option(their_version, "+zelvra3") ||
                         online_match::has_whole_option(their_version, team_edition ? "+zelvra" : "+zelvra2");
        peer_zelvra = has ? 1 : 0;
    }
    const std::string& mine = identity.version;
    const std::string text = host_terms.empty() ? mine : host_terms;
    kx3net::Terms t;
    if (!kx3net::terms_of(text, mine, pool, team_edition, t))
        return false;
    terms = text;
    game.host_trailer = t.host_trailer;
    game.one_on_one = t.one_on_one;
    game.zelvra = t.zelvra;
    game.zelvra_short = t.zelvra_short;
    // t.stage_select counts only without a host trailer; with one, this side's own rule is put in
    // place.
    game.stage_select = t.host_trailer ? stage_rule : t.stage_select;
    if (text != mine)
        online_detail::log("the match's terms: " + text +
                           (t.host_trailer ? " (the host's settings)" : " (the other player's version)"));
    return true;
}

// The stage item is always listed and the other two are optional, so there are one to three items
// and the last branch below means exactly three.
tr::line Match::match_said() const
{
    std::vector<tr::line> items;
    items.push_back(tr::line(game.stage_select ? tr::TERM_STAGE_ON : tr::TERM_STAGE_OFF));
    if (game.zelvra) {
        static const tr::text boss[2][2][2] = {
            // [older][mine][peer has it]
            {{tr::TERM_ZELVRA_ON, tr::TERM_ZELVRA_THEIRS}, {tr::TERM_ZELVRA_YOURS, tr::TERM_ZELVRA_BOTH}},
            {{tr::TERM_ZELVRA_OLD, tr::TERM_ZELVRA_OLD_THEIRS},
             {tr::TERM_ZELVRA_OLD_YOURS, tr::TERM_ZELVRA_OLD_BOTH}},
        };
        // An unknown peer (-1) counts as not having it. With zelvra_short 0, zelvra_rule true and
        // peer_zelvra 1 this picks TERM_ZELVRA_BOTH.
        items.push_back(tr::line(boss[game.zelvra_short][zelvra_rule][peer_zelvra == 1]));
    } else if (zelvra_rule) {
        items.push_back(tr::line(tr::TERM_ZELVRA_OFF));
    }
    if (team_edition && board && board->profile) {
        int one = game.one_on_one;
        // A negative value means the terms left this open, so the board's own setting in backup
        // memory is read. If that byte is not 0 or 1, one stays negative and the item is left out.
        if (one < 0) {
            const hdn::Profile& p = *board->profile;
            const uint64_t at = uint64_t(p.settings_base) + uint64_t(int64_t(p.bn_1v1_setting));
            const int byte = hdn::guest_byte(board->backup, at);
            if (p.bn_1v1_setting >= 0 && p.settings_base && byte >= 0 && byte < 2)
                one = byte;
        }
        if (one >= 0)
            items.push_back(tr::line(one ? tr::TERM_1V1 : tr::TERM_3V3));
    }
    tr::line said;
    if (items.size() == 1)
        said = items[0];
    else if (items.size() == 2)
        said = tr::line(tr::TERMS_2, {{"a", items[0]}, {"b", items[1]}});
    else
        said = tr::line(tr::TERMS_3, {{"a", items[0]}, {"b", items[1]}, {"c", items[2]}});
    if (game.host_trailer)
        return tr::line(hosting ? tr::THIS_MATCH_YOURS : tr::THIS_MATCH_HOSTS, {{"terms", said}});
    return tr::line(tr::THIS_MATCH, {{"terms", said}});
}

}  // namespace online_match
