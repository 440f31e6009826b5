// The number reader and writer on arbitrary texts. What must hold: no crash and no sanitizer
// report; TryTextToFloat accepts exactly the texts of the number grammar (the three special words
// aside), giving the special bit patterns for them and the decimal's value otherwise; TextToFloat
// agrees with it and fails with the fixed message; FloatToFixed of every value read is a fixed-point
// text of the asked decimals (or the ten-character exponent form, or a special word) that reads back
// to the value within its rounding.

#include "Exceptions.h"
#include "FuzzSupport.h"
#include "uUtil.h"

#include <QRegularExpression>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

struct Bits
{
    uint64_t significand;
    uint16_t signExponent;
};

Bits bitsOf(long double v)
{
    Bits b{};
    std::memcpy(&b.significand, &v, 8);
    std::memcpy(&b.signExponent, reinterpret_cast<const char*>(&v) + 8, 2);
    return b;
}

bool sameBits(long double x, long double y)
{
    const Bits a = bitsOf(x), b = bitsOf(y);
    return a.significand == b.significand && a.signExponent == b.signExponent;
}

// The reader's text after its normalisation: ASCII upper case, control characters and blanks cut
// at both ends.
QString normalised(const QString& text)
{
    QString t = text;
    for (QChar& c : t)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - 32);
    qsizetype b = 0, e = t.size();
    while (b < e && t[b].unicode() <= 32)
        ++b;
    while (e > b && t[e - 1].unicode() <= 32)
        --e;
    return t.mid(b, e - b);
}

// The grammar after normalisation and commas made points.
const QRegularExpression& numberGrammar()
{
    static const QRegularExpression re(
        QStringLiteral("\\A[+-]?(?=.)[0-9]*(\\.[0-9]*)?([eE][+-]?[0-9]+)?\\z"));
    return re;
}

// Roughly the decimal exponent of a grammar text, to tell values near or past the extended range
// (where reading may fail or give infinity) from the rest.
long long decimalMagnitude(const QString& t)
{
    const qsizetype e = t.indexOf(QLatin1Char('E'));
    const QString mantissa = e < 0 ? t : t.left(e);
    long long exp = 0;
    if (e >= 0) {
        const QString digits = t.mid(e + 1);
        bool neg = digits.startsWith(QLatin1Char('-'));
        long long v = 0;
        for (QChar c : digits)
            if (c.isDigit() && v < 100000000) v = v * 10 + c.digitValue();
        exp = neg ? -v : v;
    }
    // Position of the first non-zero digit relative to the point.
    const qsizetype point = mantissa.indexOf(QLatin1Char('.'));
    const qsizetype intEnd = point < 0 ? mantissa.size() : point;
    for (qsizetype i = 0; i < mantissa.size(); ++i) {
        const QChar c = mantissa[i];
        if (c.isDigit() && c != QLatin1Char('0')) return exp + (i < intEnd ? intEnd - i : -(i - intEnd) + 1);
    }
    return 0; // zero
}

