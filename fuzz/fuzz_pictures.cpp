// The picture loaders (bitmap, JPEG, PNG) on arbitrary bytes. What must hold: no crash, no hang and
// no sanitizer report; a load either gives a picture of sound size and the promised pixel format,
// or throws EInvalidGraphic with a reason and leaves the picture empty; every pixel of a picture can
// be read. The first byte picks the loader, the rest is the file.

#include "FuzzSupport.h"
#include "Graphics.h"
#include "platform/ImageDecoders.h"

#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const int kind = data[0] % 3;
    const QString path =
        fuzz::writeInput(QStringLiteral("picture"), reinterpret_cast<const char*>(data + 1), size - 1);

    std::unique_ptr<TGraphic> picture;
    QImage::Format format = QImage::Format_Invalid;
    switch (kind) {
    case 0:
        picture = std::make_unique<TBitmap>();
        break;
    case 1:
        picture = std::make_unique<TJPEGImage>();
        format = QImage::Format_RGBX8888;
        break;
    default:
        picture = std::make_unique<TPngImage>();
        format = QImage::Format_RGBA8888;
        break;
    }
    try {
        picture->LoadFromFile(path);
    } catch (const EInvalidGraphic& e) {
        FUZZ_CHECK(!e.Message().isEmpty(), "a refused picture without a reason");
        FUZZ_CHECK(picture->Empty(), "a refused picture kept pixels");
        return 0;
    }
    // Any other exception (EInOutError included: the file is a plain readable file) escapes and is
    // reported as a finding.
    FUZZ_CHECK(!picture->Empty(), "a load that did not fail gave no picture");
    const QImage& image = picture->image();
    FUZZ_CHECK(image.width() > 0 && image.height() > 0, "size %dx%d", image.width(), image.height());
    FUZZ_CHECK(int64_t(image.width()) * image.height() <= platform::maxImagePixels, "%dx%d is over the limit",
               image.width(), image.height());
    FUZZ_CHECK(picture->Width() == image.width() && picture->Height() == image.height(), "sizes disagree");
    if (format != QImage::Format_Invalid)
        FUZZ_CHECK(image.format() == format, "format %d, should be %d", int(image.format()), int(format));
    // Reading every byte lets AddressSanitizer see a buffer shorter than the picture claims.
    unsigned sum = 0;
    const qsizetype rowBytes = qsizetype(image.width()) * image.depth() / 8;
    for (int y = 0; y < image.height(); ++y) {
        const uchar* row = image.constScanLine(y);
        for (qsizetype x = 0; x < rowBytes; ++x)
            sum += row[x];
    }
    volatile unsigned sink = sum;
    (void)sink;
    return 0;
}
