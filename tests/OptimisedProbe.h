#pragma once
// A frame of optimised code for the call-stack tests. OptimisedProbe.cpp is built with -O2 and debug
// information whatever the build type, so the walk below is inlined twice into its caller: the
// return address of the walk then lies on a line of this header, while the frame is the caller's.

#include "uDebugUtils.h"

#include <QByteArray>

inline __attribute__((always_inline)) QByteArray walkInlinedInner(int limit)
{
    return uDebugUtils::GetThreadStackText(0, limit, 0);
}

inline __attribute__((always_inline)) QByteArray walkInlinedOuter(int limit)
{
    return walkInlinedInner(limit);
}

// The calling thread's call-stack text with at most limit frames, walked from inside two inlined
// functions; line receives the line of the call in the probe itself.
QByteArray optimisedStackProbe(int& line, int limit);
