// The session's construction and its connecting phase: hello, welcome or
// refuse, the start blob in chunks, ready and start.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "network/datagram.h"
#include "network/session.h"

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

Session::Session(Link& link_, Game& game_, const Identity& me_, const Config& config_, bool host_,
                 std::vector<uint8_t> blob_, const Clock& clock_)
    : link(link_), game(game_), me(me_), config(config_), host(host_), clock(clock_)
{
    me.name = printable(me.name, 10);
    me.extra = printable(me.extra, 32);
    config.delay = std::clamp(config.delay, 0, 15);
    config.window = std::clamp(config.window, 1, 30);
    config.hash_every = std::max(config.hash_every, 1);
    states.assign(size_t(config.window) + 2, {});
    state_frames.assign(states.size(), -1);
    if (host) {
        blob = std::move(blob_);
        blob_bytes = uint32_t(blob.size());
        chunks = uint32_t((uint64_t(blob_bytes) + chunk_bytes - 1) / chunk_bytes);
        id_fixed = false;
    } else {
        id = config.session_id ? config.session_id : random64();
        id_fixed = true;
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
    return r ^ (uint64_t(clock.now_ns()) * 0x9e3779b97f4a7c15ull);
}

void Session::say(const std::string& line)
{
    if (log) log(line);
}

void Session::send_packet(const std::vector<uint8_t>& bytes)
{
    link.send(bytes.data(), bytes.size());
    sent_ms = now_ms;
}

void Session::send_hello()
{
    Hello h;
    h.game = me.game;
    h.version = me.version;
    h.content = me.content;
    h.name = me.name;
    h.delay = uint8_t(config.delay);
    h.extra = me.extra;
    send_packet(write_hello(id, h));
    shake_ms = now_ms;
}

void Session::send_welcome()
{
    Welcome w{me.name, blob_bytes, chunks, nonce, me.extra};
    send_packet(write_welcome(id, w));
    shake_ms = now_ms;
    welcomes += 1;
}

void Session::send_chunks(uint32_t first, uint32_t past)
{
    for (uint64_t i = first; i < std::min(past, chunks); ++i) {
        uint64_t at = i * chunk_bytes;
        uint16_t n = uint16_t(std::min<uint64_t>(chunk_bytes, blob.size() - at));
        send_packet(write_chunk(id, uint32_t(i), blob.data() + at, n));
    }
    shake_ms = now_ms;
}

void Session::send_blob()
{
    if (nonce_ok) send_chunks(next_chunk, next_chunk + 32);
}

void Session::connecting_timers()
{
    if (!host) {
        if (now_ms - started_ms > config.connect_ms) {
            finish(End::timed_out, "Couldn't reach the host: check the address, and that the host's game is waiting.");
            return;
        }
        if (now_ms - shake_ms < 100) return;
        if (chunks == 0 && peer_name.empty()) {
            send_hello();
            return;
        }
        if (begun)
            send_packet(write_ready(id, nonce));
        else
            send_packet(write_chunk_ack(id, {next_chunk, nonce}));
        shake_ms = now_ms;
        return;
    }
    // A host that has accepted nobody waits as long as its owner keeps it.
    if (peer_name.empty()) return;
    if (now_ms - started_ms > config.connect_ms) {
        finish(End::timed_out, "Your opponent couldn't finish connecting.");
        return;
    }
    if (now_ms - shake_ms < 100 || begun) return;
    if (nonce_ok) {
        if (now_ms - window_ms >= std::max(2 * stats.ping_ms, 300.0)) {
            send_chunks(next_chunk, next_chunk + 32);
            window_ms = now_ms;
        }
    } else if (now_ms - shake_ms >= 200 && welcomes < 10) {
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
    if (h.protocol != protocol_version || h.version != me.version) {
        reason = uint8_t(Refusal::version);
        text = "Your opponent has " + shown_version(h.version) + ", you have " + me.version +
               ": you both need the same version.";
    } else if (h.game != me.game) {
        reason = uint8_t(Refusal::game);
        text = "Your opponent is playing another game.";
    } else if (h.content != me.content) {
        reason = uint8_t(Refusal::contents);
        text = "Your game files (the ROM) aren't the same as your opponent's.";
    }
    if (reason) {
        auto refuse = write_refuse(hello_id, {reason, me.version});
        send_packet(refuse);
        send_packet(refuse);
        // A host waiting for whoever greets it by address turns this sender
        // away and keeps waiting: anyone could otherwise end it with one
        // datagram. A host given its peer's session id ends, since that id
        // is the opponent it was told to expect.
        if (!id_fixed && config.session_id == 0) {
            say("refused a player: " + text);
            return;
        }
        finish(End::refused, text);
        return;
    }
    if (!id_fixed) {
        id = hello_id;
        id_fixed = true;
        nonce = random64();
        link.lock();
        started_ms = stamp(now_ms);
        peer_name = name.empty() ? "PLAYER 2" : name;
        peer_terms = extra;
        say("a player's hello: " + peer_name + (peer_terms.empty() ? "" : " (" + peer_terms + ")") +
            "; sending the settings");
    }
    if (!nonce_ok && welcomes < 10 && (welcomes == 0 || now_ms - shake_ms >= 100)) send_welcome();
}

void Session::on_welcome(Reader& r)
{
    Welcome w;
    if (!read_welcome(r, w)) return;
    if (w.blob_bytes > config.max_blob) return;
    if (w.chunks != (uint64_t(w.blob_bytes) + chunk_bytes - 1) / chunk_bytes) return;
    std::string name = printable(w.name, 10);
    peer_terms = printable(w.extra, 32);
    nonce = w.nonce;
    link.lock();
    peer_name = name.empty() ? "PLAYER 1" : name;
    say("the host answered (" + peer_name + "): its settings, " + std::to_string(w.blob_bytes) + " bytes");
    blob_bytes = w.blob_bytes;
    chunks = w.chunks;
    blob.assign(blob_bytes, 0);
    chunk_got.assign(chunks, false);
    if (chunks > 0) {
        send_packet(write_chunk_ack(id, {0, nonce}));
        shake_ms = now_ms;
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
        text = "The host has " + shown_version(m.version) + ", you have " + me.version +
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
    if (!read_chunk(r, c) || c.index >= chunks) return;
    uint64_t at = uint64_t(c.index) * chunk_bytes;
    // Every chunk but the last is full: a short one would leave zeros in
    // the blob that only show later as a desync.
    uint64_t want = std::min<uint64_t>(chunk_bytes, blob.size() - at);
    if (c.length != want) return;
    std::copy(c.bytes, c.bytes + c.length, blob.begin() + ptrdiff_t(at));
    chunk_got[c.index] = true;
    while (next_chunk < chunks && chunk_got[next_chunk]) ++next_chunk;
    send_packet(write_chunk_ack(id, {next_chunk, nonce}));
    if (next_chunk == chunks) {
        say("the host's settings all here: starting the game");
        begin_guest();
    }
}

void Session::begin_guest()
{
    begun = true;
    game.peer_extra(peer_terms);
    if (game.begin(blob)) {
        // The first save into each state buffer copies the whole board and
        // can take a while: taken now, while the host waits for "ready",
        // rather than after "start", when the host is already counting this
        // side's silence. Starting saves again, and then copies only what
        // changed.
        save_states();
        reset_clock = true;
        send_packet(write_ready(id, nonce));
    } else {
        guest_failed();
    }
}

void Session::guest_failed()
{
    auto q = write_quit(id, 0);
    for (int i = 0; i < 3; ++i) send_packet(q);
    finish(End::refused, "The game couldn't start from the host's settings.");
}

void Session::on_chunk_ack(Reader& r)
{
    ChunkAck a;
    if (!read_chunk_ack(r, a) || a.nonce != nonce) return;
    // The guest is alive and taking the blob: the connect time restarts, so
    // a long transfer followed by the guest's boot does not run it out.
    started_ms = stamp(now_ms);
    if (!nonce_ok) {
        nonce_ok = true;
        if (a.first_missing <= chunks) {
            next_chunk = std::max(next_chunk, a.first_missing);
            send_chunks(next_chunk, next_chunk + 32);
            window_ms = now_ms;
        }
        return;
    }
    if (a.first_missing > next_chunk && a.first_missing <= chunks) {
        uint32_t old = next_chunk;
        next_chunk = a.first_missing;
        window_ms = now_ms;
        send_chunks(std::max(old + 32, a.first_missing), a.first_missing + 32);
    }
}

void Session::on_ready(Reader& r)
{
    if (!nonce_ok) {
        uint64_t n = 0;
        if (!read_ready(r, n) || n != nonce) return;
        nonce_ok = true;
    }
    started_ms = stamp(now_ms);
    if (!begun) {
        say("the player's game is ready: starting this one");
        begun = true;
        game.peer_extra(peer_terms);
        if (!game.begin(blob)) {
            finish(End::refused, "The game couldn't start.");
            return;
        }
    }
    start_running();
    send_packet(start_packet(Msg::start, id));
}

void Session::start_running()
{
    if (state != 0) return;
    say("the match begins (input delay " + std::to_string(config.delay) + ")");
    state = 1;
    local_inputs.assign(size_t(config.delay), 0);
    save_states();
    push_event(Event::started, peer_name);
}

void Session::save_states()
{
    for (auto& s : states) game.save(s);
}

}  // namespace kxnet
