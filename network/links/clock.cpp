#include "network/links/clock.h"

#include <chrono>

namespace kxnet {

namespace {
class SteadyClock final : public Clock {
public:
    int64_t now_ns() const override
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};
}  // namespace

const Clock& steady_clock()
{
    // Immutable and stateless, so one for the process is safe.
    static const SteadyClock clock;
    return clock;
}

}  // namespace kxnet
