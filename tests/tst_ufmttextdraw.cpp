// The picture cache: key kinds (MEM, FUNC, loaders, files), ownership, eviction, clean-up by the
// simulated tick counter, and picture files good and bad, all made here in temporary folders.

#include "Exceptions.h"
#include "Graphics.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "TestSupport.h"
#include "uFmtTextDraw.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>
#include <memory>
#include <tuple>
#include <utility>

#ifndef _WIN32
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace uFmtTextDraw;

namespace {

// A picture that counts how many of its kind are alive, so tests see who destroyed what.
class CountedBitmap : public TBitmap
{
public:
    // The one-pixel image is enough for colorOf to tell pictures apart. solid is static, so it may
    // run before the base class is constructed.
    explicit CountedBitmap(QColor color = Qt::red) : TBitmap(solid(color, 1, 1)) { ++alive; }
    ~CountedBitmap() override { --alive; }
    static QImage solid(QColor color, int w, int h)
    {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(color);
        return image;
    }
    // Shared by all tests in the program. cleanup() expects it to be 0 once the cache is gone and
    // then resets it.
    static inline int alive = 0;
};

// Gives neighbouring pixels different values in every channel, so swapped channels, shifted rows
// or flipped pictures show up. Pixel (1, 2) gets red 37, green 106, blue 112 and alpha 246. Alpha
// stays between 56 and 255, so no pixel is fully transparent and loses its colour. Converting to a
// format without alpha leaves the pixels opaque.
QImage pattern(int w, int h, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y,
                           qRgba(x * 37 % 256, y * 53 % 256, (x * y * 11 + 90) % 256, 255 - x * 9 % 200));
    return image.convertToFormat(format);
}

// Builds a file image in memory; a quality of -1 leaves the choice to the writer. A failure here
// ends the whole program through qFatal, because rows built on missing data would prove nothing.
QByteArray encode(const QImage& image, const char* format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (!writer.write(image)) qFatal("cannot encode %s: %s", format, qPrintable(writer.errorString()));
    return bytes;
}

uint32_t crc32(const QByteArray& data)
{
    // The checksum PNG chunks use, taken bit by bit with the reversed polynomial: start with all
    // ones, invert at the end.
    uint32_t crc = 0xFFFFFFFF;
    for (char ch : data) {
        // Without the uchar cast a byte of 0x80 or more could be sign-extended and would flip the
        // upper 24 bits too.
        crc ^= uchar(ch);
        // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is applied without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

void putBE32(QByteArray& bytes, qsizetype at, uint32_t v)
{
    // Overwrites four bytes in place, most significant first, as PNG stores numbers: 400 becomes
    // 00 00 01 90. The array must already reach at + 3.
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char(v >> (24 - 8 * i));
}

void putLE32(QByteArray& bytes, qsizetype at, uint32_t v)
{
    // The same with the least significant byte first, as bitmap headers need it: 20000 (0x4E20)
    // becomes 20 4E 00 00.
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char(v >> (8 * i));
}

// A bitmap file: the file header, an info header of infoSize bytes (40, or 12 for the OS/2 core
// header, which has 16-bit sizes, no compression and 3-byte palette entries), the palette and the
// pixel bytes as given. A negative height stores the rows top down.
QByteArray bitmapFile(int width, int height, int bits, uint32_t compression, const QList<QRgb>& palette,
                      const QByteArray& pixels, int infoSize = 40)
{
    QByteArray bytes;
    // Only the low 16 bits are written; le32 relies on this when it passes the whole value first
    // and the upper half next.
    auto le16 = [&](uint32_t v) { bytes.append(char(v)).append(char(v >> 8)); };
    auto le32 = [&](uint32_t v) {
        le16(v);
        le16(v >> 16);
    };
    const int entrySize = infoSize == 12 ? 3 : 4;
    // The file header takes 14 bytes. Four colours after a 40-byte header put the pixels at 14 +
    // 40 + 16 = 70; a core header without a palette puts them at 26.
    const uint32_t pixelOffset = 14 + uint32_t(infoSize) + uint32_t(palette.size() * entrySize);
    bytes += "BM";
    // File size, a reserved zero, the offset of the pixels, and the info header's own size. That
    // last field already belongs to the info header and tells a reader which kind follows.
    for (uint32_t v : {pixelOffset + uint32_t(pixels.size()), 0u, pixelOffset, uint32_t(infoSize)})
        le32(v);
    // Sixteen bits have no room for a negative height here, so rows for this header must be given
    // bottom up.
    if (infoSize == 12) {
        for (uint32_t v : {uint32_t(width), uint32_t(height), 1u, uint32_t(bits)})
            le16(v);
    } else {
        le32(uint32_t(width));
        // The cast keeps the two's complement bits: a height of -2 is stored as FE FF FF FF, which
        // readers take as top down.
        le32(uint32_t(height));
        le16(1);
        le16(uint32_t(bits));
        // In order: compression, bytes of pixel data, horizontal and vertical resolution in pixels
        // per metre, colours in the palette, and important colours. The palette count is taken
        // from the list as it stands, so a list of 257 colours makes a header that claims 257.
        for (uint32_t v : {compression, uint32_t(pixels.size()), 2835u, 2835u, uint32_t(palette.size()), 0u})
            le32(v);
    }
    // Palette entries are stored blue, green, red; the 40-byte header's entries have a fourth,
    // unused byte.
    for (QRgb c : palette) {
        bytes.append(char(qBlue(c))).append(char(qGreen(c))).append(char(qRed(c)));
        if (entrySize == 4) bytes.append('\0');
    }
    return bytes + pixels;
}

// A picture drawn from rows of palette indices, top row first: "0123" is four pixels.
QImage pictureOf(const QStringList& rows, const QList<QRgb>& palette)
{
    // The first row sets the width, so there must be at least one row and all rows need the same
    // length. Each digit must be a valid index into the palette.
    QImage image(int(rows[0].size()), int(rows.size()), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, palette[rows[y][x].digitValue()]);
    return image;
}

// A PNG whose IHDR claims w x h, with the chunk's CRC made right so only the claim is false.
QByteArray pngClaiming(QByteArray png, uint32_t w, uint32_t h)
{
    // A PNG starts with an 8-byte signature, then the IHDR chunk: length at 8, type at 12, width
    // at 16, height at 20, five more bytes of data, and the CRC at 29.
    putBE32(png, 16, w);
    putBE32(png, 20, h);
    // A chunk's CRC covers its type and data but not its length: 4 + 13 = 17 bytes from offset 12.
    // It must be computed after both sizes are in place.
    putBE32(png, 29, crc32(png.mid(12, 17)));
    return png;
}

// A JPEG whose frame header claims w x h.
QByteArray jpegClaiming(QByteArray jpeg, uint16_t w, uint16_t h)
{
    // FF C0 marks a baseline frame header. Two length bytes and one precision byte follow it,
    // which puts the height at +5 and the width at +7, both with the high byte first.
    const qsizetype sof = jpeg.indexOf("\xFF\xC0");
    Q_ASSERT(sof > 0);
    jpeg[sof + 5] = char(h >> 8);
    jpeg[sof + 6] = char(h);
    jpeg[sof + 7] = char(w >> 8);
    jpeg[sof + 8] = char(w);
    return jpeg;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // True only if the whole content was accepted. The file is closed when the function returns,
    // so a load that follows sees all of it.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Largest difference of any channel over all pixels; -1 when the sizes differ.
int maxDifference(const QImage& got, const QImage& want)
{
    // The separate value for a wrong size keeps it from passing as 0, which means identical;
    // callers must check for a negative result before they compare with a tolerance.
    if (got.size() != want.size()) return -1;
    int worst = 0;
    for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x) {
            // pixel() returns ARGB whatever the format, so a palette or grey picture can be
            // compared with a 32-bit one. Formats without alpha read as 255.
            const QRgb a = got.pixel(x, y), b = want.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
        }
    return worst;
}

QColor colorOf(const TGraphic* g)
{
    // No picture gives an invalid colour, so a test can compare with a default QColor to say that
    // nothing should be found.
    return g ? g->image().pixelColor(0, 0) : QColor();
}

// Records calls of a protocol loader and answers as told.
struct Loader
{
    // What one call received. The last three fields hold the values on entry, so tests can check
    // what the cache passes in before the loader changes anything.
    struct Call
    {
        QString protocol, url;
        bool pictWasNull;
        uint32_t lifeTime;
        bool shouldFreeWas;
    };
    QList<Call> calls;
    // When false, the loader leaves pict as it came, which the cache must take as a failed load.
    bool givePicture = true;
    // The answer given in shouldFree: true passes ownership of the picture to the cache, false
    // leaves it with the test.
    bool handOver = true;

    tFmtTextSrcLoadProc proc()
    {
        // The function keeps a pointer to this Loader and reads its fields at call time. Tests can
        // therefore change givePicture between loads, but the Loader must live as long as the
        // cache may call it.
        return [this](const QString& protocol, const QString& url, TGraphic*& pict, uint32_t lifeTime,
                      bool& shouldFree) {
            // Recorded before the two assignments below; afterwards the values on entry would be
            // gone.
            calls.append({protocol, url, pict == nullptr, lifeTime, shouldFree});
            if (givePicture) pict = new CountedBitmap();
            // Set whether or not a picture was made, so a test can combine "no picture" with
            // "please free it".
            shouldFree = handOver;
        };
    }
};

} // namespace

// Qt Test runs each private slot as a test, once for each row its _data slot supplies. init() and
// cleanup() run around every row, so each row starts with an empty cache, an empty folder and a
// tick of 1000. Cache times come from the simulated clock, which tests move by hand instead of
// waiting.
class TestFmtTextDraw : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { platform::setClock(&clock); }
    // The clock is a member of this object, so the platform layer must drop its pointer before the
    // object goes.
    void cleanupTestCase() { platform::setClock(nullptr); }
    void init();
    void cleanup();

    void memAndFuncKeys_data();
    void memAndFuncKeys();
    void badNumbers_data();
    void badNumbers();
    void loaderResults_data();
    void loaderResults();
    void loaderExceptionLeavesCacheUntouched();
    void protocolNamesIgnoreCase();
    void keysWithoutLoader_data();
    void keysWithoutLoader();
    void keysDifferingInCaseShareAnEntry();
    void caseVariantsOnDisk_data();
    void caseVariantsOnDisk();
    void relativeNames_data();
    void relativeNames();
    void pictureFiles_data();
    void pictureFiles();
    void picturesReadThroughTheFileLayer();
    void largeBitmaps_data();
    void largeBitmaps();
    void onlyPictureExtensionsOpenFiles_data();
    void onlyPictureExtensionsOpenFiles();
    void evictionAtCapacity();
    void cleanupRules_data();
    void cleanupRules();
    void expiredEntryReturnedUntilCleanup();
    void unitLifetimeAndOnDestroy();
    void destructionWhileCallbacksUseTheCache();

private:
    testsupport::SimulatedClock clock;
    // Some tests reset it themselves to watch entries being destroyed; cleanup() then finds
    // nothing left to destroy.
    std::unique_ptr<tPictCache> cache;
    // The folder and its files are removed when this is reset, which cleanup() does after the
    // cache is gone.
    std::unique_ptr<QTemporaryDir> dir;
};

