#pragma once
// What the picture decoders share: opening a picture file through the file layer and the pixel
// limit's check and text. Internal to the decoders. Thread-safe.

#include <QString>

#include <cstdint>
#include <memory>

namespace platform {

class FileView;

// The bytes of the picture file at path, read through the file layer like every file the program
// reads (a FIFO or device never blocks the open); null with osError set (errno) when it cannot be
// opened: missing, not a plain file, no rights.
std::shared_ptr<const FileView> openPictureFile(const QString& path, int& osError);
// True when a picture of width x height is empty or above maxImagePixels.
bool tooManyPixels(uint64_t width, uint64_t height);
// The error text for such a picture.
QString tooLargeText(uint64_t width, uint64_t height);

} // namespace platform
