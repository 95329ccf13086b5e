// The session in time: polling the link, dispatching datagrams, silence,
// round trips, time sync, events and the end.
#include <algorithm>
#include <cmath>

#include "network/datagram.h"
#include "network/session.h"

namespace kxnet {

// One step of the session, with `now` in milliseconds. Waiting datagrams are taken before the
// timers run, so a packet already in the link counts as a sign of life before the silence is
// judged.
void Session::poll(double now)
{
    now_ms = now;
    if (started_ms == 0) started_ms = heard_ms = now == 0 ? 1e-9 : now;
    // `begin_guest` can spend long inside one poll, booting the game and saving states. Both
    // clocks restart at the next poll, so that time isn't taken for silence from the host.
    if (reset_clock) {
        reset_clock = false;
        heard_ms = started_ms = now;
    }
    std::vector<uint8_t> bytes;
    // At most 64 datagrams a call; the rest wait for the next pass.
    for (int taken = 0; taken < 64 && state != 2; ++taken) {
        if (!link.recv(bytes)) break;
        if (!has_magic(bytes.data(), bytes.size())) continue;
        // Only a datagram that passes the session id check renews `heard_ms`; other traffic can't
        // keep a dead match alive.
        if (receive(bytes)) {
            heard_ms = now;
            if (interrupted) {
                interrupted = false;
                push_event(Event::resumed, "");
            }
        }
    }
    if (state == 0) {
        connecting_timers();
    } else if (state == 1) {
        if (now_ms - heard_ms > config.lost_ms) {
            finish(End::lost, "The connection to your opponent was lost.");
            return;
        }
        if (!interrupted && now_ms - heard_ms > config.interrupted_ms) {
            interrupted = true;
            push_event(Event::interrupted, "Connection interrupted");
        }
        // Each `send_packet` moves `sent_ms`, so this fires only after 50 ms with nothing sent.
        if (now_ms - sent_ms >= 50) send_inputs();
    }
}

// True means the header belongs to this session, even if `handle` then ignores the message in the
// current phase.
bool Session::receive(const std::vector<uint8_t>& bytes)
{
    Reader r(bytes);
    Header h;
    if (!read_header(r, h)) return false;
    if (id_fixed) {
        if (h.id != id) return false;
    } else {
        // A host that has accepted nobody listens to hellos only.
        if (h.type != Msg::hello) return false;
        if (config.session_id != 0 && config.session_id != h.id) return false;
    }
    handle(bytes);
    return true;
}

void Session::handle(const std::vector<uint8_t>& bytes)
{
    Reader r(bytes);
    Header h;
    if (!read_header(r, h)) return;
    switch (h.type) {
    case Msg::hello:
        if (host && state == 0) on_hello(r, h.id);
        break;
    case Msg::welcome:
        // A repeated welcome is dropped once chunks are expected, since `on_welcome` would clear
        // the blob received so far.
        if (!host && state == 0 && chunks == 0 && !begun) on_welcome(r);
        break;
    case Msg::refuse:
        if (!host && state == 0) on_refuse(r);
        break;
    case Msg::chunk:
        if (!host && state == 0 && chunks > 0 && !begun) on_chunk(r);
        break;
    case Msg::chunk_ack:
        if (host && state == 0 && !begun) on_chunk_ack(r);
        break;
    case Msg::ready:
        // Still answered while the match runs: the guest repeats ready until a start reaches it,
        // so a lost start gets sent again.
        if (host && state != 2 && !peer_name.empty()) on_ready(r);
        break;
    case Msg::start:
        if (!host && begun) start_running();
        break;
    case Msg::inputs:
        on_inputs(r);
        break;
    case Msg::quit:
        if (state == 2) break;
        peer_quit_reason = read_quit(r);
        finish(End::peer_quit, "Your opponent left the match.");
        break;
    default:
        break;
    }
}

void Session::push_event(int kind, const std::string& text)
{
    events.push_back({kind, text});
}

bool Session::next_event(Event& out)
{
    if (events.empty()) return false;
    out = std::move(events.front());
    events.pop_front();
    return true;
}

// The first reason wins: later calls change nothing, so the ended event is pushed once.
void Session::finish(End why, const std::string& text)
{
    if (state == 2) return;
    say("ended: " + text);
    state = 2;
    end = why;
    push_event(Event::ended, text);
}

void Session::quit(uint8_t reason)
{
    if (state == 2) return;
    auto q = write_quit(id, reason);
    // Datagrams can be lost and nothing acknowledges a quit, hence three copies.
    for (int i = 0; i < 3; ++i) send_packet(q);
    finish(End::quit, "You left the match.");
}

int Session::quiet_left_s() const
{
    if (!interrupted) return 0;
    // Rounded up: with `lost_ms` at 10000 and 7400 ms of silence, 2.6 s shows as 3.
    return std::max(0, int(std::ceil((config.lost_ms - (now_ms - heard_ms)) / 1000)));
}

void Session::note_timing(uint32_t peer_frame_count, int8_t advantage, uint8_t reserved, uint32_t sent,
                          uint32_t echo, uint16_t hold)
{
    // A late, reordered packet can't move the peer's frame back; an equal count still renews its
    // time.
    if (peer_frame_count >= peer_frame) {
        peer_frame = peer_frame_count;
        peer_frame_ms = now_ms;
        peer_ahead = advantage;
    }
    peer_flags = reserved;
    peer_sent_ms = sent;
    peer_heard_ms = now_ms;
    timed = true;
    if (echo == 0) return;
    // Only differences of the same side's clock: the two clocks never agree.
    int64_t rtt = int64_t(uint32_t(uint64_t(int64_t(now_ms)) - echo)) - hold;
    // The 32-bit subtraction survives a wrap of the clock: echo 4294967290 and a clock of
    // 4294967340 give 50, less `hold`. Negative or huge results are discarded.
    if (rtt < 0 || rtt >= 5000) return;
    double t = double(rtt);
    // Jitter is measured against the old average, so it must come before the ping update. With
    // ping 100 and jitter 0, a sample of 120 gives jitter 2 and ping 102.
    if (stats.ping_ms != 0) stats.jitter_ms = 0.9 * stats.jitter_ms + 0.1 * std::fabs(t - stats.ping_ms);
    stats.ping_ms = stats.ping_ms == 0 ? t : 0.9 * stats.ping_ms + 0.1 * t;
    stats.ping_samples += 1;
}

bool Session::time_sync_skips()
{
    // The peer's frame is carried forward by the packet's age plus half the ping: frame 100 heard
    // 10 ms ago, ping 80 and 16 ms frames give about 103.1.
    double peer_now = peer_frame + (now_ms - peer_frame_ms + stats.ping_ms * 0.5) / config.frame_ms;
    int mine = int(std::lround(std::clamp(double(frame) - peer_now, -120.0, 120.0)));
    ahead_samples.push_back(mine);
    peer_ahead_samples.push_back(peer_ahead);
    if (ahead_samples.size() > 60) ahead_samples.pop_front();
    if (peer_ahead_samples.size() > 60) peer_ahead_samples.pop_front();
    double a = 0, p = 0;
    for (int v : ahead_samples) a += v;
    for (int v : peer_ahead_samples) p += v;
    // Half the difference of both sides' views: 3 here and -3 there make 3, and an error common to
    // both cancels out.
    stats.ahead_avg = (a / double(ahead_samples.size()) - p / double(peer_ahead_samples.size())) * 0.5;
    stats.ahead = int(std::lround(stats.ahead_avg));
    // After a skip the next 20 calls only collect samples, so the averages can follow before
    // another skip.
    if (sync_hold > 0) {
        sync_hold -= 1;
        return false;
    }
    double threshold = config.use_sync_threshold ? config.sync_threshold : 1.0;
    if (stats.ahead_avg >= threshold) {
        sync_hold = 20;
        stats.sync_skips += 1;
        return true;
    }
    return false;
}

}  // namespace kxnet