void TestFmtTextDraw::init()
{
    // loaderResults expects this value as load time and last use.
    clock.tick = 1000;
    // These two tables stand outside the cache, and memAndFuncKeys fills them with pointers to its
    // own locals. They must be emptied before the next test can look anything up.
    MemPictures.clear();
    PictureFunctions.clear();
    cache = std::make_unique<tPictCache>();
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // The folder's own name has lower-case letters, so every file key below relies on finding
    // files by upper-cased names.
    QVERIFY(dir->path() != dir->path().toUpper());
}

void TestFmtTextDraw::cleanup()
{
    // Whatever a failed test left behind goes here, so the next test starts clean. Callbacks
    // capture nothing of a test's stack for that reason.
    cache.reset();
    // PictCache is non-null here only if a test stopped between start() and its own finish().
    if (PictCache) finish();
    dir.reset();
    // Must come after the caches are gone, since their entries own pictures. The exchange puts the
    // count back to 0 even when the check fails, so one leak is not reported again by every later
    // test.
    QCOMPARE(std::exchange(CountedBitmap::alive, 0), 0);
}

// ---- MEM and FUNC ----------------------------------------------------------------------------

void TestFmtTextDraw::memAndFuncKeys_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expect"); // mem42, memMax, func, none
    // The bytes the registered function should receive, where one is called.
    QTest::addColumn<QByteArray>("argument");

    // The text after the protocol is hexadecimal: 2A is 42, the number registered in the test.
    QTest::newRow("mem") << "MEM://2A"
                         << "mem42" << QByteArray();
    QTest::newRow("mem lower-case protocol and digits") << "mem://2a"
                                                        << "mem42" << QByteArray();
    QTest::newRow("mem leading zeros beyond 8 digits") << "Mem://000000002A"
                                                       << "mem42" << QByteArray();
    // The largest value that fits; the number must be treated as unsigned to match the table's
    // key.
    QTest::newRow("mem all 32 bits") << "MEM://FFFFFFFF"
                                     << "memMax" << QByteArray();
    QTest::newRow("mem nothing registered") << "MEM://2B"
                                            << "none" << QByteArray();
    // The first eight characters are the number, the ninth is dropped whatever it is, and the rest
    // is the argument. Here 0000002A gives 42, '|' is skipped and "abc" is passed on.
    QTest::newRow("func digits, separator, text") << "FUNC://0000002A|abc"
                                                  << "func" << QByteArray("abc");
    QTest::newRow("func lower-case, any separator") << "func://0000002Axabc"
                                                    << "func" << QByteArray("abc");
    // With nothing after the number the function is still called, with an empty argument.
    QTest::newRow("func digits alone") << "FUNC://0000002A"
                                       << "func" << QByteArray("");
    QTest::newRow("func digits and separator") << "FUNC://0000002A;"
                                               << "func" << QByteArray("");
    // Text shorter than eight characters is taken whole as the number.
    QTest::newRow("func short number") << "FUNC://2A"
                                       << "func" << QByteArray("");
    // Only the first :// splits the key, so a later one reaches the function unchanged.
    QTest::newRow("func argument keeps later ://") << "FUNC://0000002A|a://b"
                                                   << "func" << QByteArray("a://b");
    // The function gets bytes, not Unicode: the two Cyrillic letters become C6 and E4, one byte
    // each. The blank before them is the separator.
    QTest::newRow("func argument in code page 1251")
        << QString::fromUtf8("FUNC://0000002A Жд") << "func" << QByteArray("\xC6\xE4");
    QTest::newRow("func nothing registered") << "FUNC://0000002B|abc"
                                             << "none" << QByteArray();
}

void TestFmtTextDraw::memAndFuncKeys()
{
    QFETCH(QString, key);
    QFETCH(QString, expect);
    QFETCH(QByteArray, argument);

    // These live on the stack, so the cache must never take ownership of them; freeing one would
    // be a delete of a local.
    CountedBitmap mem42, memMax, made;
    MemPictures[42] = &mem42;
    MemPictures[0xFFFFFFFF] = &memMax;
    QList<QByteArray> arguments;
    PictureFunctions[42] = [&](const QByteArray& arg) -> TGraphic* {
        arguments.append(arg);
        return &made;
    };

    TGraphic* const want = expect == "mem42"    ? &mem42
                           : expect == "memMax" ? &memMax
                           : expect == "func"   ? &made
                                                : nullptr;
    for (int round = 0; round < 2; ++round) { // never cached: the function runs every time
        QCOMPARE(cache->GetImage(key), want);
        QCOMPARE(cache->LastFoundItem, nullptr);
        QCOMPARE(cache->count(), 0);
    }
    // The two rounds must give exactly two calls for a FUNC key that is found, and none for the
    // other rows.
    const QList<QByteArray> expectedArguments =
        expect == "func" ? QList<QByteArray>{argument, argument} : QList<QByteArray>{};
    QCOMPARE(arguments, expectedArguments);
}

