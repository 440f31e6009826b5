#include "platform/ImageDecoders.h"
#include "platform/ImageFiles.h"

#include "platform/FileSystem.h"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace platform {
namespace {

// ---- BMP -----------------------------------------------------------------------------------
//
// Qt's reader decodes bitmaps, with three gaps closed here:
//  - Its run-length decoders leave every pixel that no run sets as whatever the memory held, and
//    stop quietly where the data ends. RLE8 and RLE4 bitmaps are therefore decoded below.
//  - It fills rows missing at the end of uncompressed data with whatever the memory held, so the
//    file must hold every row the header promises before Qt reads it.
//  - Its allocation limit (128 MB by default) refuses 24- and 32-bit bitmaps from about 33.5
//    megapixels on. It is raised to what maxImagePixels needs; our own pixel check runs first, so
//    no header gets past both.
//
// The layout, as Qt reads it (little-endian): the file header of 14 bytes ("BM", file size,
// reserved, offset of the pixels at 10), then the info header, whose first field (at 14) is its
// own size. Sizes 40, 64, 108 and 124 are the Windows layouts: 32-bit width and height (negative
// for rows stored top down), 16-bit planes and bits per pixel (at 28), compression (at 30) and
// colours used (at 46). Any other size is read as the OS/2 core header: 16-bit width, height,
// planes, bits per pixel (at 24), no compression. Three 32-bit colour masks follow an info header
// of less than 108 bytes for 16- and 32-bit bit-field bitmaps; the palette follows a bitmap of 8
// bits or fewer (3 bytes an entry after a 12-byte header, else 4). The pixels start at the
// header's offset, or right after the palette when the offset points before its end.

constexpr uint32_t bmpRle8 = 1;
constexpr uint32_t bmpRle4 = 2;
constexpr uint32_t bmpBitfields = 3;
constexpr qint64 bmpFileHeaderSize = 14;

uint32_t le16(const uchar* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}

uint32_t le32(const uchar* p)
{
    return le16(p) | le16(p + 2) << 16;
}

// What we need of a bitmap's headers besides its size, which Qt's reader gives.
struct BmpLayout
{
    uint32_t infoSize = 0;
    uint32_t bitCount = 0;
    uint32_t compression = 0;
    uint32_t paletteColors = 0; // entries in the palette: the colours used, else 2^bitCount
    int paletteEntrySize = 4;
    qint64 paletteStart = 0;
    qint64 pixelStart = 0; // where the pixel data starts
};

// Reads the headers; false when the file is too short to hold them, or its palette is larger than
// 256 colours (which Qt refuses too).
bool readBmpLayout(QIODevice& file, BmpLayout& layout)
{
    uchar header[50] = {};
    const qint64 got = file.seek(0) ? file.read(reinterpret_cast<char*>(header), sizeof header) : -1;
    if (got < 18) return false;
    layout.infoSize = le32(header + 14);
    const bool windows =
        layout.infoSize == 40 || layout.infoSize == 64 || layout.infoSize == 108 || layout.infoSize == 124;
    if (got < (windows ? 50 : 26)) return false;
    layout.bitCount = windows ? le16(header + 28) : le16(header + 24);
    layout.compression = windows ? le32(header + 30) : 0;
    const uint32_t colorsUsed = windows ? le32(header + 46) : 0;
    layout.paletteColors = layout.bitCount > 8 ? 0 : colorsUsed ? colorsUsed : 1u << layout.bitCount;
    if (layout.paletteColors > 256) return false;
    layout.paletteEntrySize = layout.infoSize == 12 ? 3 : 4;
    layout.paletteStart = bmpFileHeaderSize + qint64(layout.infoSize);
    const bool masks = layout.infoSize < 108 && layout.compression == bmpBitfields &&
                       (layout.bitCount == 16 || layout.bitCount == 32);
    const qint64 afterPalette =
        layout.paletteStart + (masks ? 12 : 0) + qint64(layout.paletteColors) * layout.paletteEntrySize;
    layout.pixelStart = std::max<qint64>(le32(header + 10), afterPalette);
    return true;
}

// True when the file holds every row of uncompressed pixel data that the header promises.
bool uncompressedPixelsPresent(const QIODevice& file, const BmpLayout& layout, const QSize& size)
{
    const uint64_t stride = (uint64_t(size.width()) * layout.bitCount + 31) / 32 * 4;
    return uint64_t(layout.pixelStart) + stride * uint64_t(size.height()) <= uint64_t(file.size());
}

// Bytes of a file, read in blocks.
class ByteReader
{
public:
    explicit ByteReader(QIODevice& file) : m_file(file), m_buffer(64 * 1024) {}
    // The next byte; false at the end of the file.
    bool next(uchar& byte)
    {
        if (m_pos == m_end) {
            m_end = std::max<qint64>(m_file.read(m_buffer.data(), qint64(m_buffer.size())), 0);
            m_pos = 0;
            if (m_end == 0) return false;
        }
        byte = uchar(m_buffer[size_t(m_pos++)]);
        return true;
    }

private:
    QIODevice& m_file;
    std::vector<char> m_buffer;
    qint64 m_pos = 0;
    qint64 m_end = 0;
};

// Reads a run of n pixels that follow as they are, one a byte (RLE8) or two a byte, high half first
// (RLE4), padded to an even number of bytes; put takes each pixel. False when the data ends first.
template <typename Put> bool readLiteralRun(ByteReader& in, int bits, uchar n, Put&& put)
{
    const int bytes = bits == 8 ? n : (n + 1) / 2;
    uchar byte = 0;
    for (int i = 0; i < bytes; ++i) {
        if (!in.next(byte)) return false;
        if (bits == 8) {
            put(byte);
        } else {
            put(byte >> 4);
            if (2 * i + 1 < n) put(byte & 0x0F);
        }
    }
    return bytes % 2 == 0 || in.next(byte);
}

// Decodes RLE8 (bits 8) or RLE4 (bits 4) data into image, which is filled with index 0 already.
// The data is a series of byte pairs, rows from the bottom (from the top when topDown):
//   n > 0, c     n pixels: c (RLE8), or the two halves of c in turn, high first (RLE4);
//   0, 0         end of the row: on to the start of the next one;
//   0, 1         end of the bitmap;
//   0, 2, dx, dy move dx pixels right and dy rows on;
//   0, n >= 3    n pixels follow as they are, one a byte (RLE8) or two a byte (RLE4), padded to an
//                even number of bytes.
// Pixels past the right edge are dropped; a move or row end past the last row ends the bitmap.
// Returns false when the data ends before the end of the bitmap (the picture is cut off).
bool decodeBmpRle(ByteReader& in, QImage& image, int bits, bool topDown)
{
    const int width = image.width();
    const int height = image.height();
    int x = 0;
    int y = 0;
    uchar* row = image.scanLine(topDown ? 0 : height - 1);
    auto put = [&](uchar index) {
        if (x < width) row[x++] = index;
    };
    auto moveTo = [&](int64_t newX, int64_t newY) {
        if (newY >= height) return false;
        x = int(std::min<int64_t>(newX, width));
        y = int(newY);
        row = image.scanLine(topDown ? y : height - 1 - y);
        return true;
    };
    uchar count = 0;
    uchar value = 0;
    while (in.next(count) && in.next(value)) {
        if (count > 0) {
            // A run past the right edge writes nothing more, so the row's x need not grow past it.
            for (int i = 0; i < count && x < width; ++i)
                put(bits == 8 ? value : (i % 2 == 0 ? value >> 4 : value & 0x0F));
            continue;
        }
        switch (value) {
        case 0:
            if (!moveTo(0, int64_t(y) + 1)) return true;
            break;
        case 1:
            return true;
        case 2: {
            uchar dx = 0;
            uchar dy = 0;
            if (!in.next(dx) || !in.next(dy)) return false;
            if (!moveTo(int64_t(x) + dx, int64_t(y) + dy)) return true;
            break;
        }
        default:
            if (!readLiteralRun(in, bits, value, put)) return false;
            break;
        }
    }
    return false;
}

// Decodes an RLE8 or RLE4 bitmap of the given size; a null image when the data is cut off.
QImage decodeBmpRleFile(QIODevice& file, const BmpLayout& layout, const QSize& size, bool topDown,
                        QString& error)
{
    QImage image(size, QImage::Format_Indexed8);
    if (image.isNull()) {
        error = QStringLiteral("Cannot hold the decoded picture");
        return {};
    }
    image.fill(0);
    // A place past the end is no place in the file (a buffer, unlike a file, refuses to seek there).
    auto seekTo = [&](qint64 pos) { return pos <= file.size() && file.seek(pos); };
    // Every index the data can hold gets a colour: the palette's, then opaque black.
    QList<QRgb> colors(1 << layout.bitCount, qRgb(0, 0, 0));
    uchar entry[4];
    if (!seekTo(layout.paletteStart)) {
        error = QStringLiteral("Bitmap pixel data is truncated");
        return {};
    }
    for (uint32_t i = 0; i < layout.paletteColors; ++i) {
        if (file.read(reinterpret_cast<char*>(entry), layout.paletteEntrySize) != layout.paletteEntrySize) {
            error = QStringLiteral("Bitmap pixel data is truncated");
            return {};
        }
        if (i < uint32_t(colors.size())) colors[qsizetype(i)] = qRgb(entry[2], entry[1], entry[0]);
    }
    image.setColorTable(colors);
    ByteReader in(file);
    if (!seekTo(layout.pixelStart) || !decodeBmpRle(in, image, int(layout.bitCount), topDown)) {
        error = QStringLiteral("Bitmap pixel data is truncated");
        return {};
    }
    return image;
}

// Lets Qt's readers allocate as much as the largest picture we accept takes: 4 bytes a pixel, the
// most any format Qt reads a bitmap into needs (rows of 1- and 8-bit pictures are padded to 4
// bytes, so a 1-pixel-wide picture takes 4 bytes a row too). The limit is process-wide; it is only
// ever raised, once, before the first bitmap is read.
void raiseQtAllocationLimit()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const int neededMb = int((maxImagePixels * 4 + (1 << 20) - 1) >> 20);
        const int current = QImageReader::allocationLimit();
        if (current != 0 && current < neededMb) QImageReader::setAllocationLimit(neededMb);
    });
}

} // namespace

