#pragma once
// Thread services the library needs. Any thread may call these.

#include <cstdint>

namespace platform {

// The operating system's 32-bit id of the calling thread.
uint32_t currentThreadId();
// Suspends the calling thread for at least ms milliseconds.
void sleepMs(uint32_t ms);

} // namespace platform