void TestFmtTextDraw::badNumbers_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("message");

    // The message quotes the number with a '$' in front, which marks it as hexadecimal, and keeps
    // the letters as the key had them.
    QTest::newRow("mem not hex") << "MEM://xyz"
                                 << "'$xyz' is not a valid integer value";
    QTest::newRow("mem empty") << "mem://"
                               << "'$' is not a valid integer value";
    // 100000000 in hexadecimal is 2 to the power 32, one more than 32 bits hold. It must be
    // refused, not cut down to 0.
    QTest::newRow("mem over 32 bits") << "MEM://100000000"
                                      << "'$100000000' is not a valid integer value";
    QTest::newRow("mem leading blank") << "MEM:// 2A"
                                       << "'$ 2A' is not a valid integer value";
    QTest::newRow("mem 0x prefix") << "MEM://0x2A"
                                   << "'$0x2A' is not a valid integer value";
    // Only the first eight characters appear in the message, because the argument was split off
    // before the number was read.
    QTest::newRow("func bad digit") << "FUNC://0000002G|abc"
                                    << "'$0000002G' is not a valid integer value";
    QTest::newRow("func empty") << "func://"
                                << "'$' is not a valid integer value";
    // "2A|abc" has six characters, so all of it is read as the number and '|' is a bad digit. A
    // separator is recognised only in ninth place.
    QTest::newRow("func separator among the eight") << "FUNC://2A|abc"
                                                    << "'$2A|abc' is not a valid integer value";
}

void TestFmtTextDraw::badNumbers()
{
    QFETCH(QString, key);
    QFETCH(QString, message);
    Loader loader;
    cache->GetImage(QString()); // a prior call, so LastFoundItem is not just left at its start value
    cache->RegisterProtocol("t", loader.proc());
    // Leaves one entry and a non-null LastFoundItem, so the checks at the end show that the
    // failing call cleared the pointer and kept the entry.
    cache->GetImage("t://x");
    QVERIFY(cache->LastFoundItem);
    try {
        cache->GetImage(key);
        QFAIL("no exception");
    } catch (const EConvertError& e) {
        QCOMPARE(e.Message(), message);
    }
    // A failed conversion clears LastFoundItem, though the entry it pointed to is still in the
    // cache.
    QCOMPARE(cache->LastFoundItem, nullptr);
    QCOMPARE(cache->count(), 1);
}

// ---- Loaders ---------------------------------------------------------------------------------

void TestFmtTextDraw::loaderResults_data()
{
    QTest::addColumn<bool>("givePicture");
    QTest::addColumn<bool>("handOver");

    QTest::newRow("hands the picture over") << true << true;
    QTest::newRow("keeps the picture") << true << false;
    QTest::newRow("no picture") << false << false;
    // The flag alone must not create an entry: without a picture there is nothing to own.
    QTest::newRow("no picture, ShouldFree set") << false << true;
}

void TestFmtTextDraw::loaderResults()
{
    QFETCH(bool, givePicture);
    QFETCH(bool, handOver);
    Loader loader;
    loader.givePicture = givePicture;
    loader.handOver = handOver;
    cache->RegisterProtocol("pic", loader.proc());

    // The loader gets the protocol in upper case and the rest of the key with its case and its '?'
    // part untouched.
    TGraphic* const got = cache->GetImage("Pic://Some/Where.png?x");
    QCOMPARE(loader.calls.size(), 1);
    const Loader::Call& call = loader.calls[0];
    QCOMPARE(call.protocol, "PIC");
    QCOMPARE(call.url, "Some/Where.png?x");
    QVERIFY(call.pictWasNull);
    // The default life time in milliseconds, the same value the new entry is given below.
    QCOMPARE(call.lifeTime, 60000u);
    QCOMPARE(call.shouldFreeWas, false);

    QCOMPARE(got != nullptr, givePicture);
    QCOMPARE(cache->count(), givePicture ? 1 : 0);
    if (!givePicture) {
        QCOMPARE(cache->LastFoundItem, nullptr);
        cache->GetImage("Pic://Some/Where.png?x"); // nothing was left behind: it loads again
        QCOMPARE(loader.calls.size(), 2);
        return;
    }
    tPictInCache* entry = cache->LastFoundItem;
    QVERIFY(entry);
    QCOMPARE(entry->Graphic, got);
    QCOMPARE(entry->ShouldFree, handOver);
    QCOMPARE(entry->LifeTime, 60000u);
    QCOMPARE(entry->LoadTime, 1000u);
    QCOMPARE(entry->LastUse, 1000u);

    // With shouldFree set, the picture must go with its entry. Without it the picture must
    // survive, and the test still owns it and deletes it on the next lines.
    cache.reset(); // destroys the entry
    QCOMPARE(CountedBitmap::alive, handOver ? 0 : 1);
    if (!handOver) delete got;
}

void TestFmtTextDraw::loaderExceptionLeavesCacheUntouched()
{
    Loader loader;
    cache->RegisterProtocol("t", loader.proc());
    auto destroyed = std::make_shared<int>(0);
    for (int i = 0; i <= 1000; ++i) {
        QVERIFY(cache->GetImage(QString("t://k%1").arg(i, 4, 10, QChar('0'))));
        // GetImage sets LastFoundItem to the entry it just made, which is how the callback is
        // attached. The counter is shared, so it is still valid if entries are destroyed after the
        // test function has ended.
        cache->LastFoundItem->OnDestroy = [destroyed](tPictInCache*) { ++*destroyed; };
    }
    QCOMPARE(cache->count(), 1001);
    cache->RegisterProtocol("bad", [](const QString&, const QString&, TGraphic*&, uint32_t, bool&) {
        throw Exception("loader failed");
    });
    // The exception must pass through GetImage unchanged. The loader therefore has to run before
    // the cache makes room; a load that merely returns no picture does evict, as
    // evictionAtCapacity shows.
    try {
        cache->GetImage("bad://x");
        QFAIL("no exception");
    } catch (const Exception& e) {
        QCOMPARE(e.Message(), "loader failed");
    }
    QCOMPARE(cache->count(), 1001); // a full cache, yet nothing evicted
    QCOMPARE(*destroyed, 0);
    QCOMPARE(cache->LastFoundItem, nullptr);
    cache.reset();
    // All entries were still held, so destroying the cache calls each callback once.
    QCOMPARE(*destroyed, 1001);
}

void TestFmtTextDraw::protocolNamesIgnoreCase()
{
    Loader first, second;
    // Names are compared without regard to case, so these two calls name the same protocol and
    // only one loader can remain.
    cache->RegisterProtocol("img", first.proc());
    cache->RegisterProtocol("IMG", second.proc()); // replaces the first
    QVERIFY(cache->GetImage("iMg://x"));
    QCOMPARE(first.calls.size(), 0);
    QCOMPARE(second.calls.size(), 1);
    QCOMPARE(second.calls[0].protocol, "IMG");
}

// ---- Files ----------------------------------------------------------------------------------

void TestFmtTextDraw::keysWithoutLoader_data()
{
    QTest::addColumn<QString>("key"); // %1: the temporary folder
    QTest::addColumn<bool>("emptyLoader");
    QTest::addColumn<QString>("expect"); // file, loader, none
    QTest::addColumn<QString>("loaderUrl");

    QTest::newRow("plain path") << "%1/pict.png" << false << "file"
                                << "";
    // With no loader for zz, the protocol is dropped and the rest is tried as a file name.
    QTest::newRow("unknown protocol") << "zz://%1/pict.png" << false << "file"
                                      << "";
    QTest::newRow("file protocol") << "file://%1/pict.png" << false << "file"
                                   << "";
    QTest::newRow("file:// inside the rest") << "zz://FILE://%1/pict.png" << false << "file"
                                             << "";
    QTest::newRow("missing file") << "%1/other.png" << false << "none"
                                  << "";
    // A key without :// counts as having the empty protocol, and a loader registered for it comes
    // before the file system. It gets the whole key.
    QTest::newRow("empty-name loader takes plain names") << "%1/pict.png" << true << "loader"
                                                         << "%1/pict.png";
    QTest::newRow("empty-name loader takes ://x") << "://x" << true << "loader"
                                                  << "x";
    // The empty name is no catch-all: a key that names some other protocol still goes to the file
    // system.
    QTest::newRow("empty-name loader not for unknown protocols") << "zz://%1/pict.png" << true << "file"
                                                                 << "";
}

