#pragma once
// The real-time signals this program takes for itself, in one place so that no two services share
// one. Any thread.

#include <csignal>

namespace platform {

// Asks another thread to record its return addresses (StackWalk).
inline int stackRequestSignal()
{
    return SIGRTMIN + 4;
}

// Tells that another program is about to change a file whose read lease we hold (FileSnapshot).
inline int leaseBreakSignal()
{
    return SIGRTMIN + 5;
}

} // namespace platform
