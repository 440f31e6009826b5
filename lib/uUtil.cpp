#include "uUtil.h"

#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"
#include "platform/Thread.h"

#include <QCollator>
#include <QFileInfo>

#include <cmath>
#include <optional>

namespace uUtil {

int64_t PerfFrequency = 0;
QString ProgramPath;
double StartTime = 0;
QString ProgramTempDir;
long double ScreenScale = 1.0L;
tEncoding* Win1251Encoding = nullptr;

uint32_t LastTick = 0;
uint32_t TickWraps = 0;
double ClockCorrection = 0.0;
int32_t LastClockMinute = 0;

namespace {

constexpr long double MSecsPerDay = 86400000.0L;
constexpr long double OneMinute = 1.0L / 1440.0L;
// Day number of 1970-01-01 00:00, where the system clock counts from.
constexpr long double UnixEpochDays = 25569.0L;

} // namespace

QByteArray tEncoding::GetBytes(const QString& text) const
{
    return platform::toAnsi(text);
}

QString tEncoding::GetString(const QByteArray& bytes) const
{
    return platform::fromAnsi(bytes);
}

tStringArray ToStringArray(std::initializer_list<QByteArray> items)
{
    return tStringArray(items);
}

int IndexOfText(const tStringArray& list, const QByteArray& text, bool caseSensitive)
{
    // The collator and the widened text are made only when a case-insensitive search needs them:
    // the case-sensitive mode runs once per stack frame when call stacks are described.
    std::optional<QCollator> collator;
    QString wide;
    if (!caseSensitive) {
        collator.emplace();
        collator->setCaseSensitivity(Qt::CaseInsensitive);
        wide = platform::fromAnsi(text);
    }
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i] == text) return int(i);
        if (collator && collator->compare(platform::fromAnsi(list[i]), wide) == 0) return int(i);
    }
    return -1;
}

QString WithTrailingChar(const QString& text, QChar c)
{
    if (text.isEmpty() || text.back() == c) return text;
    return text + c;
}

QString TempDir()
{
    return WithTrailingChar(platform::tempPath(), platform::PathDelim);
}

QString ProgramTempDirFor(const QString& tempDir, const QString& executablePath)
{
    // The name up to its last full stop, as "tool.exe" gives "tool" and "a.b.exe" gives "a.b".
    return WithTrailingChar(tempDir + QFileInfo(executablePath).completeBaseName(), platform::PathDelim);
}

bool TryEnterFor(std::recursive_mutex& section, uint32_t timeoutMs)
{
    platform::Clock& clock = platform::clock();
    const uint32_t started = clock.tickCount32();
    for (;;) {
        if (section.try_lock()) return true;
        platform::sleepMs(1);
        // Unsigned 32-bit difference: right across a wrap of the counter.
        if (uint32_t(clock.tickCount32() - started) >= timeoutMs) return false;
    }
}

uint64_t TickCount64()
{
    const uint32_t now = platform::clock().tickCount32();
    if (LastTick > now) ++TickWraps;
    LastTick = now;
    return (uint64_t(TickWraps) << 32) + now;
}

double UtcNow()
{
    const int64_t ms = platform::clock().utcMillisSinceEpoch();
    return double(UnixEpochDays + static_cast<long double>(ms) / MSecsPerDay);
}

double ClockNow()
{
    double t = double(static_cast<long double>(TickCount64()) / MSecsPerDay + ClockCorrection);
    const int32_t minute = int32_t(std::floor(static_cast<long double>(t) / OneMinute));
    if (ClockCorrection != 0 && minute == LastClockMinute) return t;
    t = UtcNow();
    // The counter is read again after the system time, so the pair is as close as it can be.
    ClockCorrection =
        double(static_cast<long double>(t) - static_cast<long double>(TickCount64()) / MSecsPerDay);
    // The minute of the uncorrected reading: at the second call it cannot match, so the second
    // call re-synchronises as well.
    LastClockMinute = minute;
    return t;
}

void start(double logicalDpi)
{
    PerfFrequency = platform::clock().perfFrequency();
    ProgramPath = WithTrailingChar(platform::executableDirPath(), platform::PathDelim);
    StartTime = ClockNow();
    ProgramTempDir = ProgramTempDirFor(TempDir(), platform::executableFilePath());
    ScreenScale = static_cast<long double>(logicalDpi) / 96.0L;
    delete Win1251Encoding;
    Win1251Encoding = new tEncoding;
}

void finish()
{
    delete Win1251Encoding;
    Win1251Encoding = nullptr;
    ProgramPath.clear();
    ProgramTempDir.clear();
}

} // namespace uUtil