void TestFmtTextDraw::keysWithoutLoader()
{
    QFETCH(QString, key);
    QFETCH(bool, emptyLoader);
    QFETCH(QString, expect);
    QFETCH(QString, loaderUrl);
    // Blue, while Loader makes red pictures, so the colour shows which way the picture came.
    QVERIFY(writeFile(dir->filePath("pict.png"), encode(CountedBitmap::solid(Qt::blue, 2, 2), "png")));
    Loader loader;
    if (emptyLoader) cache->RegisterProtocol("", loader.proc());

    TGraphic* got = cache->GetImage(QString(key).replace("%1", dir->path()));
    if (expect == "none") {
        QVERIFY(!got);
        QCOMPARE(cache->count(), 0);
        return;
    }
    QVERIFY(got);
    QCOMPARE(cache->count(), 1);
    // A picture read from a file belongs to its entry, just like one a loader hands over.
    QVERIFY(cache->LastFoundItem->ShouldFree);
    if (expect == "file") {
        QCOMPARE(colorOf(got), QColor(Qt::blue));
        QCOMPARE(loader.calls.size(), 0);
    } else {
        QCOMPARE(loader.calls.size(), 1);
        QCOMPARE(loader.calls[0].protocol, "");
        QCOMPARE(loader.calls[0].url, QString(loaderUrl).replace("%1", dir->path()));
    }
}

void TestFmtTextDraw::keysDifferingInCaseShareAnEntry()
{
    Loader loader;
    cache->RegisterProtocol("t", loader.proc());
    TGraphic* a = cache->GetImage("t://Abc");
    tPictInCache* entry = cache->LastFoundItem;
    // The same picture, the same entry and a single call: the second spelling was found in the
    // cache and did not reach the loader.
    QCOMPARE(cache->GetImage("T://aBC"), a);
    QCOMPARE(cache->LastFoundItem, entry);
    QCOMPARE(loader.calls.size(), 1);

    QVERIFY(writeFile(dir->filePath("pict.png"), encode(CountedBitmap::solid(Qt::green, 1, 1), "png")));
    TGraphic* file = cache->GetImage(dir->filePath("pict.png"));
    QVERIFY(file);
    // The whole path is upper-cased, folder included, and still finds the entry made a moment ago.
    QCOMPARE(cache->GetImage(dir->filePath("pict.png").toUpper()), file);
    QCOMPARE(cache->count(), 2);
}

void TestFmtTextDraw::caseVariantsOnDisk_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("expectedFile");

    QTest::newRow("only variant") << QStringList{"pict.png"} << "pict.png";
#ifndef _WIN32 // Windows' file systems hold one entry for a name in all its cases
    // Capitals come before small letters in byte order, so Pict.png precedes both names that start
    // with 'p'.
    QTest::newRow("first in byte order") << QStringList{"pict.png", "piCT.png", "Pict.png"} << "Pict.png";
    QTest::newRow("exact upper-case name first") << QStringList{"Pict.png", "PICT.PNG"} << "PICT.PNG";
    // Folders are matched without regard to case too, and by the same order: Sub comes before sub.
    QTest::newRow("folder name in another case")
        << QStringList{"Sub/pict.png", "sub/pict.png"} << "Sub/pict.png";
#endif
}

void TestFmtTextDraw::caseVariantsOnDisk()
{
    QFETCH(QStringList, files);
    QFETCH(QString, expectedFile);
    // Each file gets its own colour, so the picture tells which file was read.
    QString key;
    QColor expected;
    for (int i = 0; i < files.size(); ++i) {
        const QString path = dir->filePath(files[i]);
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        // Hues 0, 60 and 120 give red, yellow and green. toRgb is needed because QColor compares
        // its colour model too, and a pixel's colour comes back as RGB.
        const QColor color = QColor::fromHsv(i * 60, 255, 255).toRgb();
        QVERIFY(writeFile(path, encode(CountedBitmap::solid(color, 1, 1), "png")));
        if (files[i] == expectedFile) expected = color;
        // The files of a row differ only in case, so each pass yields the same lower-case key.
        key = dir->path() + "/" + files[i].toLower();
    }
    QCOMPARE(colorOf(cache->GetImage(key)), expected);
}

void TestFmtTextDraw::relativeNames_data()
{
    QTest::addColumn<QStringList>("folders"); // %1: the temporary folder
    QTest::addColumn<QString>("key");
    QTest::addColumn<QColor>("expected"); // invalid: no picture

    // a/ holds nothing, b/ pic.png red, c/ pic.png blue, b/xpic.png green
    const QColor none;
    QTest::newRow("first folder holding the file")
        << QStringList{"%1/a/", "%1/b/", "%1/c/"} << ".\\pic.png" << QColor(Qt::red);
    QTest::newRow("order of the folders decides")
        << QStringList{"%1/a/", "%1/c/", "%1/b/"} << ".\\pic.png" << QColor(Qt::blue);
    QTest::newRow("no folders") << QStringList{} << ".\\pic.png" << none;
    QTest::newRow("no folder holds it") << QStringList{"%1/a/"} << ".\\pic.png" << none;
    // The folder's text is put straight before the name: "b/x" and "pic.png" make "b/xpic.png". A
    // folder therefore needs its own trailing slash.
    QTest::newRow("joined with no separator") << QStringList{"%1/b/x"} << ".\\pic.png" << QColor(Qt::green);
    QTest::newRow("forward-slash form") << QStringList{"%1/a/", "%1/c/"} << "./pic.png" << QColor(Qt::blue);
    QTest::newRow("after an unknown protocol")
        << QStringList{"%1/c/"} << "zz://.\\PIC.png" << QColor(Qt::blue);
    // b/pic.gif does exist and holds a valid PNG, so the name's extension is what rules it out.
    QTest::newRow("other extension") << QStringList{"%1/b/"} << ".\\pic.gif" << none;
    // b/sub/deep.png yellow
    QTest::newRow("backslashes separate folders")
        << QStringList{"%1/a/", "%1/b/"} << ".\\sub\\deep.png" << QColor(Qt::yellow);
    // The protocol goes first, then .\, then each part is matched in any case: B is b, Sub is sub
    // and Deep.PNG is deep.png.
    QTest::newRow("backslashes and slashes, any case")
        << QStringList{"%1/"} << "zz://.\\B\\Sub/Deep.PNG" << QColor(Qt::yellow);
}

void TestFmtTextDraw::relativeNames()
{
    QFETCH(QStringList, folders);
    QFETCH(QString, key);
    QFETCH(QColor, expected);
    for (const char* sub : {"a", "b", "c"})
        QVERIFY(QDir(dir->path()).mkdir(sub));
    QVERIFY(writeFile(dir->filePath("b/pic.png"), encode(CountedBitmap::solid(Qt::red, 1, 1), "png")));
    QVERIFY(writeFile(dir->filePath("c/pic.png"), encode(CountedBitmap::solid(Qt::blue, 1, 1), "png")));
    QVERIFY(writeFile(dir->filePath("b/xpic.png"), encode(CountedBitmap::solid(Qt::green, 1, 1), "png")));
    QVERIFY(writeFile(dir->filePath("b/pic.gif"), encode(CountedBitmap::solid(Qt::red, 1, 1), "png")));
    QVERIFY(QDir(dir->path()).mkpath("b/sub"));
    QVERIFY(
        writeFile(dir->filePath("b/sub/deep.png"), encode(CountedBitmap::solid(Qt::yellow, 1, 1), "png")));
    // The row's order is kept, because the search follows the order of this list.
    for (const QString& folder : folders)
        cache->FmtTextSrcBasePath().append(folder.arg(dir->path()));

    TGraphic* got = cache->GetImage(key);
    QCOMPARE(colorOf(got), expected);
    QCOMPARE(cache->count(), expected.isValid() ? 1 : 0);
}

