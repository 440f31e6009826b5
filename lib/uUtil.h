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

using tStringArray = std::vector<QByteArray>;

// Converter between UTF-16 and Windows code page 1251.
class tEncoding
{
public:
    QByteArray GetBytes(const QString& text) const;
    QString GetString(const QByteArray& bytes) const;
};

extern int64_t PerfFrequency;
extern QString ProgramPath;    // the executable's folder, with a trailing separator
extern double StartTime;       // day number (UTC) of the start
extern QString ProgramTempDir; // TempDir + executable name without extension + separator; not created
extern long double ScreenScale;
extern tEncoding* Win1251Encoding;

// A new array holding the same texts in the same order.
tStringArray ToStringArray(std::initializer_list<QByteArray> items);
// Index of the first element equal byte for byte, or (caseSensitive false) equal under the
// locale's case-insensitive comparison; -1 when none.
int IndexOfText(const tStringArray& list, const QByteArray& text, bool caseSensitive);
// text with c appended unless it is empty or already ends with c.
QString WithTrailingChar(const QString& text, QChar c);
// The user's temporary folder with a trailing separator.
QString TempDir();
// Tries to enter section until it succeeds or timeoutMs have passed (at least one try, 1 ms sleeps
// between tries). On true the caller owns the section.
bool TryEnterFor(std::recursive_mutex& section, uint32_t timeoutMs);
// Milliseconds of the 32-bit counter, made 64-bit by counting its wraps.
uint64_t TickCount64();
// The wall clock's UTC time as a day number (days since 1899-12-30 with fraction).
double UtcNow();
// A UTC day number that follows the millisecond counter and re-synchronises once a minute.
double ClockNow();

// Unit start and end, called in order by the library lifetime (logicalDpi: the screen's).
void start(double logicalDpi);
void finish();

} // namespace uUtil
