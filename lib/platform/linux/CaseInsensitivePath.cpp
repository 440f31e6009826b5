/*
 * Finds the on-disk spelling of a path whose ASCII letter case may be wrong. The path is walked
 * part by part: one that exists as written is kept, otherwise its folder is listed for a name that
 * differs only in ASCII case. Once a part has no match, the rest is appended as given, without
 * further lookups.
 */
#include "platform/CaseInsensitivePath.h"

#include "platform/FileSystem.h"

#include <QFile>

#include <algorithm>
#include <vector>

namespace platform {
namespace {

char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c;
}

bool equalIgnoringAsciiCase(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
}

bool entryExists(const QByteArray& path)
{
    return fileSystem().status(QFile::decodeName(path), false).kind != EntryStatus::Missing;
}

// The first name in folder, in byte order, equal to name ignoring ASCII case; empty when none.
QByteArray findIgnoringCase(const QByteArray& folder, const QByteArray& name)
{
    std::vector<QByteArray> matches;
    for (const QByteArray& candidate :
         fileSystem().entryNames(QFile::decodeName(folder.isEmpty() ? "." : folder)))
        if (equalIgnoringAsciiCase(candidate, name)) matches.push_back(candidate);
    if (matches.empty()) return {};
    // With both "README" and "Readme" present, "readme" gives "README", whatever order the folder
    // is listed in.
    return *std::min_element(matches.begin(), matches.end());
}

} // namespace

QString resolvePathIgnoringCase(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    const QList<QByteArray> parts = native.split('/');
    QByteArray resolved = native.startsWith('/') ? QByteArray("/") : QByteArray();
    bool matching = true;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QByteArray& part = parts[i];
        if (part.isEmpty()) continue;
        // Taken before the slash is added; empty for the first part of a relative path, which
        // findIgnoringCase lists as ".".
        const QByteArray folder = resolved;
        if (!resolved.isEmpty() && !resolved.endsWith('/')) resolved += '/';
        if (matching && part != "." && part != ".." && !entryExists(resolved + part)) {
            const QByteArray found = findIgnoringCase(folder, part);
            if (found.isEmpty()) {
                matching = false;
                resolved += part;
            } else {
                resolved += found;
            }
        } else {
            resolved += part;
        }
    }
    // The empty part that split yields after a final slash was skipped above, so "a/b/" regains
    // its slash here.
    if (native.endsWith('/') && !resolved.endsWith('/')) resolved += '/';
    return QFile::decodeName(resolved);
}

} // namespace platform