void TestFmtTextDraw::pictureFiles_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QImage>("expected"); // null: no picture
    QTest::addColumn<int>("tolerance");

    const QImage rgb = pattern(7, 5);
    const QImage argb = pattern(6, 4, QImage::Format_ARGB32);
    QImage palette(5, 3, QImage::Format_Indexed8);
    palette.setColorTable({qRgb(255, 0, 0), qRgb(0, 128, 0), qRgb(10, 20, 250)});
    // Cycles through all three palette entries along the diagonals, so a wrong index or a shifted
    // row changes the colours.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            palette.setPixel(x, y, (x + y) % 3);
    QImage grey16(4, 4, QImage::Format_Grayscale16);
    grey16.fill(QColor(100, 100, 100));
    // One flat colour, because JPEG is lossy: at quality 100 a flat area comes back within a few
    // steps, which the tolerance allows for.
    const QImage solid = CountedBitmap::solid(QColor(200, 40, 90), 32, 16);
    const QImage greySolid =
        CountedBitmap::solid(QColor(77, 77, 77), 16, 16).convertToFormat(QImage::Format_Grayscale8);

    const QByteArray bmp = encode(rgb, "bmp");
    const QByteArray png = encode(argb, "png");
    const QByteArray jpeg = encode(solid, "jpeg", 100);
    // Detail in all 64 x 64 pixels makes a long scan, so a cut or a marker in the middle of it
    // really loses part of the picture.
    const QByteArray noisyJpeg = encode(pattern(64, 64), "jpeg", 90);
    const QImage none;

    QTest::newRow("bmp 24-bit") << "pict.bmp" << bmp << rgb << 0;
    QTest::newRow("png with alpha") << "pict.png" << png << argb << 0;
    QTest::newRow("png palette") << "pict.png" << encode(palette, "png") << palette << 0;
    // The tolerance of 1 leaves room for rounding when 16-bit samples are brought to 8 bits.
    QTest::newRow("png 16-bit grey") << "pict.png" << encode(grey16, "png") << grey16 << 1;
    QTest::newRow("jpeg as .jpg") << "pict.jpg" << jpeg << solid << 4;
    QTest::newRow("jpeg as .jpeg") << "pict.jpeg" << jpeg << solid << 4;
    QTest::newRow("jpeg grey") << "pict.jpg" << encode(greySolid, "jpeg", 100) << greySolid << 2;
    QTest::newRow("upper-case name on disk") << "PICT.PNG" << png << argb << 0;

    // The bytes are a good PNG, so only the file name can be the reason for refusing it.
    QTest::newRow("other extension opens nothing") << "pict.gif" << png << none << 0;
    QTest::newRow("no extension") << "pict" << png << none << 0;
    // The extension chooses the reader, and the reader must not accept another format's content.
    QTest::newRow("png bytes as .bmp") << "pict.bmp" << png << none << 0;
    QTest::newRow("png bytes as .jpg") << "pict.jpg" << png << none << 0;
    QTest::newRow("bmp bytes as .png") << "pict.png" << bmp << none << 0;

    QTest::newRow("bmp zero-length") << "pict.bmp" << QByteArray() << none << 0;
    QTest::newRow("bmp truncated") << "pict.bmp" << bmp.left(bmp.size() - 10) << none << 0;
    // 54 bytes are the 14-byte file header and the 40-byte info header, with no pixel data after
    // them.
    QTest::newRow("bmp header only") << "pict.bmp" << bmp.left(54) << none << 0;
    QByteArray bmpHuge = bmp;
    // Width is at offset 18 and height at 22: the 14-byte file header, then the info header's
    // 4-byte size field.
    putLE32(bmpHuge, 18, 100000);
    putLE32(bmpHuge, 22, 100000);
    QTest::newRow("bmp claims 100000 x 100000") << "pict.bmp" << bmpHuge << none << 0;
    putLE32(bmpHuge, 18, 20000); // within the reader's own bounds, over our pixel limit
    putLE32(bmpHuge, 22, 10000);
    QTest::newRow("bmp claims 20000 x 10000") << "pict.bmp" << bmpHuge << none << 0;
    QByteArray bmpDepth = bmp;
    // The low byte of the bits-per-pixel field; 7 is no depth that bitmaps have.
    bmpDepth[28] = 7;
    QTest::newRow("bmp with 7 bits per pixel") << "pict.bmp" << bmpDepth << none << 0;

    // Bitmaps made byte by byte. Index 0 of the palette is a colour no other row uses, so a pixel
    // that no byte of the file sets shows (the heap that the picture comes from is filled with
    // another byte for this test program).
    const QList<QRgb> colors{qRgb(16, 32, 48), qRgb(255, 0, 0), qRgb(0, 160, 0), qRgb(0, 0, 255)};
    auto picture = [&](const QStringList& rows) { return pictureOf(rows, colors); };
    auto hex = [](const char* digits) { return QByteArray::fromHex(digits); };
    const QList<QRgb> twoColors = colors.mid(0, 2);
    // The highest bit is the leftmost pixel: A0 starts with bits 1 0 1 and 40 with 0 1 0. Each row
    // is filled up to four bytes.
    QTest::newRow("bmp 1-bit top-down")
        << "pict.bmp" << bitmapFile(3, -2, 1, 0, twoColors, hex("a0000000 40000000"))
        << picture({"101", "010"}) << 0;
    // Two pixels to a byte, left one in the high half: 01 20 gives 0, 1, 2 and an unused half
    // byte.
    QTest::newRow("bmp 4-bit top-down")
        << "pict.bmp" << bitmapFile(3, -2, 4, 0, colors, hex("01200000 32100000")) << picture({"012", "321"})
        << 0;
    QTest::newRow("bmp 8-bit top-down")
        << "pict.bmp" << bitmapFile(3, -2, 8, 0, colors, hex("00010200 03020100")) << picture({"012", "321"})
        << 0;
    // The same bytes as the row above but with a positive height, so the first stored row, 0 1 2,
    // ends up at the bottom.
    QTest::newRow("bmp 8-bit bottom-up")
        << "pict.bmp" << bitmapFile(3, 2, 8, 0, colors, hex("00010200 03020100")) << picture({"321", "012"})
        << 0;
    // Pixels are blue, green, red (and a spare byte at 32 bits); rows are padded to 4 bytes.
    QTest::newRow("bmp 24-bit top-down")
        << "pict.bmp" << bitmapFile(2, -2, 24, 0, {}, hex("0000ff 00a000 0000 ff0000 302010 0000"))
        << picture({"12", "30"}) << 0;
    // Four bytes a pixel always end on a 4-byte boundary, so no padding is needed here.
    QTest::newRow("bmp 32-bit top-down")
        << "pict.bmp" << bitmapFile(2, -2, 32, 0, {}, hex("0000ff00 00a00000 ff000000 30201000"))
        << picture({"12", "30"}) << 0;
    const QByteArray core24 = hex("0000ff 00a000 0000 ff0000 302010 0000");
    // The stored rows match the top-down picture above, but this header makes them bottom up, so
    // the expected rows swap places.
    QTest::newRow("bmp OS/2 core header")
        << "pict.bmp" << bitmapFile(2, 2, 24, 0, {}, core24, 12) << picture({"30", "12"}) << 0;
    // Eight bytes are one full row of the two the header asks for.
    QTest::newRow("bmp OS/2 core header truncated")
        << "pict.bmp" << bitmapFile(2, 2, 24, 0, {}, core24.left(8), 12) << none << 0;

    // Run-length encoded: pairs of count and index, or 0 and a code (0 row end, 1 bitmap end,
    // 2 dx dy move, n >= 3 that many literal pixels padded to an even number of bytes). Rows go from
    // the bottom. Pixels no run sets take the palette's first colour.
    const int rle8 = 1, rle4 = 2;
    // In the first entry 0401 is four pixels of 1 and 0000 ends the bottom row; 0004 01020301
    // gives 1231 as literals; 0202 0203 gives 2233 for the top. The expected rows are written top
    // first. In the move entry one pixel is set, then 0002 0201 goes two right and one up, so the
    // next pixel lands in the fourth column of the middle row. An empty list of rows means that no
    // picture may come out.
    const QList<std::tuple<const char*, const char*, QStringList>> rle8Rows{
        {"rle8 runs and literal pixels",
         "0401 0000  0004 01020301 0000  0202 0203 0001",
         {"2233", "1231", "1111"}},
        {"rle8 rows ending early", "0201 0000  0102 0000  0303 0001", {"3330", "2000", "1100"}},
        {"rle8 bitmap ending early", "0401 0001", {"0000", "0000", "1111"}},
        {"rle8 move", "0101 0002 0201 0102 0001", {"0000", "0002", "1000"}},
        {"rle8 odd literal run padded", "0003 010203 00 0000  0401 0001", {"0000", "1111", "1230"}},
        {"rle8 run past the right edge", "0602 0000 0001", {"0000", "0000", "2222"}},
        {"rle8 cut in a run", "0401 0000 02", {}},
        {"rle8 cut in literal pixels", "0004 0102", {}},
        {"rle8 without its end", "0401 0000", {}},
        // Past the last row nothing more is written: the bitmap ends there.
        {"rle8 row ends past the last row",
         "0401 0000 0401 0000 0401 0000 0402 0001",
         {"1111", "1111", "1111"}},
        {"rle8 move onto the row past the last", "0002 0003 0402 0001", {"0000", "0000", "0000"}},
    };
    for (const auto& [name, data, rows] : rle8Rows)
        QTest::newRow(name) << "pict.bmp" << bitmapFile(4, 3, 8, rle8, colors, hex(data))
                            << (rows.isEmpty() ? none : picture(rows)) << 0;
    // A negative height puts the first row at the top, run-length encoded or not.
    QTest::newRow("rle8 top-down") << "pict.bmp"
                                   << bitmapFile(4, -3, 8, rle8, colors,
                                                 hex("0401 0000 0202 0000 0003 030201 00 0001"))
                                   << picture({"1111", "2200", "3210"}) << 0;
    // Three rows down from the first is already outside a picture of three, so the run of 2s after
    // the move is dropped and the first row stays as it was.
    QTest::newRow("rle8 top-down, move past the last row")
        << "pict.bmp" << bitmapFile(4, -3, 8, rle8, colors, hex("0401 0002 0003 0402 0001"))
        << picture({"1111", "0000", "0000"}) << 0;
    // An 8-bit picture has at most 256 colours: a header that claims more is no picture.
    QList<QRgb> tooMany = colors;
    // The header and the pixel offset follow the longer list, so the file agrees with itself and
    // the count of 257 is the only thing wrong with it.
    while (tooMany.size() < 257)
        tooMany << qRgb(9, 9, 9);
    QTest::newRow("rle8 whose palette claims 257 colours")
        << "pict.bmp" << bitmapFile(4, 3, 8, rle8, tooMany, hex("0401 0001")) << none << 0;
    // At 4 bits a run's byte holds two indices used in turn: 0512 gives 1, 2, 1, 2, 1. Literals
    // are packed two to a byte and still padded to an even number of bytes, so 0005 321030 00 is
    // 3, 2, 1, 0, 3 with one spare byte, while three literals fill 12 30 and need none.
    const QList<std::tuple<const char*, const char*, QStringList>> rle4Rows{
        {"rle4 runs and literal pixels", "0512 0000  0005 321030 00  0001", {"32103", "12121"}},
        {"rle4 row ending early, move", "0321 0000  0002 0200 0113 0001", {"00100", "21200"}},
        {"rle4 odd literal run, then a run on its row", "0003 1230  0221 0000  0001", {"00000", "12321"}},
        {"rle4 cut off", "0512", {}},
    };
    for (const auto& [name, data, rows] : rle4Rows)
        QTest::newRow(name) << "pict.bmp" << bitmapFile(5, 2, 4, rle4, colors, hex(data))
                            << (rows.isEmpty() ? none : picture(rows)) << 0;

    QTest::newRow("png zero-length") << "pict.png" << QByteArray() << none << 0;
    QTest::newRow("png signature only") << "pict.png" << png.left(8) << none << 0;
    QTest::newRow("png truncated") << "pict.png" << png.left(png.size() / 2) << none << 0;
    // The closing IEND chunk is 12 bytes: a length of zero, the type and the CRC. All pixel data
    // is still there, yet the file must be refused.
    QTest::newRow("png without its end") << "pict.png" << png.left(png.size() - 12) << none << 0;
    QByteArray pngCorrupt = png;
    // Flips bits in the third byte of the chunk's data. The CRC after it is left alone, so it no
    // longer matches either.
    pngCorrupt[pngCorrupt.indexOf("IDAT") + 6] ^= 0x55;
    QTest::newRow("png corrupt image data") << "pict.png" << pngCorrupt << none << 0;
    // The file holds 4 rows and claims 400. The header's CRC is right, so the lack shows only once
    // the image data runs out.
    QTest::newRow("png claims more rows than it holds")
        << "pict.png" << pngClaiming(png, 6, 400) << none << 0;
    QTest::newRow("png claims 100000 x 100000")
        << "pict.png" << pngClaiming(png, 100000, 100000) << none << 0;

    QTest::newRow("jpeg zero-length") << "pict.jpg" << QByteArray() << none << 0;
    QTest::newRow("jpeg truncated") << "pict.jpg" << noisyJpeg.left(noisyJpeg.size() * 2 / 3) << none << 0;
    QTest::newRow("jpeg cut in its headers") << "pict.jpg" << jpeg.left(100) << none << 0;
    QByteArray jpegMarker = noisyJpeg;
    // FF DA starts the scan, which holds the compressed pixels.
    const qsizetype scan = jpegMarker.indexOf("\xFF\xDA");
    // Puts an end marker over two bytes halfway through the scan. The length stays the same, so
    // the decoder meets a proper end with half the rows missing.
    jpegMarker.replace(scan + (jpegMarker.size() - scan) / 2, 2, "\xFF\xD9");
    QTest::newRow("jpeg end marker inside the scan") << "pict.jpg" << jpegMarker << none << 0;
    QByteArray jpegPrecision = jpeg;
    // The byte after the marker and its two length bytes is the number of bits in a sample.
    jpegPrecision[jpegPrecision.indexOf("\xFF\xC0") + 4] = 3;
    QTest::newRow("jpeg with 3-bit samples") << "pict.jpg" << jpegPrecision << none << 0;
    // The format's 16-bit sizes cannot say 100000; 60000 x 60000 is within libjpeg's own bounds.
    QTest::newRow("jpeg claims 60000 x 60000") << "pict.jpg" << jpegClaiming(jpeg, 60000, 60000) << none << 0;
    QTest::newRow("jpeg claims 0 rows") << "pict.jpg" << jpegClaiming(jpeg, 32, 0) << none << 0;
}

