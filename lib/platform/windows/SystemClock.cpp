#include "platform/Clock.h"

#include <windows.h>

namespace platform {
namespace {

// 100-ns intervals from 1601-01-01 (FILETIME's origin) to 1970-01-01.
constexpr int64_t fileTimeAtUnixEpoch = 116444736000000000LL;

class SystemClock final : public Clock
{
public:
    // The same 32-bit millisecond counter, with the same wrap, that the library's callers expect.
    uint32_t tickCount32() override { return GetTickCount(); }
    int64_t utcMillisSinceEpoch() override
    {
        FILETIME ft{};
        GetSystemTimeAsFileTime(&ft);
        const int64_t t = (int64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
        return (t - fileTimeAtUnixEpoch) / 10000;
    }
    int64_t perfFrequency() override
    {
        LARGE_INTEGER f{};
        QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }
};

} // namespace

Clock& systemClock()
{
    static SystemClock system;
    return system;
}

} // namespace platform
