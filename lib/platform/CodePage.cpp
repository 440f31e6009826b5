/*
 * Converts between Windows-1251 bytes and UTF-16 through one table for the bytes from 0x80 up;
 * lower bytes equal their code units. Decoding indexes that table directly. Encoding computes
 * ASCII and U+0410 to U+044F by arithmetic and looks up the rest in a sorted copy of the table, so
 * a changed entry carries over to the lookup but not to the computed range.
 */
#include "platform/CodePage.h"

#include <algorithm>
#include <array>

namespace platform {
namespace {

// Windows-1251, bytes 0x80 to 0xFF.
constexpr char16_t kHigh[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, 0x0410,
    0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D,
    0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A,
    0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444,
    0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

// Sorted (unicode, byte) pairs of the high half, for encoding.
struct Back
{
    std::array<std::pair<char16_t, unsigned char>, 128> pairs{};
    Back()
    {
        for (int i = 0; i < 128; ++i)
            pairs[i] = {kHigh[i], static_cast<unsigned char>(0x80 + i)};
        std::sort(pairs.begin(), pairs.end());
    }
    // Returns the byte, or -1 when no entry has u. The key's byte 0 sorts below every stored byte
    // (0x80 and up), so lower_bound cannot step past the entry for u.
    int find(char16_t u) const
    {
        auto it = std::lower_bound(pairs.begin(), pairs.end(), std::pair<char16_t, unsigned char>{u, 0});
        return (it != pairs.end() && it->first == u) ? it->second : -1;
    }
};

const Back& back()
{
    // C++ runs this initialisation once even when several threads arrive together; afterwards the
    // pairs are only read.
    static const Back b;
    return b;
}

} // namespace

char16_t ansiToUnicode(unsigned char byte)
{
    return byte < 0x80 ? char16_t(byte) : kHigh[byte - 0x80];
}

QString fromAnsi(QByteArrayView bytes)
{
    QString s(bytes.size(), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(s.data());
    for (qsizetype i = 0; i < bytes.size(); ++i)
        out[i] = ansiToUnicode(static_cast<unsigned char>(bytes[i]));
    return s;
}

QByteArray toAnsi(QStringView text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u < 0x80) {
            out.append(char(u));
        } else if (u >= 0x0410 && u <= 0x044F) {
            // The table holds this range in order from byte 0xC0, so U+0416 gives 0xC0 + 6 = 0xC6.
            // U+0401 lies outside it and gets 0xA8 from the lookup.
            out.append(char(0xC0 + (u - 0x0410)));
        } else if (QChar::isHighSurrogate(u) && i + 1 < text.size() &&
                   QChar::isLowSurrogate(text[i + 1].unicode())) {
            out.append('?');
            // Steps over the low half, so the pair yields one '?'. An unpaired surrogate goes to
            // the lookup, which finds nothing.
            ++i;
        } else {
            const int b = back().find(u);
            out.append(b >= 0 ? char(b) : '?');
        }
    }
    return out;
}

} // namespace platform
