#include "platform/Clock.h"

#include <atomic>
#include <time.h>

namespace platform {
namespace {

class SystemClock final : public Clock
{
public:
    uint32_t tickCount32() override
    {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        const uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
        return uint32_t(ms);
    }
    int64_t utcMillisSinceEpoch() override
    {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    }
    int64_t perfFrequency() override { return 1000000000; }
};

SystemClock systemClock;
std::atomic<Clock*> current{nullptr};

} // namespace

Clock& clock()
{
    Clock* c = current.load(std::memory_order_acquire);
    return c ? *c : systemClock;
}

void setClock(Clock* c)
{
    current.store(c, std::memory_order_release);
}

} // namespace platform
