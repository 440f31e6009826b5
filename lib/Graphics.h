#pragma once
// The library's picture objects: a picture of a given kind (bitmap, JPEG, PNG) held as a QImage.
// TGraphic is the common base that callers hold and that the picture cache hands out; the kinds
// differ only in the decoder their LoadFromFile uses.
// Thread-safety: one picture object is used by one thread at a time; distinct objects are
// independent, and loading may run on any thread.

#include "Exceptions.h"

#include <QImage>
#include <QString>

// The bytes of a file are not a picture of the kind that was asked to load it.
class EInvalidGraphic : public Exception
{
public:
    using Exception::Exception;
};

class TGraphic
{
public:
    virtual ~TGraphic();
    TGraphic(const TGraphic&) = delete;
    TGraphic& operator=(const TGraphic&) = delete;

    // Replaces the picture by the one decoded from the file at fileName (the exact path; no case
    // folding). Throws EInOutError when the file cannot be opened or is not a regular file, and
    // EInvalidGraphic when its bytes are not a sound picture of this kind (truncated, corrupt, or a
    // header claiming more than platform::maxImagePixels pixels); the picture is then empty.
    virtual void LoadFromFile(const QString& fileName) = 0;

    // True while the picture holds no pixels.
    bool Empty() const { return m_image.isNull(); }
    int Width() const { return m_image.width(); }
    int Height() const { return m_image.height(); }
    // The pixels; a null image while Empty().
    const QImage& image() const { return m_image; }

protected:
    TGraphic() = default;
    explicit TGraphic(QImage image) : m_image(std::move(image)) {}
    QImage m_image;
};

// A Windows bitmap (.bmp), read with Qt's bitmap reader.
class TBitmap : public TGraphic
{
public:
    TBitmap() = default;
    // A bitmap holding image; lets loaders and picture functions hand over pictures they drew.
    explicit TBitmap(QImage image) : TGraphic(std::move(image)) {}
    void LoadFromFile(const QString& fileName) override;
};

// A JPEG picture, decoded with libjpeg-turbo.
class TJPEGImage : public TGraphic
{
public:
    TJPEGImage() = default;
    void LoadFromFile(const QString& fileName) override;
};

// A PNG picture, decoded with libpng into 8-bit RGBA.
class TPngImage : public TGraphic
{
public:
    TPngImage() = default;
    void LoadFromFile(const QString& fileName) override;
};
