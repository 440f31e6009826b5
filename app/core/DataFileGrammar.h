#pragma once
// The grammar both data files share, as the rest of the program needs it: a line ends at a line
// feed, carriage returns at its end are no part of it, byte 26 ends the file, a UTF-8 byte-order mark
// at the very start belongs to no line, and fields are cut at every ';' with no quoting. The store
// reads files by these rules a chunk at a time (store/LineScan.h); everything else that looks into a
// data file (telling its format by its first bytes) uses the helpers here, so both see the same
// lines.

#include <QByteArrayView>
#include <QList>

#include <cstddef>

namespace datafile {

inline constexpr char kSeparator = ';';            // between fields, in both files
inline constexpr char kCtrlZ = 26;                 // ends the file
inline constexpr char kLineEnd[] = "\r\n";         // how the converted file's lines are written
inline constexpr char kUtf8Bom[] = "\xEF\xBB\xBF"; // a UTF-8 file's mark, written before its first line
inline constexpr size_t kUtf8BomLength = 3;

// The lines of the first bytes of a file, as the readers find them (the mark skipped, up to byte
// 26), carriage returns at their ends left out; defined beside the store's scans (store/LineScan.cpp),
// whose rule of lines it follows. whole: bytes is the whole file; else a last line that
// no line feed or byte 26 ends may go on past them, and is left out.
QList<QByteArrayView> linesOf(QByteArrayView bytes, bool whole);
// How many fields a line has: one more than its separators.
inline qsizetype fieldCount(QByteArrayView line)
{
    return line.count(kSeparator) + 1;
}

} // namespace datafile
