#include "Exceptions.h"
#include "uUtil.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

// All arithmetic here is in the x87 80-bit extended format (long double on x86-64 Linux): the
// digits a distance shows depend on it. '0.15' read into extended lies just above 0.15, so with one
// decimal it shows '0.2', where a 64-bit double of the same text would lie below.

static_assert(sizeof(long double) >= 10 && std::numeric_limits<long double>::digits == 64,
              "long double must be the x87 extended format");

namespace uUtil {

namespace {

// Stores sign, 15-bit exponent field and 64-bit significand, little-endian as in memory.
long double extendedFromBits(bool negative, uint16_t exponentField, uint64_t significand)
{
    unsigned char bytes[sizeof(long double)] = {};
    std::memcpy(bytes, &significand, 8);
    const uint16_t top = uint16_t((negative ? 0x8000 : 0) | exponentField);
    std::memcpy(bytes + 8, &top, 2);
    long double v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
}

// Saturates a decimal exponent far outside the extended range; the value is then 0 or infinite
// either way, and the arithmetic below cannot overflow.
constexpr int64_t ExponentLimit = 100000000;

// A cursor over the text of a number.
class NumberText
{
public:
    explicit NumberText(const QString& t) : m_t(t) {}

    bool atEnd() const { return m_i == m_t.size(); }
    void skipBlanks()
    {
        while (at(u' '))
            ++m_i;
    }
    // Takes a sign where one stands; true for a minus.
    bool takeSign()
    {
        if (!at(u'-') && !at(u'+')) return false;
        return m_t[m_i++] == u'-';
    }
    // Takes the integer digits, then a point and the fraction digits, into mantissa (leading zeros
    // carry no value); each fraction digit moves exponent one down.
    void takeMantissa(std::string& mantissa, int64_t& exponent)
    {
        takeDigits(mantissa);
        if (!at(u'.')) return;
        ++m_i;
        const qsizetype start = m_i;
        takeDigits(mantissa);
        exponent = std::max<int64_t>(exponent - (m_i - start), -ExponentLimit);
    }
    // Takes an exponent (a letter E, a sign, digits) where one stands and adds it to exponent;
    // false for a letter E without digits.
    bool takeExponent(int64_t& exponent)
    {
        if (!at(u'E') && !at(u'e')) return true;
        ++m_i;
        const bool negative = takeSign();
        if (!atDigit()) return false;
        int64_t e = 0;
        for (; atDigit(); ++m_i)
            e = std::min(e * 10 + (m_t[m_i].unicode() - '0'), ExponentLimit);
        exponent += negative ? -e : e;
        return true;
    }

private:
    bool at(char16_t c) const { return m_i < m_t.size() && m_t[m_i] == QChar(c); }
    bool atDigit() const { return m_i < m_t.size() && m_t[m_i] >= u'0' && m_t[m_i] <= u'9'; }
    void takeDigits(std::string& mantissa)
    {
        for (; atDigit(); ++m_i) {
            const char c = char(m_t[m_i].unicode());
            if (c != '0' || !mantissa.empty()) mantissa.push_back(c);
        }
    }

