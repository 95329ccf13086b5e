// Fixtures for session tests: two sessions over a simulated wire on one
// virtual clock, and a scripted link for driving one session datagram by
// datagram.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "network/links/clock.h"
#include "network/links/datagram.h"
#include "network/links/sim_wire.h"
#include "network/session/session.h"
#include "network/toy_game.h"

namespace nettest {

inline kxnet::Identity identity(const std::string& name)
{
    kxnet::Identity id;
    id.game = "kx3";
    id.version = "1.4.0";
    id.content = 0x1234567890ABCDEFull;
    id.name = name;
    return id;
}

// The online controller's settings.
inline kxnet::Config online_config()
{
    kxnet::Config c;
    c.delay = 2;
    c.window = 7;
    c.hash_every = 120;
    return c;
}

inline std::vector<uint8_t> pattern_blob(size_t n)
{
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + (i >> 10));
    return b;
}

inline std::vector<kxnet::Session::Event> take_events(kxnet::Session& s)
{
    std::vector<kxnet::Session::Event> out;
    kxnet::Session::Event e;
    while (s.next_event(e)) out.push_back(e);
    return out;
}

// The text of the latest event (the events are taken), for failure messages.
inline std::string last_event_text(kxnet::Session& s)
{
    auto events = take_events(s);
    return events.empty() ? "" : events.back().text;
}

// Host and guest over one SimWire; the wire's clock is the time.
struct Match {
    kxnet::SimWire wire;
    kxnet::ManualClock clock;
    ToyGame host_game{4096, 0x1111}, guest_game{4096, 0x2222};
    kxnet::Identity host_me = identity("HOST"), guest_me = identity("GUEST");
    kxnet::Config host_config = online_config(), guest_config = online_config();
    std::unique_ptr<kxnet::Session> host, guest;
    std::vector<std::string> host_log, guest_log;

    explicit Match(kxnet::SimWire::Params p = {}, uint32_t seed = 1) : wire(p, p, seed) {}

    double now() const { return wire.now_ms; }
    void make_host(std::vector<uint8_t> blob = {})
    {
        host = std::make_unique<kxnet::Session>(wire.a(), host_game, host_me, host_config, true, std::move(blob), clock);
        host->log = [this](const std::string& l) { host_log.push_back(l); };
    }
    void make_guest()
    {
        guest = std::make_unique<kxnet::Session>(wire.b(), guest_game, guest_me, guest_config, false,
                                                 std::vector<uint8_t>{}, clock);
        guest->log = [this](const std::string& l) { guest_log.push_back(l); };
    }
    void make(std::vector<uint8_t> blob = {})
    {
        make_host(std::move(blob));
        make_guest();
    }
    void advance(double ms)
    {
        wire.now_ms += ms;
        clock.set_ms(wire.now_ms);
    }
    void poll()
    {
        if (host) host->poll(now());
        if (guest) guest->poll(now());
    }
    // Polls every `ms` until `done` holds or `limit_ms` has passed.
    bool poll_until(const std::function<bool()>& done, double limit_ms, double ms = 10)
    {
        double end = now() + limit_ms;
        while (!done()) {
            if (now() >= end) return false;
            advance(ms);
            poll();
        }
        return true;
    }
    bool connect(double limit_ms = 20000)
    {
        return poll_until([&] { return host->state() == 1 && guest->state() == 1; }, limit_ms);
    }
    // One frame's time: poll both, then step both with the given words.
    void frame(uint16_t host_word, uint16_t guest_word, double ms = 1000.0 / 57.52416)
    {
        advance(ms);
        poll();
        host->step(host_word);
        guest->step(guest_word);
    }
};

// A link whose incoming datagrams the test queues and whose sent datagrams it reads.
struct ScriptLink : kxnet::Link {
    std::deque<std::vector<uint8_t>> in;
    std::vector<std::vector<uint8_t>> out;
    int locks = 0;
    void send(const uint8_t* d, size_t n) override { out.emplace_back(d, d + n); }
    bool recv(std::vector<uint8_t>& o) override
    {
        if (in.empty()) return false;
        o = std::move(in.front());
        in.pop_front();
        return true;
    }
    void lock() override { ++locks; }
    std::vector<std::vector<uint8_t>> sent_of(kxnet::Msg type) const
    {
        std::vector<std::vector<uint8_t>> r;
        for (auto& d : out)
            if (d.size() > 4 && d[4] == uint8_t(type)) r.push_back(d);
        return r;
    }
};

// One guest session driven datagram by datagram, brought to running with an
// empty blob: its frames are numbered from 0 and its peer's words come from
// `inputs`.
struct Probe {
    static constexpr uint64_t sid = 0x5E55;
    ScriptLink link;
    kxnet::ManualClock clock;
    ToyGame game{256, 2};
    kxnet::Config config = online_config();
    std::unique_ptr<kxnet::Session> s;
    double t = 0;

    explicit Probe(int delay = 0, int window = 7, bool host = false, int hash_every = 120)
    {
        config.delay = delay;
        config.window = window;
        config.hash_every = hash_every;
        config.session_id = sid;
        remake(host);
    }
    // A fresh session with the probe's config as it is now.
    void remake(bool host = false)
    {
        s = std::make_unique<kxnet::Session>(link, game, identity("ME"), config, host, std::vector<uint8_t>{}, clock);
    }
    void deliver(std::vector<uint8_t> d)
    {
        link.in.push_back(std::move(d));
        poll(1);
    }
    void poll(double ms)
    {
        t += ms;
        clock.set_ms(t);
        s->poll(t);
    }
    // Welcome with no blob, then start.
    void run()
    {
        poll(1);
        deliver(kxnet::write_welcome(sid, {"HOST", 0, 0, 77, ""}));
        deliver(kxnet::start_packet(kxnet::Msg::start, sid));
    }
    // The peer's inputs datagram carrying words for frames first.. ; the peer
    // says it has run as many frames as this side unless told otherwise.
    void inputs(uint32_t first, std::vector<uint16_t> words, int64_t peer_frame = -1)
    {
        kxnet::Inputs m;
        m.ack = 0;
        m.frame = peer_frame < 0 ? s->frame() : uint32_t(peer_frame);
        m.first = first;
        m.words = std::move(words);
        deliver(kxnet::write_inputs(sid, m));
    }
};

}  // namespace nettest
