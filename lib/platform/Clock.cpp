/*
 * Hands out the clock in use through one atomic pointer; null stands for the system clock.
 */
#include "platform/Clock.h"

#include <atomic>

namespace platform {
namespace {

std::atomic<Clock*> current{nullptr};

} // namespace

Clock& clock()
{
    Clock* c = current.load(std::memory_order_acquire);
    return c ? *c : systemClock();
}

void setClock(Clock* c)
{
    current.store(c, std::memory_order_release);
}

} // namespace platform
