#pragma once
// What the picture decoders share: opening a picture file safely and the pixel limit's check and
// text. Internal to the decoders. Thread-safe.

#include <QString>

#include <cstdint>

namespace platform {

// Opens path for reading as a regular file (a FIFO or device never blocks the open). Returns the
// descriptor, or -1 with err set.
int openRegularFile(const QString& path, int& err);
// True when a picture of width x height is empty or above maxImagePixels.
bool tooManyPixels(uint64_t width, uint64_t height);
// The error text for such a picture.
QString tooLargeText(uint64_t width, uint64_t height);

} // namespace platform
