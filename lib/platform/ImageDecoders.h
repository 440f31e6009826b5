#pragma once
// Decoders for picture files: JPEG with libjpeg-turbo, PNG with libpng, bitmaps with Qt's reader.
// Every failure (a file that cannot be opened, is not a regular file, is empty, truncated,
// corrupt, or claims more pixels than maxImagePixels) comes back as a null image with a reason;
// nothing here crashes, exits or blocks on a bad file. The decoders never let the C libraries
// print to the terminal. All functions are thread-safe (each call has its own decoder state).

#include <QImage>
#include <QString>

#include <cstdint>

namespace platform {

// The largest picture accepted, in pixels (100 megapixels, 400 MB as RGBA). A header that claims
// more is refused before any pixel memory is taken.
inline constexpr int64_t maxImagePixels = 100'000'000;

struct DecodedImage
{
    QImage image;    // the picture; null on failure
    int osError = 0; // errno when the file could not be opened or is not a regular file, else 0
    QString error;   // why decoding failed, when image is null and osError is 0
};

// Decodes a JPEG file into Format_RGBX8888. Truncated or corrupt entropy data fails rather than
// giving a partly grey picture; notes about metadata (JFIF revision, ICC) do not.
DecodedImage decodeJpegFile(const QString& path);
// Decodes a PNG file into Format_RGBA8888 (palette, grey and 16-bit channels expanded or cut to
// 8-bit RGBA). A CRC error in a critical chunk or missing image data fails.
DecodedImage decodePngFile(const QString& path);
// Decodes a Windows bitmap file (only that format, whatever the bytes look like), rows stored
// bottom up or top down, into Format_Mono, Format_Indexed8, Format_RGB32 or Format_ARGB32. Pixel
// data shorter than the header says fails; in a run-length encoded (RLE8, RLE4) bitmap, pixels
// that no run sets take the palette's first colour, and data that ends before the end of the
// bitmap fails. The first call raises Qt's process-wide image allocation limit
// (QImageReader::setAllocationLimit) to what maxImagePixels needs, if it is lower; make it before
// other threads read pictures with Qt if that matters to them.
DecodedImage decodeBmpFile(const QString& path);

} // namespace platform
