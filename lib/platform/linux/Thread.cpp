/*
 * Supplies the kernel's thread id and a sleep that signals do not shorten.
 */
#include "platform/Thread.h"

#include <time.h>
#include <unistd.h>

namespace platform {

uint32_t currentThreadId()
{
    return uint32_t(gettid());
}

void sleepMs(uint32_t ms)
{
    timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    // An interrupted nanosleep stores the time left in ts, and the next round sleeps just that.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

} // namespace platform
