/*
 * Carries datagrams between two ends in one process under simulated delay, jitter and loss. push
 * files each surviving datagram in its sender's queue by due time, and pop hands the other end the
 * front one once now_ms has reached it.
 */
#include "network/links/sim_wire.h"

#include <algorithm>

namespace kxnet {

SimWire::SimWire(Params a_to_b, Params b_to_a, uint32_t seed)
    : params{a_to_b, b_to_a}, end_a(std::make_unique<End>(this, 0)), end_b(std::make_unique<End>(this, 1)), rng(seed)
{
}

SimWire::~SimWire()
{
    end_b.reset();
    end_a.reset();
}

double SimWire::uniform()
{
    // Two 32-bit draws, spelled out so that every standard library gives
    // the same sequence.
    double lo = double(rng());
    double hi = double(rng());
    double u = (lo + hi * 4294967296.0) / 18446744073709551616.0;
    return u < 1.0 ? u : 0.9999999999999999;
}

void SimWire::push(int side, const uint8_t* data, size_t len)
{
    sent += 1;
    if (cut) {
        dropped += 1;
        return;
    }
    const Params& p = params[side];
    // uniform stays below 1, so a loss of 0 drops nothing and a loss of 1 drops everything.
    if (p.loss > uniform()) {
        dropped += 1;
        return;
    }
    double due = now_ms + p.delay_ms + p.jitter_ms * uniform();
    auto& q = queues[side];
    // upper_bound keeps equal due times in push order; with jitter, a later push may still
    // overtake an earlier one.
    auto at = std::upper_bound(q.begin(), q.end(), due, [](double d, const InFlight& f) { return d < f.due_ms; });
    q.insert(at, InFlight{due, std::vector<uint8_t>(data, data + len)});
}

bool SimWire::pop(int side, std::vector<uint8_t>& out)
{
    auto& q = queues[side];
    if (q.empty() || q.front().due_ms > now_ms) return false;
    out = std::move(q.front().bytes);
    q.pop_front();
    return true;
}

}  // namespace kxnet
