#include "OptimisedProbe.h"

__attribute__((noinline)) QByteArray optimisedStackProbe(int& line, int limit)
{
    line = __LINE__ + 1;
    QByteArray text = walkInlinedOuter(limit);
    // Keeps the walk from becoming a tail call, which would drop this frame.
    asm volatile("" ::: "memory");
    return text;
}
