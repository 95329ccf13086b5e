// The session's construction and its connecting phase: hello, welcome or
// refuse, the start blob in chunks, ready and start.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "network/links/datagram.h"
#include "network/session/session.h"

namespace kxnet {

namespace {

// The peer's version as a refusal shows it: nothing but a plain version text.
std::string shown_version(const std::string& version)
{
    std::string out;
    for (char c : printable(version, 40))
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.' || c == '_')
            out.push_back(c);
    return out.empty() ? "another version" : out;
}

// Start times are never 0: 0 means "not polled yet".
double stamp(double now) { return now == 0 ? 1e-9 : now; }

}  // namespace

Session::Session(Link& link, Game& game, const Identity& me, const Config& config, bool host,
                 std::vector<uint8_t> blob, const Clock& clock)
    : link_(link), game_(game), me_(me), config_(config), host_(host), clock_(clock)
{
    me_.name = printable(me_.name, 10);
    me_.extra = printable(me_.extra, 32);
    config_.delay = std::clamp(config_.delay, 0, 15);
    config_.window = std::clamp(config_.window, 1, 30);
    config_.hash_every = std::max(config_.hash_every, 1);
    ring_ = game_.make_ring(size_t(config_.window) + 2);
    state_frames_.assign(ring_->slots(), -1);
    if (host_) {
        blob_ = std::move(blob);
        blob_bytes_ = uint32_t(blob_.size());
        chunks_ = uint32_t((uint64_t(blob_bytes_) + chunk_bytes - 1) / chunk_bytes);
        id_fixed_ = false;
    } else {
        id_ = config_.session_id ? config_.session_id : random64();
        id_fixed_ = true;
    }
}

uint64_t Session::random64() const
{
    uint32_t half[2] = {0, 0};
    if (FILE* f = std::fopen("/dev/urandom", "rb")) {
        if (std::fread(half, sizeof half, 1, f) != 1) half[0] = half[1] = 0;
        std::fclose(f);
    }
    uint64_t r = uint64_t(half[0]) << 32 | half[1];
    return r ^ (uint64_t(clock_.now_ns()) * 0x9e3779b97f4a7c15ull);
}

void Session::say(const std::string& line)
{
    if (log) log(line);
}

void Session::send_packet(const std::vector<uint8_t>& bytes)
{
    link_.send(bytes.data(), bytes.size());
    sent_ms_ = now_ms_;
}

void Session::send_hello()
{
    Hello h;
    h.game = me_.game;
    h.version = me_.version;
    h.content = me_.content;
    h.name = me_.name;
    h.delay = uint8_t(config_.delay);
    h.extra = me_.extra;
    send_packet(write_hello(id_, h));
    shake_ms_ = now_ms_;
}

void Session::send_welcome()
{
    Welcome w{me_.name, blob_bytes_, chunks_, nonce_, me_.extra};
    send_packet(write_welcome(id_, w));
    shake_ms_ = now_ms_;
    welcomes_ += 1;
}

void Session::send_chunks(uint32_t first, uint32_t past)
{
    for (uint64_t i = first; i < std::min(past, chunks_); ++i) {
        uint64_t at = i * chunk_bytes;
        uint16_t n = uint16_t(std::min<uint64_t>(chunk_bytes, blob_.size() - at));
        send_packet(write_chunk(id_, uint32_t(i), blob_.data() + at, n));
    }
    shake_ms_ = now_ms_;
}

void Session::send_blob()
{
    if (nonce_ok_) send_chunks(next_chunk_, next_chunk_ + 32);
}

void Session::connecting_timers()
{
    if (!host_) {
        if (now_ms_ - started_ms_ > config_.connect_ms) {
            finish(End::timed_out, "Couldn't reach the host: check the address, and that the host's game is waiting.");
            return;
        }
        if (now_ms_ - shake_ms_ < 100) return;
        if (chunks_ == 0 && peer_name_.empty()) {
            send_hello();
            return;
        }
        if (begun_)
            send_packet(write_ready(id_, nonce_));
        else
            send_packet(write_chunk_ack(id_, {next_chunk_, nonce_}));
        shake_ms_ = now_ms_;
        return;
    }
    // A host that has accepted nobody waits as long as its owner keeps it.
    if (peer_name_.empty()) return;
    if (now_ms_ - started_ms_ > config_.connect_ms) {
        finish(End::timed_out, "Your opponent couldn't finish connecting.");
        return;
    }
    if (now_ms_ - shake_ms_ < 100 || begun_) return;
    if (nonce_ok_) {
        if (now_ms_ - window_ms_ >= std::max(2 * stats_.ping_ms, 300.0)) {
            send_chunks(next_chunk_, next_chunk_ + 32);
            window_ms_ = now_ms_;
        }
    } else if (now_ms_ - shake_ms_ >= 200 && welcomes_ < 10) {
        send_welcome();
    }
}

void Session::on_hello(Reader& r, uint64_t hello_id)
{
    Hello h;
    if (!read_hello(r, h)) return;
    std::string name = printable(h.name, 10);
    std::string extra = printable(h.extra, 32);

    uint8_t reason = 0;
    std::string text;
    if (h.protocol != protocol_version || h.version != me_.version) {
        reason = uint8_t(Refusal::version);
        text = "Your opponent has " + shown_version(h.version) + ", you have " + me_.version +
               ": you both need the same version.";
    } else if (h.game != me_.game) {
        reason = uint8_t(Refusal::game);
        text = "Your opponent is playing another game.";
    } else if (h.content != me_.content) {
        reason = uint8_t(Refusal::contents);
        text = "Your game files (the ROM) aren't the same as your opponent's.";
    }
    if (reason) {
        auto refuse = write_refuse(hello_id, {reason, me_.version});
        send_packet(refuse);
        send_packet(refuse);
        // A host waiting for whoever greets it by address turns this sender
        // away and keeps waiting: anyone could otherwise end it with one
        // datagram. A host given its peer's session id ends, since that id
        // is the opponent it was told to expect.
        if (!id_fixed_ && config_.session_id == 0) {
            say("refused a player: " + text);
            return;
        }
        finish(End::refused, text);
        return;
    }
    if (!id_fixed_) {
        id_ = hello_id;
        id_fixed_ = true;
        nonce_ = random64();
        link_.lock();
        started_ms_ = stamp(now_ms_);
        peer_name_ = name.empty() ? "PLAYER 2" : name;
        peer_terms_ = extra;
        say("a player's hello: " + peer_name_ + (peer_terms_.empty() ? "" : " (" + peer_terms_ + ")") +
            "; sending the settings");
    }
    if (!nonce_ok_ && welcomes_ < 10 && (welcomes_ == 0 || now_ms_ - shake_ms_ >= 100)) send_welcome();
}

void Session::on_welcome(Reader& r)
{
    Welcome w;
    if (!read_welcome(r, w)) return;
    if (w.blob_bytes > config_.max_blob) return;
    if (w.chunks != (uint64_t(w.blob_bytes) + chunk_bytes - 1) / chunk_bytes) return;
    std::string name = printable(w.name, 10);
    peer_terms_ = printable(w.extra, 32);
    nonce_ = w.nonce;
    link_.lock();
    peer_name_ = name.empty() ? "PLAYER 1" : name;
    say("the host answered (" + peer_name_ + "): its settings, " + std::to_string(w.blob_bytes) + " bytes");
    blob_bytes_ = w.blob_bytes;
    chunks_ = w.chunks;
    blob_.assign(blob_bytes_, 0);
    chunk_got_.assign(chunks_, false);
    if (chunks_ > 0) {
        send_packet(write_chunk_ack(id_, {0, nonce_}));
        shake_ms_ = now_ms_;
    } else {
        begin_guest();
    }
}

void Session::on_refuse(Reader& r)
{
    Refuse m;
    if (!read_refuse(r, m)) return;
    std::string text;
    switch (Refusal(m.reason)) {
    case Refusal::version:
        text = "The host has " + shown_version(m.version) + ", you have " + me_.version +
               ": you both need the same version.";
        break;
    case Refusal::game: text = "The host is playing another game."; break;
    case Refusal::contents: text = "Your game files (the ROM) aren't the same as the host's."; break;
    default: text = "The host couldn't take you."; break;
    }
    finish(End::refused, text);
}

void Session::on_chunk(Reader& r)
{
    Chunk c;
    if (!read_chunk(r, c) || c.index >= chunks_) return;
    uint64_t at = uint64_t(c.index) * chunk_bytes;
    // Every chunk but the last is full: a short one would leave zeros in
    // the blob that only show later as a desync.
    uint64_t want = std::min<uint64_t>(chunk_bytes, blob_.size() - at);
    if (c.length != want) return;
    std::copy(c.bytes, c.bytes + c.length, blob_.begin() + ptrdiff_t(at));
    chunk_got_[c.index] = true;
    while (next_chunk_ < chunks_ && chunk_got_[next_chunk_]) ++next_chunk_;
    send_packet(write_chunk_ack(id_, {next_chunk_, nonce_}));
    if (next_chunk_ == chunks_) {
        say("the host's settings all here: starting the game");
        begin_guest();
    }
}

void Session::begin_guest()
{
    begun_ = true;
    game_.peer_extra(peer_terms_);
    if (game_.begin(blob_)) {
        // The ring is filled now, once: the first save into each state
        // buffer copies the whole board and can take a while, better spent
        // while the host waits for "ready" than after "start", when the host
        // is already counting this side's silence. Nothing runs between
        // here and the start, so the states are the starting state then.
        save_states();
        reset_clock_ = true;
        send_packet(write_ready(id_, nonce_));
    } else {
        guest_failed();
    }
}

void Session::guest_failed()
{
    auto q = write_quit(id_, 0);
    for (int i = 0; i < 3; ++i) send_packet(q);
    finish(End::refused, "The game couldn't start from the host's settings.");
}

void Session::on_chunk_ack(Reader& r)
{
    ChunkAck a;
    if (!read_chunk_ack(r, a) || a.nonce != nonce_) return;
    // An ack that shows progress (the first, which confirms the nonce, and
    // each that reports more chunks) restarts the connect time, so that a
    // long transfer followed by the guest's boot does not run it out. A
    // repeated ack does not: a guest that keeps acknowledging without taking
    // the blob must not hold this side connecting for ever.
    if (!nonce_ok_) {
        started_ms_ = stamp(now_ms_);
        nonce_ok_ = true;
        if (a.first_missing <= chunks_) {
            next_chunk_ = std::max(next_chunk_, a.first_missing);
            send_chunks(next_chunk_, next_chunk_ + 32);
            window_ms_ = now_ms_;
        }
        return;
    }
    if (a.first_missing > next_chunk_ && a.first_missing <= chunks_) {
        started_ms_ = stamp(now_ms_);
        uint32_t old = next_chunk_;
        next_chunk_ = a.first_missing;
        window_ms_ = now_ms_;
        send_chunks(std::max(old + 32, a.first_missing), a.first_missing + 32);
    }
}

void Session::on_ready(Reader& r)
{
    if (!nonce_ok_) {
        uint64_t n = 0;
        if (!read_ready(r, n) || n != nonce_) return;
        nonce_ok_ = true;
    }
    started_ms_ = stamp(now_ms_);
    if (!begun_) {
        say("the player's game is ready: starting this one");
        begun_ = true;
        game_.peer_extra(peer_terms_);
        if (!game_.begin(blob_)) {
            finish(End::refused, "The game couldn't start.");
            return;
        }
    }
    start_running();
    send_packet(start_packet(Msg::start, id_));
}

void Session::start_running()
{
    if (state_ != 0) return;
    say("the match begins (input delay " + std::to_string(config_.delay) + ")");
    state_ = 1;
    local_inputs_.assign(size_t(config_.delay), 0);
    if (host_) save_states();  // the guest filled its ring when its game began
    push_event(Event::started, peer_name_);
}

void Session::save_states()
{
    for (size_t s = 0; s < ring_->slots(); ++s) ring_->save(s);
}

}  // namespace kxnet
