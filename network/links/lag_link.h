// A link that delays, jitters and drops what this side sends, with a lag
// spike at the end of every period: for trying the netcode on a bad network.
// KX3_NET_LAG="late,jitter,loss,every_s,spike_ms,spike_s" wraps a match link.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "network/links/clock.h"
#include "network/links/link.h"

namespace kxnet {

class LagLink : public Link {
public:
    LagLink(Link& inner, double late_ms, double jitter_ms, double loss, double every_s, double spike_ms,
            double spike_s, const Clock& clock = steady_clock());
    // Null when KX3_NET_LAG is unset or empty.
    static std::unique_ptr<LagLink> from_env(Link& inner, const Clock& clock = steady_clock());

    void send(const uint8_t* data, size_t len) override;
    bool recv(std::vector<uint8_t>& out) override;
    void lock() override;

    std::string describe() const;
    double now() const;
    double rand01();
    // Sends what is due; queued datagrams leave only on send and recv.
    void flush();

    struct Queued {
        double due_ms;
        std::vector<uint8_t> bytes;
    };

    Link& inner;
    double late_ms, jitter_ms, loss, every_s, spike_ms, spike_s;
    double start_ms;
    uint32_t rng = 12345;
    std::vector<Queued> queue;

private:
    const Clock& clock;
};

}  // namespace kxnet