void TestFmtTextDraw::picturesReadThroughTheFileLayer()
{
    // Pictures are read through the file layer, as every file the program reads: these are on no disk.
    const QImage picture = pattern(7, 5);
    testsupport::MemoryFileSystem memory;
    memory.files["/nowhere/p.png"] = encode(picture, "png");
    memory.files["/nowhere/p.jpg"] = encode(picture, "jpg");
    memory.files["/nowhere/p.bmp"] = encode(picture, "bmp");
    // Declared after memory, so it is destroyed first and never refers to a file system that is
    // already gone.
    platform::ScopedFileSystem served(memory);
    TPngImage png;
    TJPEGImage jpeg;
    TBitmap bmp;
    // Loads go through the base class pointer, so each picture class picks its own reader.
    const std::pair<TGraphic*, QString> loads[] = {
        {&png, "/nowhere/p.png"}, {&jpeg, "/nowhere/p.jpg"}, {&bmp, "/nowhere/p.bmp"}};
    for (const auto& [graphic, path] : loads) {
        graphic->LoadFromFile(path);
        QCOMPARE(graphic->image().size(), picture.size());
    }
    // PNG is lossless, so its pixels must match exactly once both images have the same format.
    // JPEG could not pass this, so the loop above compares sizes.
    QCOMPARE(png.image().convertToFormat(picture.format()), picture);
    // Loading directly reports a missing file by an exception, whereas GetImage answers null for
    // one.
    QVERIFY_THROWS_EXCEPTION(EInOutError, png.LoadFromFile("/nowhere/missing.png"));
}

