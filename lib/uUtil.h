#pragma once
// uUtil: the library's general services.
//  - Number conversion (TryTextToFloat, TextToFloat, FloatToFixed): pure, any thread.
//  - Process-wide state set by start() on the main thread, and small services over it.
//    TickCount64 and ClockNow change shared clock state without a lock: callers on several
//    threads must serialise them. The rest may be called from any thread.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <vector>

namespace uUtil {

// ---- Number conversion ---------------------------------------------------------------------

// Reads text as a number: ASCII case and surrounding control characters and blanks do not count,
// a comma is a decimal point, and "NAN", "INF", "-INF" give the x87 special values. Returns false
// when the text does not read; value is then meaningless.
bool TryTextToFloat(const QString& text, long double& value);
// As TryTextToFloat; a text that does not read throws EConvertError
// "'<text>' is not a valid floating point value" with the text exactly as passed.
long double TextToFloat(const QString& text);
// The value in fixed-point form with digits decimals (halves away from zero, 18 significant
// digits), "+Inf", "-Inf", "Nan", or the ten-character exponent form for extreme magnitudes or a
// negative digits.
QString FloatToFixed(int32_t digits, long double value);

// ---- Process-wide state and services ------------------------------------------------------

// A list of 8-bit texts in the system's ANSI code page.
using tStringArray = std::vector<QByteArray>;

// Converter between UTF-16 and Windows code page 1251, without conversion flags. Stateless and
// thread-safe.
class tEncoding
{
public:
    // The text in code page 1251; a character the code page lacks becomes '?'.
    QByteArray GetBytes(const QString& text) const;
    // The bytes decoded from code page 1251, one code unit per byte.
    QString GetString(const QByteArray& bytes) const;
};

// Set by start() on the main thread, in this order; read-only afterwards.
extern int64_t PerfFrequency;      // counts per second of the high-resolution counter; 0 before start
extern QString ProgramPath;        // the executable's folder + '/'; empty before start and after finish
extern double StartTime;           // ClockNow() at start: the UTC day number of the start; 0 before start
extern QString ProgramTempDir;     // TempDir() + executable name without extension + '/'; not created
extern long double ScreenScale;    // the screen's logical dpi / 96; 1.0 before start
extern tEncoding* Win1251Encoding; // owned; created by start(), released (nullptr) by finish()

// State of the clocks, changed only by TickCount64 and ClockNow (no lock: see the top of the file).
extern uint32_t LastTick;       // the counter's reading at the last TickCount64
extern uint32_t TickWraps;      // wraps of the counter TickCount64 has seen
extern double ClockCorrection;  // days that turn counter days into a UTC day number; 0 = never synchronised
extern int32_t LastClockMinute; // minute number recorded at the last re-synchronisation of ClockNow

// A new array holding the same texts in the same order.
tStringArray ToStringArray(std::initializer_list<QByteArray> items);
// Index of the first element that equals text byte for byte or, when caseSensitive is false, that
// the user's locale compares equal without regard to case (both widened from the ANSI code page).
// An earlier case-insensitive match wins over a later exact one. -1 when none matches.
int IndexOfText(const tStringArray& list, const QByteArray& text, bool caseSensitive);
// text with c appended, unless text is empty or already ends with c.
QString WithTrailingChar(const QString& text, QChar c);
// The user's temporary folder with a trailing '/'. The folder is not checked or created.
QString TempDir();
// The per-program temporary folder: tempDir, then the file name of executablePath without its
// extension, made to end in '/'. Pure.
QString ProgramTempDirFor(const QString& tempDir, const QString& executablePath);
// Tries to enter section without blocking, sleeping 1 ms between tries, until it is entered or the
// 32-bit millisecond counter has moved on by timeoutMs since the call (a wrap of the counter does
// not disturb this). Tries at least once, even with a time-out of 0. On true the caller owns the
// section and must unlock it.
bool TryEnterFor(std::recursive_mutex& section, uint32_t timeoutMs);
// Milliseconds of the 32-bit counter, made 64-bit by counting its wraps (a reading below the
// previous one counts as a wrap). A wrap is only seen if this is called at least once in each
// 49.7-day period of the counter.
uint64_t TickCount64();
// The system clock's UTC time, with milliseconds, as a day number (days since 1899-12-30 00:00
// with the fraction of the day).
double UtcNow();
// A UTC day number that follows the millisecond counter and re-reads the system clock (UtcNow)
// at its first two calls and at the first call in each new minute, so a change of the system
// clock shows only at the next minute.
double ClockNow();

// Unit start: sets the state above in its order (logicalDpi: the screen's logical dots per inch).
// Main thread only.
void start(double logicalDpi);
// Unit end: releases Win1251Encoding and empties ProgramPath and ProgramTempDir. Main thread only.
void finish();

} // namespace uUtil
