#include "platform/ImageDecoders.h"
#include "platform/ImageFiles.h"

#include "Exceptions.h"
#include "platform/FileSystem.h"

#include <QImageReader>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

// libjpeg's headers need size_t and FILE declared first, and jerror.h needs jpeglib.h's settings.
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <png.h>

namespace platform {

std::shared_ptr<const FileView> openPictureFile(const QString& path, int& osError)
{
    try {
        return fileSystem().openForReading(path);
    } catch (const EInOutError& e) {
        osError = e.ErrorCode ? e.ErrorCode : EIO;
        return nullptr;
    }
}

bool tooManyPixels(uint64_t width, uint64_t height)
{
    return width == 0 || height == 0 || width * height > uint64_t(maxImagePixels);
}

QString tooLargeText(uint64_t width, uint64_t height)
{
    return QStringLiteral("Picture dimensions %1 x %2 are empty or too large").arg(width).arg(height);
}

namespace {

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
    const FileView* file;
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
    // An empty file fails here ("Empty input buffer").
    jpeg_mem_src(&job->cinfo, reinterpret_cast<const unsigned char*>(job->file->data()),
                 static_cast<unsigned long>(job->file->size()));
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
    const FileView* file;
    QImage* image;
    char message[256];
    uint64_t read = 0; // bytes of the file handed to the decoder so far
};

[[noreturn]] void pngFail(png_structp png, png_const_charp text)
{
    auto* job = static_cast<PngJob*>(png_get_error_ptr(png));
    std::snprintf(job->message, sizeof job->message, "%s", text ? text : "PNG error");
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

// Hands the decoder the next bytes of the file; a file that ends first is an error, as libpng's own
// reader makes it.
void pngRead(png_structp png, png_bytep out, png_size_t length)
{
    auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
    const uint64_t size = job->file->size();
    if (length > size - job->read) png_error(png, "Read Error");
    std::memcpy(out, job->file->data() + job->read, length);
    job->read += length;
}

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
    png_set_read_fn(png, job, pngRead);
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

} // namespace

DecodedImage decodeJpegFile(const QString& path)
{
    DecodedImage result;
    const std::shared_ptr<const FileView> file = openPictureFile(path, result.osError);
    if (!file) return result;
    auto job = std::make_unique<JpegJob>();
    job->file = file.get();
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
    const std::shared_ptr<const FileView> file = openPictureFile(path, result.osError);
    if (!file) return result;
    PngJob job{file.get(), &result.image, {}};
    if (!runPng(&job)) {
        result.image = QImage();
        result.error = QString::fromLocal8Bit(job.message);
    }
    return result;
}

} // namespace platform