void TestFmtTextDraw::pictureFiles()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, bytes);
    QFETCH(QImage, expected);
    QFETCH(int, tolerance);
    QVERIFY(writeFile(dir->filePath(fileName), bytes));

    // The name is lower-cased, folder and all, so a file stored as PICT.PNG is found only by
    // ignoring case.
    TGraphic* got = cache->GetImage(dir->filePath(fileName).toLower());
    if (expected.isNull()) {
        QVERIFY(!got);
        // A picture file that cannot be read must leave no trace: no entry and no LastFoundItem.
        QCOMPARE(cache->count(), 0);
        QCOMPARE(cache->LastFoundItem, nullptr);
        return;
    }
    QVERIFY(got);
    QCOMPARE(cache->count(), 1);
    const int difference = maxDifference(got->image(), expected);
    // Both bounds matter: -1 stands for a wrong size and would pass a check against the tolerance
    // alone.
    QVERIFY2(difference >= 0 && difference <= tolerance,
             qPrintable(QString("difference %1").arg(difference)));
}

void TestFmtTextDraw::largeBitmaps_data()
{
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("height"); // negative: rows stored top down

    // 36 megapixels, under our limit of 100 but over what Qt's reader takes by default.
    QTest::newRow("24-bit 6000 x 6000") << 24 << 6000;
    QTest::newRow("32-bit 6000 x 6000, top-down") << 32 << -6000;
}

void TestFmtTextDraw::largeBitmaps()
{
    QFETCH(int, bits);
    QFETCH(int, height);
    const int width = 6000;
    const int rows = std::abs(height);
    // Bytes in a stored row, rounded up to a multiple of four. At 24 bits, 6000 pixels are 144000
    // bits, which makes 18000 bytes; at 32 bits it is 24000.
    const qint64 stride = (qint64(width) * bits + 31) / 32 * 4;
    // Only the 54 header bytes are built in memory; the pixels are given as none and written to
    // the file below.
    const QByteArray header = bitmapFile(width, height, bits, 0, {}, {});
    // Written sparse: the first pixel stored is red, the last blue, and the rest reads as zeros.
    QFile file(dir->filePath("large.bmp"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(header.size() + stride * rows));
    QVERIFY(file.write(header) == header.size());
    QVERIFY(file.write(QByteArray::fromHex("0000ff")) == 3);
    // The last pixel of the last stored row. At 24 bits that is 5999 rows of 18000 bytes plus 5999
    // * 3 = 17997 bytes beyond the header.
    QVERIFY(file.seek(header.size() + stride * (rows - 1) + qint64(width - 1) * bits / 8));
    QVERIFY(file.write(QByteArray::fromHex("ff0000")) == 3);
    // Closing writes out what QFile still buffers; it must happen before the cache reads the file.
    file.close();

    const TGraphic* got = cache->GetImage(file.fileName());
    QVERIFY(got);
    QCOMPARE(got->image().size(), QSize(width, rows));
    // The row that is stored first is the bottom one unless the height is negative, so red is
    // looked for at row 5999 or at row 0, and blue at the opposite end.
    const int firstRow = height < 0 ? 0 : rows - 1;
    const int lastRow = rows - 1 - firstRow;
    QCOMPARE(got->image().pixel(0, firstRow), qRgb(255, 0, 0));
    // The untouched bytes read as black. qRgb is opaque, so in the 32-bit file the spare byte,
    // which is zero, must not be taken for alpha.
    QCOMPARE(got->image().pixel(1, firstRow), qRgb(0, 0, 0));
    QCOMPARE(got->image().pixel(width - 1, lastRow), qRgb(0, 0, 255));
}

void TestFmtTextDraw::onlyPictureExtensionsOpenFiles_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("key"); // %1: the temporary folder
    QTest::addColumn<bool>("opened");

    QTest::newRow("png is read") << "pict.png"
                                 << "%1/pict.png" << true;
    QTest::newRow("gif is not") << "pict.gif"
                                << "%1/pict.gif" << false;
    QTest::newRow("png.txt is not") << "pict.png.txt"
                                    << "%1/pict.png.txt" << false;
    QTest::newRow("relative gif is not") << "pict.gif"
                                         << ".\\pict.gif" << false;
}

void TestFmtTextDraw::onlyPictureExtensionsOpenFiles()
{
    QFETCH(QString, fileName);
    QFETCH(QString, key);
    QFETCH(bool, opened);
    const QString path = dir->filePath(fileName);
    // Every row gets a valid PNG, so a picture that fails to appear is due to the name and not to
    // the content.
    QVERIFY(writeFile(path, encode(CountedBitmap::solid(Qt::red, 1, 1), "png")));
    // Needed by the relative row, whose key names no folder. The slash is added because folder and
    // name are simply joined.
    cache->FmtTextSrcBasePath().append(dir->path() + "/");

#ifndef _WIN32
    // The kernel reports every open of the file, whoever makes it.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    // The watch is set only after the file has been written, or the test's own open would be
    // counted.
    QVERIFY(::inotify_add_watch(watch, QFile::encodeName(path).constData(), IN_OPEN) >= 0);
    cache->GetImage(QString(key).replace("%1", dir->path()));
    char events[4096];
    // The descriptor is non-blocking, so with no event waiting read returns -1 at once instead of
    // hanging. Any positive count means the file was opened.
    const ssize_t got = ::read(watch, events, sizeof events);
    ::close(watch);
    QCOMPARE(got > 0, opened);
#else
    cache->GetImage(QString(key).replace("%1", dir->path()));
#endif
    QCOMPARE(cache->count(), opened ? 1 : 0);
}

// ---- Eviction and clean-up ---------------------------------------------------------------------

void TestFmtTextDraw::evictionAtCapacity()
{
    // Things that are not regular files must not block or crash a load, and count as no file.
    QVERIFY(QDir(dir->path()).mkdir("folder.png"));
    QVERIFY(!cache->GetImage(dir->filePath("folder.png")));
#ifndef _WIN32
    // Opening a pipe for reading would normally wait until someone opens it for writing, which
    // nobody does here.
    QCOMPARE(::mkfifo(QFile::encodeName(dir->filePath("fifo.png")).constData(), 0600), 0);
    QVERIFY(!cache->GetImage(dir->filePath("fifo.png")));
#endif

    Loader loader;
    cache->RegisterProtocol("t", loader.proc());
    const auto destroyed = std::make_shared<QStringList>();
    // The key is copied into the callback, so destroyed lists the evicted keys in the order they
    // went.
    auto fill = [&](const QString& key) {
        QVERIFY(cache->GetImage(key));
        cache->LastFoundItem->OnDestroy = [destroyed, key](tPictInCache*) { destroyed->append(key); };
    };
    // Case-insensitive order puts "T://Zed" last, though 'T' < 't' byte-wise.
    fill("T://Zed");
    for (int i = 0; i < 1000; ++i)
        fill(QString("t://k%1").arg(i, 4, 10, QChar('0')));
    QCOMPARE(cache->count(), 1001);
    QVERIFY(destroyed->isEmpty());

    // Eviction goes by the order of the keys, not by time of use, so this fresh use does not save
    // the entry from the next load.
    QVERIFY(cache->GetImage("t://k0000")); // just used, yet it sorts first
    fill("t://new");
    QCOMPARE(*destroyed, QStringList{"t://k0000"});
    QCOMPARE(cache->count(), 1001);

    loader.givePicture = false; // a failed load on a full cache still evicts
    // One entry goes to make room and none comes in, which leaves 1000.
    QVERIFY(!cache->GetImage("t://fails"));
    QCOMPARE(*destroyed, (QStringList{"t://k0000", "t://k0001"}));
    QCOMPARE(cache->count(), 1000);

    loader.givePicture = true; // 1000 is not over the limit: nothing goes
    fill("t://again");
    QCOMPARE(cache->count(), 1001);
    QCOMPARE(destroyed->size(), 2);

    const qsizetype calls = loader.calls.size();
    fill("t://k0000"); // an evicted key loads again, and evicts the key now first: the newest
    QCOMPARE(loader.calls.size(), calls + 1);
    QCOMPARE(destroyed->last(), "t://again");
}

