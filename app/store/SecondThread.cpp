/*
 * Keeps one process-wide size threshold, initially 4 MiB; relaxed atomics suffice because it
 * guards no other data.
 */
#include "store/SecondThread.h"

namespace {

std::atomic<size_t> g_twoThreadsFrom{size_t(4) << 20};

} // namespace

size_t twoThreadsFrom()
{
    return g_twoThreadsFrom.load(std::memory_order_relaxed);
}

void setTwoThreadsFrom(size_t bytes)
{
    g_twoThreadsFrom.store(bytes, std::memory_order_relaxed);
}
