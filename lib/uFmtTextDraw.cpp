#include "uFmtTextDraw.h"

#include "Exceptions.h"
#include "platform/CaseInsensitivePath.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"

#include <algorithm>

namespace uFmtTextDraw {

std::map<uint32_t, TGraphic*> MemPictures;
std::map<uint32_t, PictureFunction> PictureFunctions;
tPictCache* PictCache = nullptr;

namespace {

const QString protocolSeparator = QStringLiteral("://");

QString asciiUpper(const QString& text)
{
    QString result = text;
    for (QChar& c : result)
        if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - (u'a' - u'A'));
    return result;
}

// The number of "$" + digits as the text-to-integer conversion reads it: one or more hexadecimal
// digits and nothing else, at most 32 bits of value (leading zeros are free).
uint32_t hexToInt(const QString& digits)
{
    uint32_t value = 0;
    bool ok = !digits.isEmpty();
    for (QChar c : digits) {
        const int digit = (c >= u'0' && c <= u'9')   ? c.unicode() - u'0'
                          : (c >= u'A' && c <= u'F') ? c.unicode() - u'A' + 10
                          : (c >= u'a' && c <= u'f') ? c.unicode() - u'a' + 10
                                                     : -1;
        if (digit < 0 || value > 0x0FFFFFFFu) {
            ok = false;
            break;
        }
        value = value << 4 | uint32_t(digit);
    }
    if (!ok) throw EConvertError(QStringLiteral("'$%1' is not a valid integer value").arg(digits));
    return value;
}

int compareKeys(const QString& a, const QString& b)
{
    return QString::compare(a, b, Qt::CaseInsensitive);
}

} // namespace

// ---- tPictInCache ---------------------------------------------------------------------------

tPictInCache::~tPictInCache()
{
    if (OnDestroy) OnDestroy(this);
    if (ShouldFree) {
        TGraphic* graphic = Graphic;
        Graphic = nullptr;
        delete graphic;
    }
}

// ---- tPictCache -----------------------------------------------------------------------------

tPictCache::tPictCache() : FFmtTextSrcBasePath(std::make_unique<QStringList>()) {}

tPictCache::~tPictCache()
{
    FmtTextImgSrcProtocols.clear();
    LastFoundItem = nullptr;
    // An entry's OnDestroy may use the cache, even add entries to it; so the list is taken away
    // before its entries go, and whatever was added meanwhile goes in the next round.
    while (!List.empty()) {
        std::vector<Item> items = std::move(List);
        List.clear();
        for (Item& item : items) {
            if (LastFoundItem == item.entry.get()) LastFoundItem = nullptr;
            item.entry.reset();
        }
    }
    LastFoundItem = nullptr;
    FFmtTextSrcBasePath.reset();
}

void tPictCache::SetFmtTextSrcBasePath(std::unique_ptr<QStringList> value)
{
    FFmtTextSrcBasePath = value ? std::move(value) : std::make_unique<QStringList>();
}

size_t tPictCache::find(const QString& key, bool& found) const
{
    size_t low = 0;
    size_t high = List.size();
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        const int c = compareKeys(List[mid].key, key);
        if (c == 0) {
            found = true;
            return mid;
        }
        if (c < 0)
            low = mid + 1;
        else
            high = mid;
    }
    found = false;
    return low;
}

void tPictCache::deleteAt(size_t index)
{
    std::unique_ptr<tPictInCache> entry = std::move(List[index].entry);
    List.erase(List.begin() + std::ptrdiff_t(index));
    if (LastFoundItem == entry.get()) LastFoundItem = nullptr;
    entry.reset();
}

void tPictCache::RegisterProtocol(const QString& AKey, tFmtTextSrcLoadProc AFunc)
{
    FmtTextImgSrcProtocols[asciiUpper(AKey)] = std::move(AFunc);
}

TGraphic* tPictCache::GetImage(const QString& Url)
{
    LastFoundItem = nullptr;

    QString protocol;
    QString rest = Url;
    const qsizetype separator = Url.indexOf(protocolSeparator);
    if (separator >= 0) {
        protocol = asciiUpper(Url.left(separator));
        rest = Url.mid(separator + protocolSeparator.size());
    }
    if (protocol == u"MEM" || protocol == u"FUNC") return builtInPicture(protocol, rest);
    if (TGraphic* cached = nullptr; findCached(Url, cached)) return cached;

    bool shouldFree = false;
    TGraphic* picture = loadPicture(protocol, rest, shouldFree);
    if (List.size() > size_t(MaxCount)) deleteAt(0);
    if (!picture) return nullptr;
    return keepPicture(Url, picture, shouldFree);
}