DecodedImage decodeBmpFile(const QString& path)
{
    DecodedImage result;
    const std::shared_ptr<const FileView> view = openPictureFile(path, result.osError);
    if (!view) return result;
    // The view's bytes as a device, for Qt's reader and ours; not copied.
    const QByteArray bytes = QByteArray::fromRawData(view->data(), qsizetype(view->size()));
    QBuffer file;
    file.setData(bytes);
    if (!file.open(QIODevice::ReadOnly)) {
        result.osError = EIO;
        return result;
    }
    QImageReader reader(&file, "bmp");
    reader.setAutoDetectImageFormat(false);
    // The height is negative for rows stored top down; Qt's reader turns those the right way up.
    const QSize stored = reader.size();
    if (stored.width() < 0 || stored.height() == INT_MIN) {
        result.error = QStringLiteral("Not a bitmap: ") + reader.errorString();
        return result;
    }
    const bool topDown = stored.height() < 0;
    const QSize size(stored.width(), std::abs(stored.height()));
    if (tooManyPixels(uint64_t(size.width()), uint64_t(size.height()))) {
        result.error = tooLargeText(size.width(), size.height());
        return result;
    }
    // What the reader does not tell: compression, bits per pixel and where the pixels start.
    const qint64 readerPos = file.pos();
    BmpLayout layout;
    if (!readBmpLayout(file, layout) || !file.seek(readerPos)) {
        result.error = QStringLiteral("Not a bitmap: unreadable header");
        return result;
    }
    const bool rle = (layout.compression == bmpRle8 && layout.bitCount == 8) ||
                     (layout.compression == bmpRle4 && layout.bitCount == 4);
    if (rle) {
        result.image = decodeBmpRleFile(file, layout, size, topDown, result.error);
        return result;
    }
    if (!uncompressedPixelsPresent(file, layout, size)) {
        result.error = QStringLiteral("Bitmap pixel data is truncated");
        return result;
    }
    raiseQtAllocationLimit();
    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        result.error = QStringLiteral("Not a bitmap: ") + reader.errorString();
        return result;
    }
    result.image = std::move(image);
    return result;
}

} // namespace platform
