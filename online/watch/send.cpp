// The host's side of a watchable match: the Start, moving the watch feed to
// the lobby each host frame over the feed's WebSocket or, failing that, over
// HTTPS, uploading snapshot parts for late watchers, the guest's watcher
// count, the match-over push, and the lobby's "off".
#include <algorithm>
#include <cstdio>
#include <system_error>
#include <thread>

#include "online/core/text.h"
#include "online/watch/send.h"
#include "online/watch/view.h"
#include "online/watch/watch.h"
#include "settings/online_text.h"

namespace {

constexpr double feed_answer_ms = 3000;   // a WebSocket answer later than this: HTTPS from now on
constexpr int32_t upload_timeout_ms = 3000;
constexpr int32_t snap_timeout_ms = 20000;
constexpr double count_every_ms = 60000;
constexpr double count_shown_ms = 2000;  // the count is asked for only while the rows show it

// Starts one POST on the slot's kept client on a detached thread; when no
// thread can be had the record reads as an unanswered request.
std::shared_ptr<online_core::Fetch> post_on(std::shared_ptr<kxnet::http::Client>& client, std::string url,
                                       std::vector<uint8_t> bytes, int32_t timeout_ms)
{
    if (!client)
        client = std::make_shared<kxnet::http::Client>();
    auto f = std::make_shared<online_core::Fetch>();
    online_core::spawn(
        [client, f, url = std::move(url), body = std::string(bytes.begin(), bytes.end()), timeout_ms] {
            online_detail::upload_thread(client, f, url, body, timeout_ms);
        },
        [f] {
            f->error = "no thread";
            f->done.store(true);
        });
    return f;
}

bool done(const std::shared_ptr<online_core::Fetch>& f) { return f && f->done.load(); }

}  // namespace

