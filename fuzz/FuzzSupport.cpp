/*
 * Puts a fuzz input on disk in the shared work folder, aborting when that fails, and turns
 * arbitrary bytes into readable report text.
 */
#include "FuzzSupport.h"

#include <QFile>

namespace fuzz {

QString writeInput(const QString& name, const char* data, size_t size)
{
    const QString path = workDir().filePath(name);
    QFile f(path);
    FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate), "cannot write %s", qPrintable(path));
    FUZZ_CHECK(f.write(data, qint64(size)) == qint64(size), "short write to %s", qPrintable(path));
    return path;
}

void removeFile(const QString& name)
{
    QFile::remove(workDir().filePath(name));
}

QByteArray printable(const QByteArray& b, int limit)
{
    QByteArray out;
    for (int i = 0; i < b.size() && i < limit; ++i) {
        const unsigned char c = static_cast<unsigned char>(b[i]);
        // A backslash is escaped too, so a literal \x41 in the data cannot be mistaken for an
        // escaped byte; byte 10 becomes \x0a.
        if (c >= 32 && c < 127 && c != '\\')
            out += char(c);
        else
            out += "\\x" + QByteArray::number(c, 16).rightJustified(2, '0');
    }
    if (b.size() > limit) out += "...";
    return out;
}

} // namespace fuzz
