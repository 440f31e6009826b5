/*
 * Loads a picture by emptying the object, running the decoder of its kind and passing the result
 * through takeOrThrow, which yields the image or throws.
 */
#include "Graphics.h"

#include "platform/ImageDecoders.h"
#include "platform/OsError.h"

namespace {

// Keeps the decoded image, or leaves the picture empty and throws the failure.
QImage takeOrThrow(platform::DecodedImage decoded)
{
    if (!decoded.image.isNull()) return std::move(decoded.image);
    if (decoded.osError != 0) platform::throwOsError(decoded.osError);
    throw EInvalidGraphic(decoded.error);
}

} // namespace

TGraphic::~TGraphic() = default;

void TBitmap::LoadFromFile(const QString& fileName)
{
    // Emptied before decoding, so a throw from the next line leaves no earlier picture behind.
    m_image = QImage();
    m_image = takeOrThrow(platform::decodeBmpFile(fileName));
}

void TJPEGImage::LoadFromFile(const QString& fileName)
{
    m_image = QImage();
    m_image = takeOrThrow(platform::decodeJpegFile(fileName));
}

void TPngImage::LoadFromFile(const QString& fileName)
{
    m_image = QImage();
    m_image = takeOrThrow(platform::decodePngFile(fileName));
}
