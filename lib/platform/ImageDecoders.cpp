#include "platform/ImageDecoders.h"

#include <QFile>
#include <QImageReader>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// libjpeg's headers need size_t and FILE declared first, and jerror.h needs jpeglib.h's settings.
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <png.h>

namespace platform {
namespace {

// Opens path for reading as a regular file. O_NONBLOCK keeps a FIFO or device from blocking the
// open; it is cleared again once the descriptor is known to be a plain file. Returns -1 and sets
// err on failure.
int openRegularFile(const QString& path, int& err)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        err = errno;
        return -1;
    }
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        err = S_ISDIR(st.st_mode) ? EISDIR : EACCES;
        ::close(fd);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// A stdio stream over a regular file, closed on scope exit.
class InputFile
{
public:
    explicit InputFile(const QString& path)
    {
        const int fd = openRegularFile(path, m_err);
        if (fd < 0) return;
        m_file = ::fdopen(fd, "rb");
        if (!m_file) {
            m_err = errno;
            ::close(fd);
        }
    }
    ~InputFile()
    {
        if (m_file) std::fclose(m_file);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    FILE* get() const { return m_file; }
    int error() const { return m_err; }

private:
    FILE* m_file = nullptr;
    int m_err = 0;
};

bool tooManyPixels(uint64_t width, uint64_t height)
{
    return width == 0 || height == 0 || width * height > uint64_t(maxImagePixels);
}

QString tooLargeText(uint64_t width, uint64_t height)
{
    return QStringLiteral("Picture dimensions %1 x %2 are empty or too large").arg(width).arg(height);
}

// ---- JPEG ----------------------------------------------------------------------------------
//
// libjpeg reports errors through error_exit, which must not return. We leave it with longjmp to
// the setjmp in runJpeg. Between that setjmp and any longjmp only trivially destructible locals
// live in runJpeg, and all state that survives a jump sits in the JpegJob the caller owns.

// A progressive file can hold any number of scans, each of which costs a pass over the whole
// coefficient buffer; a file with thousands of tiny scans would keep us busy for minutes.
constexpr int maxJpegScans = 1000;

struct JpegJob
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr errorMgr;
    jpeg_progress_mgr progress;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    FILE* file;
    QImage* image;
};

JpegJob* jobOf(j_common_ptr cinfo)
{
    // cinfo is the first member of JpegJob.
    return reinterpret_cast<JpegJob*>(cinfo);
}

[[noreturn]] void jpegFail(j_common_ptr cinfo)
{
    JpegJob* job = jobOf(cinfo);
    (*cinfo->err->format_message)(cinfo, job->message);
    std::longjmp(job->jump, 1);
}

void jpegMessage(j_common_ptr cinfo, int msgLevel)
{
    if (msgLevel >= 0) return; // trace messages
    switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
#if JPEG_LIB_VERSION >= 70 || defined(C_ARITH_CODING_SUPPORTED) || defined(D_ARITH_CODING_SUPPORTED)
    case JWRN_ARITH_BAD_CODE:
#endif
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION:
        // The decoder would go on with invented data; a picture made of it is not the file's.
        jpegFail(cinfo);
    default:
        return;
    }
}

void jpegProgress(j_common_ptr cinfo)
{
    auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (dinfo->input_scan_number > maxJpegScans) {
        std::snprintf(jobOf(cinfo)->message, JMSG_LENGTH_MAX, "More than %d scans", maxJpegScans);
        std::longjmp(jobOf(cinfo)->jump, 1);
    }
}