namespace online_watch {

void Send::release()
{
    for (FeedPost& p : feed_posts) {
        online_detail::drop_later(std::move(p.fetch));
        online_detail::drop_later(std::move(p.client));
        p = FeedPost{};
    }
    for (SnapPost& p : snap_posts) {
        online_detail::drop_later(std::move(p.fetch));
        online_detail::drop_later(std::move(p.client));
        p = SnapPost{};
    }
    online_detail::drop_later(std::move(feed_ws));
    online_detail::drop_later(std::move(count_fetch));
    *this = Send{};
}

void Watch::feed_begin()
{
    kxnet::watch::Start s;
    s.match = kxnet::watch::new_match_id();
    s.meta.game = match.identity.game;
    s.meta.terms = match.terms;
    s.meta.content = online_detail::hex(match.identity.content);
    s.meta.build = match.identity.version;
    // The host plays player 1.
    const int mine = match.hosting ? 0 : 1;
    std::string names[2], countries[2];
    names[mine] = settings::clean_name(match.identity.name);
    countries[mine] = match.country_code;
    names[1 - mine] = match.opponent();
    countries[1 - mine] = match.peer_country;
    s.meta.p1 = names[0];
    s.meta.c1 = countries[0];
    s.meta.p2 = names[1];
    s.meta.c2 = countries[1];
    s.meta.snap = match.game.snap_format() != 0;
    if (match.session)
        s.blob = match.session->blob();
    if (!feed)
        feed.reset(new kxnet::watch::Feed);
    if (!snapper)
        snapper.reset(new kxnet::watch::Snapper);
    if (!watch_send)
        watch_send = std::make_shared<Send>();
    snapper->stop();
    feed->begin(s, act.now_ms);
    online_detail::log("this match may be watched: watch code " + watch_code_text());
}

bool Watch::lobby_off(const kxnet::json::Value& answer)
{
    const kxnet::json::Value& off = answer["off"];
    if (off.kind != 1 || !off.truth)
        return false;
    online_detail::log("watching: the lobby takes no more matches this month: this one isn't sent (it goes on)");
    kxnet::watch::Feed fresh;
    if (feed)
        *feed = std::move(fresh);
    if (watch_send) {
        online_detail::drop_later(std::move(watch_send->feed_ws));
        watch_send->feed_ws_off = true;
        watch_send->feed_ws_waiting = false;
    }
    return true;
}

void Watch::feed_poll()
{
    if (!watch_send)
        watch_send = std::make_shared<Send>();
    Send& w = *watch_send;
    const double now = act.now_ms;
    const std::string query = "?w=" + watch_code + "&k=" + watch_key;
    const bool feeding = feed && feed->active && !feed->given_up && !watch_code.empty();

    // 1. Upload answers over HTTPS.
    for (Send::FeedPost& p : w.feed_posts) {
        if (!done(p.fetch))
            continue;
        const online_core::Fetch& f = *p.fetch;
        if (f.status == 200 && snapper)
            snapper->heard(now - p.sent_at, now);
        const kxnet::watch::FeedAnswer a = kxnet::watch::read_feed_answer(f.status, f.body, p.upload.start);
        bool off = false;
        if (feed) {
            feed->done(p.upload, a.good, a.has, a.watchers, now);
            if (a.good) {
                feed->interval = a.every;
                if (a.snap && snapper)
                    snapper->want(now);
            }
            // Its "off" counts in any answer, good or not.
            kxnet::json::Value v;
            kxnet::json::parse(f.body, v);
            off = lobby_off(v);
            if (!a.good && !off && feed->given_up)
                online_detail::log("watching: the lobby wasn't reached for a minute: this match can't be watched any "
                                   "more (it goes on)");
        }
        p.fetch.reset();
        p.upload = {};
        if (off)
            return;
    }

    // 2. A kept room's hold while its match runs.
    hooks.hold_room();

    // 3. Snapshot part answers.
    for (Send::SnapPost& p : w.snap_posts) {
        if (!done(p.fetch))
            continue;
        const int32_t status = p.fetch->status;
        if (snapper)
            snapper->done(p.part, status == 200, now - p.sent_at, now);
        if (status != 200)
            online_detail::log("watching: a part of the snapshot wasn't taken (" + std::to_string(status) + ")");
        p.fetch.reset();
        p.part = {};
    }

    // 4. Snapshot part uploads.
    for (Send::SnapPost& p : w.snap_posts) {
        if (p.fetch || !feeding || !snapper || !snapper->next(now, p.part))
            continue;
        p.sent_at = now;
        const std::string url = act.lobby_url_of("/v1/watch/snap" + query + "&m=" + online_detail::hex(p.part.match) +
                                             "&f=" + std::to_string(p.part.frame) + "&i=" +
                                             std::to_string(p.part.index) + "&n=" + std::to_string(p.part.count));
        p.fetch = post_on(p.client, url, p.part.bytes, snap_timeout_ms);
    }

    // 5. Snapshot reports, each once.
    if (snapper) {
        const kxnet::watch::Snapper& s = *snapper;
        if (s.dropped != w.snaps_seen[1]) {
            const bool early = s.dropped_early != w.snaps_seen[2];
            w.snaps_seen[1] = s.dropped;
            w.snaps_seen[2] = s.dropped_early;
            online_detail::log(std::string("watching: the snapshot let go") +
                               (early ? ": at its pace it wouldn't be sent in time" : "") +
                               " (a watcher come late catches up from the match's start)");
        }
        if (s.finished != w.snaps_seen[0]) {
            w.snaps_seen[0] = s.finished;
            char line[256];
            std::snprintf(line, sizeof line,
                          "watching: a snapshot for a watcher come late, frame %u: %.1f MB, %.2f MB packed; copied in "
                          "%.0f ms, packed in %.0f ms (on its own thread), sent in %.1f s",
                          s.last_frame, double(s.last_size) / 1e6, double(s.last_packed) / 1e6, s.copy_ms, s.pack_ms,
                          s.send_ms / 1000);
            online_detail::log(line);
        }
    }

    // 6. Opening the feed's WebSocket.
    if (feeding && !w.feed_ws && !w.feed_ws_off)
        w.feed_ws = std::make_shared<kxnet::http::Socket>(act.lobby_url_of("/v1/watch/feed" + query));

    // 7. The WebSocket serves while it works; nothing goes over HTTPS meanwhile.
    if (w.feed_ws && feed) {
        const int32_t state = w.feed_ws->state();
        kxnet::http::Socket::Message m;
        while (w.feed_ws && w.feed_ws->take(m)) {
            if (m.binary)
                continue;
            kxnet::json::Value v;
            const bool parsed = kxnet::json::parse(m.text, v) && v.kind == 5;
            if (parsed) {
                if (v["snap"].kind == 1 && v["snap"].truth && snapper)
                    snapper->want(now);
                if (v["wake"].kind == 1 && v["wake"].truth) {
                    feed->interval = kxnet::watch::read_feed_answer(200, m.text, false).every;
                    continue;
                }
            }
            if (!w.feed_ws_waiting)
                continue;
            if (parsed && snapper)
                snapper->heard(now - w.feed_ws_sent_at, now);
            const kxnet::watch::FeedAnswer a =
                kxnet::watch::read_feed_answer(parsed ? 200 : 0, m.text, w.feed_ws_upload.start);
            feed->done(w.feed_ws_upload, a.good, a.has, a.watchers, now);
            if (a.good)
                feed->interval = a.every;
            w.feed_ws_waiting = false;
            w.feed_ws_upload = {};
            if (parsed && lobby_off(v))
                return;
        }
        std::string reason;
        if (state == 2)
            reason = "closed (" + w.feed_ws->error() + ")";
        else if (w.feed_ws_waiting && now - w.feed_ws_sent_at > feed_answer_ms)
            reason = "too slow";
        if (reason.empty()) {
            if (state == 1 && !w.feed_ws_waiting && feed->next(now, w.feed_ws_upload)) {
                w.feed_ws->send(std::string(w.feed_ws_upload.bytes.begin(), w.feed_ws_upload.bytes.end()), true);
                w.feed_ws_waiting = true;
                w.feed_ws_sent_at = now;
            }
            return;
        }
        online_detail::log("watching: the host's WebSocket " + reason + ": sending over HTTPS");
        if (w.feed_ws_waiting) {
            feed->done(w.feed_ws_upload, false, 0, 0, now);
            w.feed_ws_waiting = false;
            w.feed_ws_upload = {};
        }
        online_detail::drop_later(std::move(w.feed_ws));
        w.feed_ws_off = true;
    }

    // 8. Uploads over HTTPS: at most one starts per call.
    if (feed) {
        for (Send::FeedPost& p : w.feed_posts) {
            if (p.fetch)
                continue;
            if (feed->next(now, p.upload)) {
                const std::string path = p.upload.start ? "/v1/watch/start" : "/v1/watch/push";
                p.sent_at = now;
                p.fetch = post_on(p.client, act.lobby_url_of(path + query), p.upload.bytes, upload_timeout_ms);
            }
            break;
        }
    }

    // 9. The guest's watcher count, asked only while the rows show it.
    if (!match.hosting && !watch_code.empty() && act.mode == 3) {
        if (done(w.count_fetch)) {
            kxnet::json::Value v;
            if (w.count_fetch->status == 200 && kxnet::json::parse(w.count_fetch->body, v) &&
                v["watchers"].kind == 2)
                watch_count = int32_t(std::clamp(v["watchers"].number, 0.0, 1e7));
            w.count_fetch.reset();
        }
        if (w.count_fetch)
            return;
        if (now >= watch_count_ms && now - cells_wanted_ms < count_shown_ms) {
            watch_count_ms = now + count_every_ms;
            w.count_fetch = online_core::fetch("GET", act.lobby_url_of("/v1/watch/count?w=" + watch_code), "", 5000, 4096);
        }
    }
}

void Watch::feed_last()
{
    if (!feed || !feed->active || feed->given_up)
        return;
    const double now = act.now_ms;
    if (watch_send) {
        for (Send::FeedPost& p : watch_send->feed_posts) {
            if (!p.fetch)
                continue;
            feed->done(p.upload, false, 0, 0, now);
            online_detail::drop_later(std::move(p.fetch));
            online_detail::drop_later(std::move(p.client));
            p = Send::FeedPost{};
        }
        // An upload still out on the WebSocket counts as lost too, so the
        // match-over push repeats its frames; and while the Start itself is
        // unanswered the push must not go ahead of it: then the Start goes
        // again first, and the push after it.
        if (watch_send->feed_ws_waiting) {
            feed->done(watch_send->feed_ws_upload, false, 0, 0, now);
            watch_send->feed_ws_waiting = false;
            watch_send->feed_ws_upload = {};
        }
    }
    feed->flags |= 1;
    feed->interval = 0;
    const std::string query = "?w=" + watch_code + "&k=" + watch_key;
    kxnet::watch::Feed::Upload up;
    if (!feed->next(now, up))
        return;
    if (up.start) {
        // The lobby has not taken the Start: the Start, then the push, in
        // order on one thread so the push cannot overtake it.
        kxnet::watch::Feed::Upload push;
        feed->done(up, true, 0, feed->watchers, now);
        const bool more = feed->next(now, push);
        const std::string start_url = act.lobby_url_of("/v1/watch/start" + query);
        const std::string push_url = act.lobby_url_of("/v1/watch/push" + query);
        std::string a(up.bytes.begin(), up.bytes.end());
        std::string b = more ? std::string(push.bytes.begin(), push.bytes.end()) : std::string();
        online_detail::pending_posts().fetch_add(1);
        online_core::spawn(
            [start_url, push_url, a = std::move(a), b = std::move(b), more] {
                const kxnet::http::Reply r = kxnet::http::request("POST", start_url, a, 5000, 4096);
                if (more && r.status == 200)
                    kxnet::http::request("POST", push_url, b, 5000, 4096);
                online_detail::pending_posts().fetch_sub(1);
            },
            [] { online_detail::pending_posts().fetch_sub(1); });
        return;
    }
    online_detail::goodbye(act.lobby_url_of("/v1/watch/push" + query), std::string(up.bytes.begin(), up.bytes.end()));
}

// A stop's reset of the spectating side: the replay goes, the feed starts
// over inactive, and every connection and request of the sending side is
// handed to detached threads to be dropped.
void Watch::watch_reset()
{
    if (view) {
        stream_stop();
        view->seen_fetch.reset();
        view->ask_fetch.reset();
        view->snap_fetch.reset();
        view->snap_get.reset();
    }
    spectator.reset();
    if (snapper)
        snapper->stop();
    if (feed)
        *feed = kxnet::watch::Feed{};
    if (watch_send)
        watch_send->release();
}

}  // namespace online_watch