void TestFmtTextDraw::cleanupRules_data()
{
    QTest::addColumn<uint32_t>("start");
    QTest::addColumn<QList<uint32_t>>("uses"); // advance, then GetImage, for each
    QTest::addColumn<uint32_t>("idle");        // advance before Cleanup
    QTest::addColumn<bool>("keepForever");
    QTest::addColumn<bool>("kept");

    const QList<uint32_t> none;
    // An entry may be idle for 30000 ms and live for 60000 ms, both limits included. The pairs of
    // rows test the last tick that keeps it and the first that removes it.
    QTest::newRow("idle 30000 ms kept") << 1000u << none << 30000u << false << true;
    QTest::newRow("idle 30001 ms removed") << 1000u << none << 30001u << false << false;
    // Each use resets the idle time but not the age. After two steps of 30000 the entry has been
    // idle for 0 ms and is exactly 60000 ms old; one more tick is too old.
    QTest::newRow("used every 30000 ms, 60000 old kept")
        << 1000u << QList<uint32_t>{30000, 30000} << 0u << false << true;
    QTest::newRow("used every 30000 ms, 60001 old removed")
        << 1000u << QList<uint32_t>{30000, 30000} << 1u << false << false;
    QTest::newRow("for ever, idle for weeks") << 1000u << none << 4000000000u << true << true;
    // The counter starts 4096 ticks before it wraps, so it ends at 15904, far below the load time.
    // The unsigned difference is still 20000, which is why elapsed times must be subtracted and
    // not compared as points in time.
    QTest::newRow("counter wraps, 20000 idle kept") << 0xFFFFF000u << none << 20000u << false << true;
    QTest::newRow("counter wraps, 30001 idle removed") << 0xFFFFF000u << none << 30001u << false << false;
}

void TestFmtTextDraw::cleanupRules()
{
    QFETCH(uint32_t, start);
    QFETCH(QList<uint32_t>, uses);
    QFETCH(uint32_t, idle);
    QFETCH(bool, keepForever);
    QFETCH(bool, kept);
    Loader loader;
    cache->RegisterProtocol("t", loader.proc());
    clock.tick = start;
    TGraphic* pict = cache->GetImage("t://a");
    tPictInCache* entry = cache->LastFoundItem;
    QVERIFY(entry);
    auto destroyed = std::make_shared<int>(0);
    entry->OnDestroy = [destroyed, entry](tPictInCache* e) {
        QCOMPARE(e, entry);
        ++*destroyed;
    };
    // Forever lifts the idle limit as well as the life time, as the row with 4000000000 idle ms
    // shows.
    if (keepForever) entry->LifeTime = tPictCache::Forever;
    for (uint32_t step : uses) {
        clock.tick += step;
        QCOMPARE(cache->GetImage("t://a"), pict);
    }
    clock.tick += idle;

    cache->Cleanup();
    QCOMPARE(*destroyed, kept ? 0 : 1);
    QCOMPARE(cache->count(), kept ? 1 : 0);
    // Clean-up clears LastFoundItem when it destroys that entry, and leaves it alone when the
    // entry stays.
    QCOMPARE(cache->LastFoundItem == nullptr, !kept);
    // A kept entry answers from the cache; a removed one makes the loader run a second time.
    cache->GetImage("t://a");
    QCOMPARE(loader.calls.size(), kept ? 1 : 2);
}

void TestFmtTextDraw::expiredEntryReturnedUntilCleanup()
{
    Loader loader;
    cache->RegisterProtocol("t", loader.proc());
    TGraphic* pict = cache->GetImage("t://a");
    tPictInCache* entry = cache->LastFoundItem;
    // Past the 60000 ms life time, but nothing has called Cleanup yet, and GetImage itself does
    // not check the age.
    clock.tick += 70000;
    QCOMPARE(cache->GetImage("t://a"), pict); // expired, still returned, LastUse refreshed
    QCOMPARE(entry->LastUse, clock.tick);
    QCOMPARE(loader.calls.size(), 1);
    cache->Cleanup(); // idle 0 ms, but older than its life time
    QCOMPARE(cache->count(), 0);
    QCOMPARE(cache->LastFoundItem, nullptr); // not left pointing at the destroyed entry
    cache->GetImage("t://a");
    QCOMPARE(loader.calls.size(), 2);
}

// ---- Unit lifetime -----------------------------------------------------------------------------

void TestFmtTextDraw::unitLifetimeAndOnDestroy()
{
    QCOMPARE(PictCache, nullptr);
    // Creates the cache that the whole program shares; finish() destroys it and sets PictCache
    // back to null.
    start();
    QVERIFY(PictCache);

    const auto log = std::make_shared<QStringList>();
    // Writes to the log when it is destroyed, which happens when the last copy of the loader
    // function that holds it goes.
    struct LoaderGuard
    {
        explicit LoaderGuard(std::shared_ptr<QStringList> log) : log(std::move(log)) {}
        ~LoaderGuard() { log->append("loader destroyed"); }
        std::shared_ptr<QStringList> log;
    };
    auto guard = std::make_shared<LoaderGuard>(log);
    PictCache->RegisterProtocol(
        "t", [guard](const QString&, const QString&, TGraphic*& pict, uint32_t, bool& shouldFree) {
            pict = new CountedBitmap(Qt::yellow);
            shouldFree = true;
        });
    // Drops the test's own reference, so that the registered loader alone keeps the guard alive
    // and its end is the loader's end.
    guard.reset();
    QVERIFY(PictCache->GetImage("t://a"));
    PictCache->LastFoundItem->OnDestroy = [log](tPictInCache* e) {
        // Called before the entry lets its picture go.
        log->append(QString("entry destroyed, picture %1").arg(colorOf(e->Graphic).name()));
        QCOMPARE(CountedBitmap::alive, 1);
    };

    finish();
    QCOMPARE(PictCache, nullptr);
    // Loaders go before entries, and an entry's callback still finds its picture intact: #ffff00
    // is the yellow made by the loader.
    QCOMPARE(*log, (QStringList{"loader destroyed", "entry destroyed, picture #ffff00"}));
    QCOMPARE(CountedBitmap::alive, 0);
}

void TestFmtTextDraw::destructionWhileCallbacksUseTheCache()
{
    const QString file = dir->filePath("pict.png");
    QVERIFY(writeFile(file, encode(CountedBitmap::solid(Qt::green, 1, 1), "png")));
    Loader loader;
    cache->RegisterProtocol("t", loader.proc());
    // Each entry, as it goes, asks the dying cache for a key already destroyed, one still held,
    // and a file that loads anew; the entry that load makes counts its own end.
    tPictCache* const dying = cache.get();
    const auto lateEntriesDestroyed = std::make_shared<int>(0);
    for (const char* key : {"t://a", "t://b", "t://c"}) {
        QVERIFY(cache->GetImage(key));
        // The raw pointer is captured because unique_ptr::reset clears the pointer before it
        // deletes the object, so cache is already null while these callbacks run.
        cache->LastFoundItem->OnDestroy = [dying, file, lateEntriesDestroyed](tPictInCache*) {
            dying->GetImage("t://a");
            dying->GetImage("t://c");
            if (dying->GetImage(file))
                dying->LastFoundItem->OnDestroy = [lateEntriesDestroyed](tPictInCache*) {
                    ++*lateEntriesDestroyed;
                };
        };
    }
    cache.reset();
    // Pictures loaded while the cache was going down must be freed too, not just the three it held
    // at the start.
    QCOMPARE(CountedBitmap::alive, 0);
    // All three callbacks ask for the file, yet just one late entry reports its end, and it does
    // so once.
    QCOMPARE(*lateEntriesDestroyed, 1);
}

// The test class is declared in this source file, so the code moc generates for it has to be
// included below, after the class.
QTEST_MAIN(TestFmtTextDraw)
#include "tst_ufmttextdraw.moc"
