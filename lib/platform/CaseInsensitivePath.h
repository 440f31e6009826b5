#pragma once
// Finding files by names whose ASCII letters may differ in case from the names on disk, as a file
// system that ignores case would. Thread-safe; reads folders, changes nothing.

#include <QString>

namespace platform {

// The path on disk that path names when ASCII letters (A-Z, a-z) are matched without regard to
// case. Each component, left to right, is kept when an entry of that exact name exists; otherwise
// it becomes the first entry of its folder, in byte order of the names, that equals it ignoring
// ASCII case (other characters must match exactly). "." and ".." are kept. From the first
// component that matches nothing (or whose folder cannot be read) on, the rest is kept as written,
// so the result then names nothing. A relative path stays relative to the working folder.
QString resolvePathIgnoringCase(const QString& path);

} // namespace platform
