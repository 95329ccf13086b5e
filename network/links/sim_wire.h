// A simulated wire between two links in one process, with its own clock and
// a seeded random source, so that two sessions can play each other
// deterministically in a test. Its owner advances now_ms.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <vector>

#include "network/links/link.h"

namespace kxnet {

class SimWire {
public:
    struct Params {
        double delay_ms = 30.0;
        double jitter_ms = 0;
        double loss = 0;  // share dropped, 0 to 1
    };

    class End : public Link {
    public:
        End(SimWire* w, int s) : wire(w), side(s) {}
        void send(const uint8_t* data, size_t len) override { wire->push(side, data, len); }
        bool recv(std::vector<uint8_t>& out) override { return wire->pop(1 - side, out); }
        void lock() override {}
        SimWire* wire;
        int side;
    };

    struct InFlight {
        double due_ms;
        std::vector<uint8_t> bytes;
    };

    SimWire(Params a_to_b, Params b_to_a, uint32_t seed);
    ~SimWire();
    SimWire(const SimWire&) = delete;
    SimWire& operator=(const SimWire&) = delete;

    Link& a() { return *end_a; }
    Link& b() { return *end_b; }
    void push(int side, const uint8_t* data, size_t len);
    bool pop(int side, std::vector<uint8_t>& out);

    double now_ms = 0;
    uint64_t sent = 0;
    uint64_t dropped = 0;
    Params params[2];
    std::deque<InFlight> queues[2];
    std::unique_ptr<End> end_a, end_b;
    std::mt19937 rng;
    bool cut = false;  // every datagram is lost

private:
    double uniform();
};

}  // namespace kxnet
