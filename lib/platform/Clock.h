#pragma once
// Time sources of the library behind one injectable interface, so tests can move a simulated
// counter (wrap it, jump the wall clock) instead of sleeping.
// clock() and the system clock may be used from any thread; setClock() is for tests and must not
// race with readers.

#include <cstdint>

namespace platform {

class Clock
{
public:
    virtual ~Clock() = default;
    // Milliseconds of a monotonic counter cut to 32 bits; wraps about every 49.7 days.
    virtual uint32_t tickCount32() = 0;
    // Wall-clock UTC time in milliseconds since 1970-01-01 00:00.
    virtual int64_t utcMillisSinceEpoch() = 0;
    // Counts per second of the high-resolution counter (nanoseconds here).
    virtual int64_t perfFrequency() = 0;
};

// The system's own clock, one for each system (SystemClock.cpp).
Clock& systemClock();
// The clock in use: the system's, unless a test installed another.
Clock& clock();
// Installs a clock for tests; nullptr restores the system's. The caller keeps ownership.
void setClock(Clock* clock);

// Installs a clock for the lifetime of the guard (tests).
class ScopedClock
{
public:
    explicit ScopedClock(Clock& c) { setClock(&c); }
    ~ScopedClock() { setClock(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

} // namespace platform
