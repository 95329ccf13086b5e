/*
 * Wraps another link and delays or drops what is sent through it; received datagrams pass straight
 * on. send puts a copy in a queue with its due time, and flush hands over those whose time has
 * come. There is no timer: the queue moves only when send or recv is called, so a datagram may
 * leave later than its due time.
 */
#include "network/links/lag_link.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kxnet {

LagLink::LagLink(Link& inner_, double late, double jitter, double loss_, double every, double spike,
                 double spike_len, const Clock& clock_)
    : inner(inner_), late_ms(late), jitter_ms(jitter), loss(loss_), every_s(every), spike_ms(spike),
      spike_s(spike_len), start_ms(0), clock(clock_)
{
    start_ms = now();
}

std::unique_ptr<LagLink> LagLink::from_env(Link& inner, const Clock& clock)
{
    // Read for every link rather than once: the program never changes its
    // environment, and tests try several settings in one process.
    const char* env = std::getenv("KX3_NET_LAG");
    if (!env || !*env) return nullptr;
    double v[6] = {0, 0, 0, 0, 0, 0};
    // Fields the text leaves out stay 0: "80,10" means 80 ms late, up to 10 ms of jitter and no
    // loss.
    std::sscanf(env, "%lf,%lf,%lf,%lf,%lf,%lf", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    return std::make_unique<LagLink>(inner, v[0], v[1], v[2], v[3], v[4], v[5], clock);
}

std::string LagLink::describe() const
{
    char buf[160];
    std::snprintf(buf, sizeof buf, "(test) packets sent %.0f ms late, jitter %.0f, %.0f%% lost; every %.0f s %.0f ms for %.1f s",
                  late_ms, jitter_ms, loss * 100, every_s, spike_ms, spike_s);
    return buf;
}

double LagLink::now() const { return double(clock.now_ns()) / 1e6; }

double LagLink::rand01()
{
    rng = rng * 1664525u + 1013904223u;
    return double(rng >> 8) / 16777216.0;
}

void LagLink::flush()
{
    const double t = now();
    size_t keep = 0;
    // Due datagrams leave in queue order, even when jitter gave a later one the earlier time.
    for (size_t i = 0; i < queue.size(); ++i) {
        if (queue[i].due_ms <= t) {
            inner.send(queue[i].bytes.data(), queue[i].bytes.size());
            continue;
        }
        // A vector moved onto itself comes out empty: a datagram still
        // waiting in its own place stays as it is.
        if (keep != i)
            queue[keep] = std::move(queue[i]);
        ++keep;
    }
    queue.resize(keep);
}

void LagLink::send(const uint8_t* data, size_t len)
{
    flush();
    if (loss > rand01()) return;
    const double t = now();
    double delay = late_ms + jitter_ms * rand01();
    // With every_s 10 and spike_s 2, the last two seconds of each ten use the spike delay in place
    // of the usual one.
    if (every_s > 0 && std::fmod((t - start_ms) / 1000, every_s) >= every_s - spike_s)
        delay = spike_ms + jitter_ms * rand01();
    queue.push_back({t + delay, std::vector<uint8_t>(data, data + len)});
    // Flushed again so that a datagram with no delay leaves at once.
    flush();
}

bool LagLink::recv(std::vector<uint8_t>& out)
{
    flush();
    return inner.recv(out);
}

void LagLink::lock() { inner.lock(); }

}  // namespace kxnet