    const QString& m_t;
    qsizetype m_i = 0;
};

// mantissa * 10^exponent, correctly rounded; 0 or infinite at the ends of the range.
long double scaled(std::string mantissa, int64_t exponent)
{
    if (mantissa.empty()) return 0;
    exponent = std::clamp<int64_t>(exponent, -ExponentLimit, ExponentLimit);
    mantissa += 'E';
    mantissa += std::to_string(exponent);
    return std::strtold(mantissa.c_str(), nullptr);
}

// Reads the number grammar over an upper-cased, trimmed copy whose commas are points. Digits are
// collected into a plain ASCII mantissa and the exponent adjusted for the fraction, so the text
// handed to strtold carries no decimal point and reads the same in every C locale.
bool readDecimal(const QString& t, long double& value)
{
    NumberText text(t);
    text.skipBlanks();
    const bool negative = text.takeSign();
    if (text.atEnd()) return false;
    std::string mantissa;
    int64_t exponent = 0;
    text.takeMantissa(mantissa, exponent);
    if (!text.takeExponent(exponent) || !text.atEnd()) return false;
    const long double v = scaled(std::move(mantissa), exponent);
    value = negative ? -v : v;
    return true;
}

// The first 18 significant decimal digits of a finite magnitude, the 18th rounded to nearest,
// and the decimal exponent: magnitude = 0.d1d2...d18 * 10^pointPos. Zero gives eighteen zeros.
struct Expansion
{
    char digits[18];
    int pointPos;
};

Expansion expand(long double magnitude)
{
    Expansion x{};
    if (magnitude == 0) {
        std::memset(x.digits, '0', 18);
        x.pointPos = 1;
        return x;
    }
    // glibc prints the exact binary value rounded to the requested digits. The decimal sign may be
    // the locale's, so only the ASCII digits and the exponent after 'e' are taken.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17Le", magnitude);
    int k = 0;
    const char* s = buf;
    for (; *s && *s != 'e'; ++s)
        if (*s >= '0' && *s <= '9' && k < 18) x.digits[k++] = *s;
    x.pointPos = (*s == 'e' ? std::atoi(s + 1) : 0) + 1;
    return x;
}

// Adds one at digit position last (0-based) and returns true when the carry left the first digit,
// in which case the digits now read 1000...
bool roundUpAt(char* digits, int last)
{
    for (int k = last; k >= 0; --k) {
        if (digits[k] != '9') {
            ++digits[k];
            return false;
        }
        digits[k] = '0';
    }
    digits[0] = '1';
    return true;
}

QString exponentForm(bool negative, long double magnitude)
{
    Expansion x = expand(magnitude);
    char d[18];
    std::memcpy(d, x.digits, 18);
    int exp10 = magnitude == 0 ? 0 : x.pointPos - 1;
    if (d[2] >= '5' && roundUpAt(d, 1)) {
        d[1] = '0';
        ++exp10;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%c%c.%cE%c%04d", negative ? '-' : ' ', d[0], d[1], exp10 < 0 ? '-' : '+',
                  std::abs(exp10));
    return QString::fromLatin1(buf);
}

} // namespace

bool TryTextToFloat(const QString& text, long double& value)
{
    QString t = text;
    for (QChar& c : t)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - 'a' + 'A');
    qsizetype begin = 0;
    qsizetype end = t.size();
    while (begin < end && t[begin].unicode() <= 0x20)
        ++begin;
    while (end > begin && t[end - 1].unicode() <= 0x20)
        --end;
    t = t.mid(begin, end - begin);

    if (t == QLatin1String("NAN")) {
        value = extendedFromBits(true, 0x7FFF, 0xC000000000000000ull);
        return true;
    }
    if (t == QLatin1String("INF")) {
        value = extendedFromBits(false, 0x7FFF, 0x8000000000000000ull);
        return true;
    }
    if (t == QLatin1String("-INF")) {
        value = extendedFromBits(true, 0x7FFF, 0x8000000000000000ull);
        return true;
    }
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    return readDecimal(t, value);
}

long double TextToFloat(const QString& text)
{
    long double v = 0;
    if (!TryTextToFloat(text, v))
        throw EConvertError(QStringLiteral("'") + text +
                            QStringLiteral("' is not a valid floating point value"));
    return v;
}

QString FloatToFixed(int32_t digits, long double value)
{
    if (std::isnan(value)) return QStringLiteral("Nan");
    if (std::isinf(value)) return value > 0 ? QStringLiteral("+Inf") : QStringLiteral("-Inf");

    const bool negative = value < 0; // negative zero is not below zero and gets no sign
    const long double magnitude = std::fabs(value);
    // 2^119 - 13 * 2^55 and 2^-116: beyond them the fixed form would need too many digits.
    const long double upper = std::ldexp(1.0L, 119) - 13.0L * std::ldexp(1.0L, 55);
    const long double lower = std::ldexp(1.0L, -116);
    if (digits < 0 || magnitude > upper || (magnitude != 0 && magnitude < lower))
        return exponentForm(negative, magnitude);
    digits = std::min(digits, 216);

    Expansion x = expand(magnitude);
    int pointPos = x.pointPos;
    // Index of the first digit not shown; the next digit alone decides the rounding, and only
    // when it is one of the 18.
    const int next = pointPos + digits;
    int kept = 18;
    if (next >= 0 && next < 18) {
        kept = next;
        if (x.digits[next] >= '5') {
            if (next == 0 || roundUpAt(x.digits, next - 1)) {
                x.digits[0] = '1';
                kept = std::max(next, 1);
                ++pointPos;
            }
        }
    }
    // Digit at decimal position p (0 = first digit of the expansion), zero outside what is kept.
    auto digitAt = [&](int p) { return p >= 0 && p < kept ? x.digits[p] : '0'; };

    QString out;
    out.reserve(std::max(pointPos, 1) + digits + 2);
    if (negative) out += QLatin1Char('-');
    if (pointPos <= 0) out += QLatin1Char('0');
    for (int p = 0; p < pointPos; ++p)
        out += QLatin1Char(digitAt(p));
    if (digits > 0) {
        out += QLatin1Char('.');
        for (int p = pointPos; p < pointPos + digits; ++p)
            out += QLatin1Char(digitAt(p));
    }
    return out;
}

} // namespace uUtil
