// A test link that drops every datagram both ways while a window of the
// steady clock lasts (KX3_TEST_NET_DROP), for trying how a match rides out
// a dead connection and comes back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "network/links/clock.h"
#include "network/links/link.h"

class DropLink : public kxnet::Link {
public:
    // The window runs from start_ms to end_ms on the clock (milliseconds).
    DropLink(kxnet::Link& inner, double start_ms, double end_ms, const kxnet::Clock& clock = kxnet::steady_clock());

    void send(const uint8_t* data, size_t len) override;
    bool recv(std::vector<uint8_t>& out) override;
    void lock() override;

    kxnet::Link& inner;
    double start_ms;
    double end_ms;

private:
    bool dropping() const;
    const kxnet::Clock& clock;
};

// KX3_TEST_NET_DROP's "start_s,length_s,sessions": missing numbers keep
// their defaults (0, 0, 1); false, with the defaults, when the text does not
// start with a number.
struct DropPlan {
    double start_s = 0;
    double length_s = 0;
    double sessions = 1;
};
bool read_drop_plan(const char* text, DropPlan& out);