void checkFixed(long double value, int32_t digits)
{
    const QString text = uUtil::FloatToFixed(digits, value);
    if (std::isnan(value)) {
        FUZZ_CHECK(text == QLatin1String("Nan"), "NaN gave '%s'", qPrintable(text));
        return;
    }
    if (std::isinf(value)) {
        FUZZ_CHECK(text == QLatin1String(value > 0 ? "+Inf" : "-Inf"), "infinity gave '%s'",
                   qPrintable(text));
        return;
    }
    const long double mag = std::fabs(value);
    const bool exponentForm = digits < 0 || mag > std::ldexp(1.0L, 119) - 13 * std::ldexp(1.0L, 55) ||
                              (mag != 0 && mag < std::ldexp(1.0L, -116));
    long double back = 0;
    if (exponentForm) {
        static const QRegularExpression form(QStringLiteral("\\A[ -][0-9]\\.[0-9]E[+-][0-9]{4}\\z"));
        FUZZ_CHECK(form.match(text).hasMatch(), "exponent form '%s' (digits %d)", qPrintable(text), digits);
        FUZZ_CHECK((text[0] == QLatin1Char('-')) == (value < 0), "sign of '%s'", qPrintable(text));
        FUZZ_CHECK(uUtil::TryTextToFloat(text, back), "'%s' does not read back", qPrintable(text));
        // Two significant digits: within 5 % of the value.
        FUZZ_CHECK(std::fabs(back - value) <= mag * 0.051L, "'%s' is far from %Lg", qPrintable(text), value);
        return;
    }
    const int shown = digits > 216 ? 216 : digits;
    const QString pattern = shown == 0 ? QStringLiteral("\\A-?[0-9]+\\z")
                                       : QStringLiteral("\\A-?[0-9]+\\.[0-9]{%1}\\z").arg(shown);
    FUZZ_CHECK(QRegularExpression(pattern).match(text).hasMatch(), "fixed form '%s' for %d decimals",
               qPrintable(text), digits);
    FUZZ_CHECK(!text.startsWith(QLatin1String("-")) || value < 0, "'%s' has a sign its value lacks",
               qPrintable(text));
    FUZZ_CHECK(!(value < 0) || text.startsWith(QLatin1String("-")), "'%s' lost the sign", qPrintable(text));
    FUZZ_CHECK(uUtil::TryTextToFloat(text, back), "'%s' does not read back", qPrintable(text));
    // Rounded at the last decimal, and only 18 significant digits kept.
    const long double step = shown < 4900 ? std::pow(10.0L, -shown) : 0;
    const long double allowed = step * 0.5L + mag * 1e-17L + std::ldexp(1.0L, -16000);
    FUZZ_CHECK(std::fabs(back - value) <= allowed * 1.0000001L, "'%s' (%d decimals) is %Lg away from %.21Lg",
               qPrintable(text), digits, std::fabs(back - value), value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 4096) return 0;
    // Byte 0 picks the decimals to write with and how the rest becomes a text: one code unit per
    // byte (dense in ASCII) or per two bytes (any UTF-16).
    const int32_t choices[] = {0, 1, 3, 2, 18, 19, 40, 216, 1000, -1, INT32_MIN, INT32_MAX};
    const int32_t digits = choices[(data[0] >> 1) % (sizeof choices / sizeof choices[0])];
    QString text;
    if (data[0] & 1) {
        for (size_t i = 1; i + 1 < size; i += 2)
            text += QChar(char16_t(data[i] | data[i + 1] << 8));
    } else {
        text = QString::fromLatin1(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    }

    long double value = 0;
    const bool ok = uUtil::TryTextToFloat(text, value);
    try {
        const long double v = uUtil::TextToFloat(text);
        FUZZ_CHECK(ok, "TextToFloat read '%s', TryTextToFloat did not", qPrintable(text));
        FUZZ_CHECK(sameBits(v, value) || (std::isnan(v) && std::isnan(value)), "the two readers differ");
    } catch (const EConvertError& e) {
        FUZZ_CHECK(!ok, "TextToFloat failed where TryTextToFloat read");
        FUZZ_CHECK(e.Message() == QStringLiteral("'%1' is not a valid floating point value").arg(text),
                   "message '%s'", qPrintable(e.Message()));
    }

    const QString t = normalised(text);
    if (t == QLatin1String("NAN") || t == QLatin1String("INF") || t == QLatin1String("-INF")) {
        FUZZ_CHECK(ok, "special word '%s' not read", qPrintable(t));
        const Bits b = bitsOf(value);
        const uint16_t se = t == QLatin1String("INF") ? 0x7FFF : 0xFFFF;
        const uint64_t sig = t == QLatin1String("NAN") ? 0xC000000000000000ull : 0x8000000000000000ull;
        FUZZ_CHECK(b.significand == sig && b.signExponent == se, "special word '%s' has the wrong bits",
                   qPrintable(t));
    } else {
        QString dotted = t;
        dotted.replace(QLatin1Char(','), QLatin1Char('.'));
        const bool grammar = numberGrammar().match(dotted).hasMatch();
        // Near or past the ends of the extended range the reader may fail or give infinity.
        const long long mag = grammar ? decimalMagnitude(dotted) : 0;
        const bool rangeEdge = mag > 4900 || mag < -4900;
        if (!rangeEdge)
            FUZZ_CHECK(ok == grammar, "'%s' read %s, but the grammar says %s", qPrintable(text),
                       ok ? "yes" : "no", grammar ? "yes" : "no");
        else
            FUZZ_CHECK(!ok || grammar, "'%s' read outside the grammar", qPrintable(text));
        if (ok && !rangeEdge) {
            // The nearest extended value is what strtold gives (glibc rounds correctly).
            // A mantissa without digits ('.', '-E5') is zero, negative after a minus; strtold would
            // not convert it at all.
            const qsizetype e = dotted.indexOf(QLatin1Char('E'));
            const bool noDigits =
                !(e < 0 ? dotted : dotted.left(e)).contains(QRegularExpression(QStringLiteral("[0-9]")));
            const QByteArray c = dotted.toLatin1();
            const long double want = noDigits ? (dotted.startsWith(QLatin1Char('-')) ? -0.0L : 0.0L)
                                              : std::strtold(c.constData(), nullptr);
            const bool close =
                value == want || std::fabs(value - want) <= std::fabs(want) * std::ldexp(1.0L, -63);
            FUZZ_CHECK(close && std::signbit(value) == std::signbit(want),
                       "'%s' read as %.21Lg, should be %.21Lg", qPrintable(text), value, want);
        }
    }
    if (ok) {
        checkFixed(value, digits);
        checkFixed(value, 0);
        checkFixed(value, 3);
    }
    return 0;
}
