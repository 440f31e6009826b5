/*
 * Reads the calling thread's id and sleeps through single Win32 calls.
 */
#include "platform/Thread.h"

#include <windows.h>

namespace platform {

uint32_t currentThreadId()
{
    return uint32_t(GetCurrentThreadId());
}

void sleepMs(uint32_t ms)
{
    Sleep(DWORD(ms));
}

} // namespace platform