// Adobe writes CMYK inverted (0 means full ink); others write it plainly. Converts one row of
// CMYK in place to RGBX.
void cmykRowToRgbx(uchar* row, int width, bool inverted)
{
    for (int x = 0; x < width; ++x) {
        uchar* p = row + 4 * x;
        int c = p[0], m = p[1], y = p[2], k = p[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        p[0] = uchar(c * k / 255);
        p[1] = uchar(m * k / 255);
        p[2] = uchar(y * k / 255);
        p[3] = 255;
    }
}

bool runJpeg(JpegJob* job)
{
    std::memset(&job->cinfo, 0, sizeof job->cinfo);
    job->cinfo.err = jpeg_std_error(&job->errorMgr);
    job->errorMgr.error_exit = jpegFail;
    job->errorMgr.emit_message = jpegMessage;
    job->progress.progress_monitor = jpegProgress;
    if (setjmp(job->jump)) {
        jpeg_destroy_decompress(&job->cinfo);
        return false;
    }
    jpeg_create_decompress(&job->cinfo);
    job->cinfo.progress = &job->progress;
    jpeg_stdio_src(&job->cinfo, job->file);
    jpeg_read_header(&job->cinfo, TRUE);

    if (tooManyPixels(job->cinfo.image_width, job->cinfo.image_height)) {
        std::snprintf(job->message, JMSG_LENGTH_MAX, "Picture dimensions %u x %u are empty or too large",
                      unsigned(job->cinfo.image_width), unsigned(job->cinfo.image_height));
        jpeg_destroy_decompress(&job->cinfo);
        return false;
    }
    const bool cmyk = job->cinfo.jpeg_color_space == JCS_CMYK || job->cinfo.jpeg_color_space == JCS_YCCK;
    job->cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBX;
    jpeg_start_decompress(&job->cinfo);

    *job->image =
        QImage(int(job->cinfo.output_width), int(job->cinfo.output_height), QImage::Format_RGBX8888);
    if (job->image->isNull() || job->cinfo.output_components != 4) {
        std::snprintf(job->message, JMSG_LENGTH_MAX, "Cannot hold the decoded picture");
        jpeg_destroy_decompress(&job->cinfo);
        return false;
    }
    while (job->cinfo.output_scanline < job->cinfo.output_height) {
        JSAMPROW row = job->image->scanLine(int(job->cinfo.output_scanline));
        if (jpeg_read_scanlines(&job->cinfo, &row, 1) != 1)
            jpegFail(reinterpret_cast<j_common_ptr>(&job->cinfo));
        if (cmyk) cmykRowToRgbx(row, int(job->cinfo.output_width), job->cinfo.saw_Adobe_marker);
    }
    jpeg_finish_decompress(&job->cinfo);
    jpeg_destroy_decompress(&job->cinfo);
    return true;
}

// ---- PNG -----------------------------------------------------------------------------------
//
// libpng's error callback leaves with png_longjmp to the setjmp in runPng; the same rule about
// locals holds as for JPEG.

struct PngJob
{
    FILE* file;
    QImage* image;
    char message[256];
};

[[noreturn]] void pngFail(png_structp png, png_const_charp text)
{
    auto* job = static_cast<PngJob*>(png_get_error_ptr(png));
    std::snprintf(job->message, sizeof job->message, "%s", text ? text : "PNG error");
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

bool runPng(PngJob* job)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, job, pngFail, pngWarning);
    if (!png) {
        std::snprintf(job->message, sizeof job->message, "Cannot create the PNG decoder");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::snprintf(job->message, sizeof job->message, "Cannot create the PNG decoder");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, job->file);
    png_read_info(png, info);

    if (tooManyPixels(png_get_image_width(png, info), png_get_image_height(png, info))) {
        std::snprintf(job->message, sizeof job->message, "Picture dimensions %u x %u are empty or too large",
                      unsigned(png_get_image_width(png, info)), unsigned(png_get_image_height(png, info)));
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);

    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    *job->image = QImage(int(width), int(height), QImage::Format_RGBA8888);
    if (job->image->isNull() || png_get_rowbytes(png, info) != size_t(width) * 4) {
        std::snprintf(job->message, sizeof job->message, "Cannot hold the decoded picture");
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y)
            png_read_row(png, job->image->scanLine(int(y)), nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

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
bool readBmpLayout(QFile& file, BmpLayout& layout)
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
bool uncompressedPixelsPresent(const QFile& file, const BmpLayout& layout, const QSize& size)
{
    const uint64_t stride = (uint64_t(size.width()) * layout.bitCount + 31) / 32 * 4;
    return uint64_t(layout.pixelStart) + stride * uint64_t(size.height()) <= uint64_t(file.size());
}

// Bytes of a file, read in blocks.
class ByteReader
{
public:
    explicit ByteReader(QFile& file) : m_file(file), m_buffer(64 * 1024) {}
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
    QFile& m_file;
    std::vector<char> m_buffer;
    qint64 m_pos = 0;
    qint64 m_end = 0;
};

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
        default: {
            const int bytes = bits == 8 ? value : (value + 1) / 2;
            uchar byte = 0;
            for (int i = 0; i < bytes; ++i) {
                if (!in.next(byte)) return false;
                if (bits == 8) {
                    put(byte);
                } else {
                    put(byte >> 4);
                    if (2 * i + 1 < value) put(byte & 0x0F);
                }
            }
            if (bytes % 2 != 0 && !in.next(byte)) return false;
            break;
        }
        }
    }
    return false;
}

// Decodes an RLE8 or RLE4 bitmap of the given size; a null image when the data is cut off.
QImage decodeBmpRleFile(QFile& file, const BmpLayout& layout, const QSize& size, bool topDown, QString& error)
{
    QImage image(size, QImage::Format_Indexed8);
    if (image.isNull()) {
        error = QStringLiteral("Cannot hold the decoded picture");
        return {};
    }
    image.fill(0);
    // Every index the data can hold gets a colour: the palette's, then opaque black.
    QList<QRgb> colors(1 << layout.bitCount, qRgb(0, 0, 0));
    uchar entry[4];
    if (!file.seek(layout.paletteStart)) {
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
    if (!file.seek(layout.pixelStart) || !decodeBmpRle(in, image, int(layout.bitCount), topDown)) {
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

DecodedImage decodeJpegFile(const QString& path)
{
    DecodedImage result;
    InputFile in(path);
    if (!in.get()) {
        result.osError = in.error();
        return result;
    }
    auto job = std::make_unique<JpegJob>();
    job->file = in.get();
    job->image = &result.image;
    job->message[0] = '\0';
    if (!runJpeg(job.get())) {
        result.image = QImage();
        result.error = QString::fromLocal8Bit(job->message);
    }
    return result;
}

DecodedImage decodePngFile(const QString& path)
{
    DecodedImage result;
    InputFile in(path);
    if (!in.get()) {
        result.osError = in.error();
        return result;
    }
    PngJob job{in.get(), &result.image, {}};
    if (!runPng(&job)) {
        result.image = QImage();
        result.error = QString::fromLocal8Bit(job.message);
    }
    return result;
}

DecodedImage decodeBmpFile(const QString& path)
{
    DecodedImage result;
    int err = 0;
    const int fd = openRegularFile(path, err);
    if (fd < 0) {
        result.osError = err;
        return result;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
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