TGraphic* tPictCache::builtInPicture(const QString& protocol, const QString& rest)
{
    if (protocol == u"MEM") {
        const auto it = MemPictures.find(hexToInt(rest));
        return it == MemPictures.end() ? nullptr : it->second;
    }
    const uint32_t number = hexToInt(rest.left(8));
    const QByteArray argument = platform::toAnsi(QStringView(rest).mid(std::min<qsizetype>(9, rest.size())));
    const auto it = PictureFunctions.find(number);
    if (it == PictureFunctions.end() || !it->second) return nullptr;
    return it->second(argument);
}

bool tPictCache::findCached(const QString& Url, TGraphic*& picture)
{
    bool found = false;
    const size_t index = find(Url, found);
    if (!found) return false;
    tPictInCache* entry = List[index].entry.get();
    LastFoundItem = entry;
    entry->LastUse = platform::clock().tickCount32();
    picture = entry->Graphic;
    return true;
}

TGraphic* tPictCache::loadPicture(const QString& protocol, const QString& rest, bool& shouldFree)
{
    TGraphic* picture = nullptr;
    const auto loader = FmtTextImgSrcProtocols.find(protocol);
    if (loader != FmtTextImgSrcProtocols.end() && loader->second) {
        // Called through a copy: the loader may register protocols while it runs.
        const tFmtTextSrcLoadProc load = loader->second;
        load(protocol, rest, picture, DefaultLifeTime, shouldFree);
    } else {
        picture = LoadPictureFile(asciiUpper(rest));
        shouldFree = true;
    }
    return picture;
}

TGraphic* tPictCache::keepPicture(const QString& Url, TGraphic* picture, bool shouldFree)
{
    auto entry = std::make_unique<tPictInCache>();
    const uint32_t now = platform::clock().tickCount32();
    entry->Graphic = picture;
    entry->LastUse = now;
    entry->LoadTime = now;
    entry->LifeTime = DefaultLifeTime;
    entry->ShouldFree = shouldFree;

    // The loader or an OnDestroy may have used the cache meanwhile, so look again.
    bool found = false;
    const size_t index = find(Url, found);
    if (found) {
        // The key was cached while we loaded: keep that entry and drop the new one, so that no
        // picture is left without an owner and the one returned lives in the cache.
        entry.reset();
        tPictInCache* existing = List[index].entry.get();
        LastFoundItem = existing;
        existing->LastUse = now;
        return existing->Graphic;
    }
    LastFoundItem = entry.get();
    List.insert(List.begin() + std::ptrdiff_t(index), Item{Url, std::move(entry)});
    return picture;
}

void tPictCache::Cleanup()
{
    const uint32_t now = platform::clock().tickCount32();
    for (size_t i = List.size(); i-- > 0;) {
        if (i >= List.size()) continue; // an OnDestroy shortened the list
        const tPictInCache* entry = List[i].entry.get();
        if (entry->LifeTime == Forever) continue;
        if (uint32_t(now - entry->LastUse) > MaxIdleTime || uint32_t(now - entry->LoadTime) > entry->LifeTime)
            deleteAt(i);
    }
}

TGraphic* tPictCache::LoadPictureFile(const QString& Path)
{
    QString path = Path;
    if (path.startsWith(u"FILE://")) path.remove(0, 7);

    // The name as the key gave it decides the kind; the name on disk may differ in case.
    QString onDisk;
    if (path.startsWith(u".\\") || path.startsWith(u"./")) {
        // Names written on Windows separate their folders with backslashes.
        QString part = path.mid(2);
        if (path.startsWith(u".\\")) part.replace(u'\\', u'/');
        bool exists = false;
        for (const QString& folder : *FFmtTextSrcBasePath) {
            onDisk = platform::resolvePathIgnoringCase(folder + part);
            if (platform::fileSystem().isFile(onDisk)) {
                path = folder + part;
                exists = true;
                break;
            }
        }
        if (!exists) return nullptr;
    }

    const qsizetype dot = path.lastIndexOf(u'.');
    const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    const QString extension = dot > slash ? path.mid(dot + 1) : QString();

    std::unique_ptr<TGraphic> picture;
    if (extension == u"BMP")
        picture = std::make_unique<TBitmap>();
    else if (extension == u"JPG" || extension == u"JPEG")
        picture = std::make_unique<TJPEGImage>();
    else if (extension == u"PNG")
        picture = std::make_unique<TPngImage>();
    else
        return nullptr;

    if (onDisk.isEmpty()) onDisk = platform::resolvePathIgnoringCase(path);
    try {
        picture->LoadFromFile(onDisk);
    } catch (const std::exception&) {
        return nullptr; // a file that is missing or does not decode is simply no picture
    }
    return picture.release();
}

// ---- Unit start and end ---------------------------------------------------------------------

void start()
{
    PictCache = new tPictCache();
}

void finish()
{
    delete PictCache;
    PictCache = nullptr;
}

} // namespace uFmtTextDraw
