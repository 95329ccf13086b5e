// The session in time: polling the link, dispatching datagrams, silence,
// round trips, time sync, events and the end.
#include <algorithm>
#include <cmath>

#include "network/links/datagram.h"
#include "network/session/session.h"

namespace kxnet {

// The time is stored first because the handlers and timers below all read now_ms_. Datagrams are
// taken before the timers are checked, so one that is already waiting counts against silence.
void Session::poll(double now)
{
    now_ms_ = now;
    if (started_ms_ == 0) started_ms_ = heard_ms_ = now == 0 ? 1e-9 : now;
    // begin_guest() sets this after starting the game and filling the ring, which can take long.
    // Restarting both clocks on the following poll keeps that time from counting as the host's
    // silence or as connect time.
    if (reset_clock_) {
        reset_clock_ = false;
        heard_ms_ = started_ms_ = now;
    }
    std::vector<uint8_t> bytes;
    // At most 64 datagrams a call; the rest wait for the next pass.
    for (int taken = 0; taken < 64 && state_ != 2; ++taken) {
        if (!link_.recv(bytes)) break;
        if (!has_magic(bytes.data(), bytes.size())) continue;
        if (receive(bytes)) {
            heard_ms_ = now;
            if (interrupted_) {
                interrupted_ = false;
                push_event(Event::resumed, "");
            }
        }
    }
    if (state_ == 0) {
        connecting_timers();
    } else if (state_ == 1) {
        if (now_ms_ - heard_ms_ > config_.lost_ms) {
            finish(End::lost, "The connection to your opponent was lost.");
            return;
        }
        if (!interrupted_ && now_ms_ - heard_ms_ > config_.interrupted_ms) {
            interrupted_ = true;
            push_event(Event::interrupted, "Connection interrupted");
        }
        // step() sends too, but it may not be called for a while; this keeps acks and
        // unacknowledged words flowing after 50 ms without a send.
        if (now_ms_ - sent_ms_ >= 50) send_inputs();
    }
}

// True means the datagram belongs to this session, even if handle() then ignores its type; poll()
// takes that as a sign of life.
bool Session::receive(const std::vector<uint8_t>& bytes)
{
    Reader r(bytes);
    Header h;
    if (!read_header(r, h)) return false;
    if (id_fixed_) {
        if (h.id != id_) return false;
    } else {
        // A host that has accepted nobody listens to hellos only.
        if (h.type != Msg::hello) return false;
        if (config_.session_id != 0 && config_.session_id != h.id) return false;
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
        if (host_ && state_ == 0) on_hello(r, h.id);
        break;
    case Msg::welcome:
        // The first welcome leaves chunks_ above 0 or begun_ set, so a repeated one cannot wipe a
        // blob that is partly received.
        if (!host_ && state_ == 0 && chunks_ == 0 && !begun_) on_welcome(r);
        break;
    case Msg::refuse:
        if (!host_ && state_ == 0) on_refuse(r);
        break;
    case Msg::chunk:
        if (!host_ && state_ == 0 && chunks_ > 0 && !begun_) on_chunk(r);
        break;
    case Msg::chunk_ack:
        if (host_ && state_ == 0 && !begun_) on_chunk_ack(r);
        break;
    case Msg::ready:
        // Also taken while running: a repeated ready means the guest has not seen the start, and
        // on_ready() sends it again.
        if (host_ && state_ != 2 && !peer_name_.empty()) on_ready(r);
        break;
    case Msg::start:
        if (!host_ && begun_) start_running();
        break;
    case Msg::inputs:
        on_inputs(r);
        break;
    case Msg::quit:
        if (state_ == 2) break;
        peer_quit_reason_ = read_quit(r);
        finish(End::peer_quit, "Your opponent left the match.");
        break;
    default:
        break;
    }
}

void Session::push_event(int kind, const std::string& text)
{
    events_.push_back({kind, text});
}

bool Session::next_event(Event& out)
{
    if (events_.empty()) return false;
    out = std::move(events_.front());
    events_.pop_front();
    return true;
}

// The first ending stands: once state_ is 2, later calls change nothing, so a single ended event
// is queued.
void Session::finish(End why, const std::string& text)
{
    if (state_ == 2) return;
    say("ended: " + text);
    state_ = 2;
    end_ = why;
    push_event(Event::ended, text);
}

void Session::quit(uint8_t reason)
{
    if (state_ == 2) return;
    auto q = write_quit(id_, reason);
    // Nothing acknowledges a quit, so three copies make it likelier that one arrives.
    for (int i = 0; i < 3; ++i) send_packet(q);
    finish(End::quit, "You left the match.");
}

double Session::stalled_ms() const
{
    double total = stats_.stall_ms;
    // step() adds a stall to the total only when the held frame runs at last, so one still going
    // on is added here.
    if (stalled_frame_ != none) total += double(clock_.now_ns() - stall_start_) / 1e6;
    return total;
}

int Session::quiet_left_s() const
{
    if (!interrupted_) return 0;
    // Rounded up: with a limit of 10000 ms and 3200 ms of silence, 6.8 s are left and 7 is
    // returned.
    return std::max(0, int(std::ceil((config_.lost_ms - (now_ms_ - heard_ms_)) / 1000)));
}

void Session::note_timing(uint32_t peer_frame_count, int8_t advantage, uint8_t reserved, uint32_t sent,
                          uint32_t echo, uint16_t hold)
{
    // A datagram that arrives out of order with a lower count must not pull the estimate of the
    // peer's frame back.
    if (peer_frame_count >= peer_frame_) {
        peer_frame_ = peer_frame_count;
        peer_frame_ms_ = now_ms_;
        peer_ahead_ = advantage;
    }
    peer_flags_ = reserved;
    peer_sent_ms_ = sent;
    peer_heard_ms_ = now_ms_;
    timed_ = true;
    if (echo == 0) return;
    // Only differences of the same side's clock: the two clocks never agree.
    int64_t rtt = int64_t(uint32_t(uint64_t(int64_t(now_ms_)) - echo)) - hold;
    // The round trip leaves out the time the peer held the stamp: sent at 900, back at 1000 with a
    // hold of 30, it is 70 ms.
    if (rtt < 0 || rtt >= 5000) return;
    double t = double(rtt);
    // Jitter is taken against the average before this sample enters it: a ping of 50 and a sample
    // of 70 add 2 ms of jitter, and the ping then becomes 52.
    if (stats_.ping_ms != 0) stats_.jitter_ms = 0.9 * stats_.jitter_ms + 0.1 * std::fabs(t - stats_.ping_ms);
    stats_.ping_ms = stats_.ping_ms == 0 ? t : 0.9 * stats_.ping_ms + 0.1 * t;
    stats_.ping_samples += 1;
}

bool Session::time_sync_skips()
{
    // The peer's reported frame is carried forward by the time since it arrived plus half a round
    // trip for its journey.
    double peer_now = peer_frame_ + (now_ms_ - peer_frame_ms_ + stats_.ping_ms * 0.5) / config_.frame_ms;
    int mine = int(std::lround(std::clamp(double(frame_) - peer_now, -120.0, 120.0)));
    ahead_samples_.push_back(mine);
    peer_ahead_samples_.push_back(peer_ahead_);
    if (ahead_samples_.size() > 60) ahead_samples_.pop_front();
    if (peer_ahead_samples_.size() > 60) peer_ahead_samples_.pop_front();
    double a = 0, p = 0;
    for (int v : ahead_samples_) a += v;
    for (int v : peer_ahead_samples_) p += v;
    // Half the difference of the two sides' leads cancels an error common to both: 3 here and -3
    // there give 3, while 2 and 2 give 0.
    stats_.ahead_avg = (a / double(ahead_samples_.size()) - p / double(peer_ahead_samples_.size())) * 0.5;
    stats_.ahead = int(std::lround(stats_.ahead_avg));
    // After a skip the next 20 calls let the frame run, though the averages above are still
    // updated.
    if (sync_hold_ > 0) {
        sync_hold_ -= 1;
        return false;
    }
    double threshold = config_.use_sync_threshold ? config_.sync_threshold : 1.0;
    if (stats_.ahead_avg >= threshold) {
        sync_hold_ = 20;
        stats_.sync_skips += 1;
        return true;
    }
    return false;
}

}  // namespace kxnet
