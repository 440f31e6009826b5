#pragma once
// The system's ANSI code page. The data files come from Cyrillic Windows machines, so on Linux it is
// Windows-1251. The conversion is a fixed table: every byte maps to one UTF-16 code unit and back
// (the unassigned 0x98 maps to U+0098, as Windows does), so raw bytes that were read can be written
// again unchanged. A character the code page lacks is written as '?', never as byte 26 (Ctrl+Z), which
// would end the file for every later reader. All functions are pure and thread-safe.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace platform {

// Decodes bytes of the ANSI code page to UTF-16, one code unit per byte.
QString fromAnsi(QByteArrayView bytes);
// Encodes UTF-16 to the ANSI code page; a character outside it (a surrogate pair counts as one)
// becomes '?'.
QByteArray toAnsi(QStringView text);
// The UTF-16 code unit of one byte.
char16_t ansiToUnicode(unsigned char byte);

} // namespace platform
