/*
 * Reads time from the kernel's clocks: a monotonic one for measuring intervals, and the settable
 * wall clock for UTC.
 */
#include "platform/Clock.h"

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
        // Keeps the low 32 bits, so the count wraps from 4294967295 to 0 after about 49.7 days.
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

} // namespace

Clock& systemClock()
{
    static SystemClock system;
    return system;
}

} // namespace platform
