/*
 * Wraps another link and passes datagrams through except while the clock reads inside a half-open
 * window, and parses the text that plans such a window.
 */
#include "online/match/drop_link.h"

#include <cstdio>

DropLink::DropLink(kxnet::Link& inner_link, double start, double end, const kxnet::Clock& c)
    : inner(inner_link), start_ms(start), end_ms(end), clock(c)
{
}

bool DropLink::dropping() const
{
    const double now = double(clock.now_ns()) / 1e6;
    return now >= start_ms && now < end_ms;
}

void DropLink::send(const uint8_t* data, size_t len)
{
    if (!dropping())
        inner.send(data, len);
}

bool DropLink::recv(std::vector<uint8_t>& out)
{
    // Datagrams that arrive inside the window are read and discarded here, so they do not wait in
    // the inner link and come out once it closes.
    while (inner.recv(out)) {
        if (!dropping())
            return true;
    }
    return false;
}

void DropLink::lock()
{
    inner.lock();
}

bool read_drop_plan(const char* text, DropPlan& out)
{
    out = DropPlan{};
    if (!text || !*text)
        return false;
    DropPlan plan;
    // Fields fill from left to right, so "5,10" sets start 5 and length 10 and leaves sessions at
    // 1.
    if (std::sscanf(text, "%lf,%lf,%lf", &plan.start_s, &plan.length_s, &plan.sessions) < 1)
        return false;
    out = plan;
    return true;
}
