#pragma once
// uFmtTextDraw: pictures for formatted text, fetched by key and kept for a limited time.
//
// A key is "<protocol>://<rest>" or a plain file name:
//  - "MEM://<hex>": the picture MemPictures holds under that number (not cached);
//  - "FUNC://<8 hex digits><any separator><argument>": what the picture function registered under
//    that number returns for the argument (not cached);
//  - any other protocol, the empty one included: the loader registered for it, else the rest as a
//    bitmap, JPEG or PNG file name. Such pictures are cached under the key.
//
// Thread-safety: none of this is guarded. The cache, MemPictures and PictureFunctions belong to the
// one thread that draws (the GUI thread); PictCache is created by start() and destroyed by
// finish() on the thread that runs the library's lifetime.

#include "Graphics.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace uFmtTextDraw {

class tPictInCache;

// Told about an entry just before it is destroyed; the entry and its Graphic are still intact.
// Must not throw (it runs inside a destructor).
using tPictInCacheNotifyProc = std::function<void(tPictInCache* entry)>;

// A protocol loader. Gets the protocol upper-cased, the key's rest after "://" as written, Pict
// set to nullptr, the life time the entry will get (60000) and ShouldFree false. It stores the
// picture it made in Pict (or leaves nullptr) and sets ShouldFree to hand the picture over to the
// cache. An exception it throws reaches the caller of GetImage; the cache is then unchanged.
using tFmtTextSrcLoadProc = std::function<void(const QString& Protocol, const QString& Url, TGraphic*& Pict,
                                               uint32_t LifeTimeMs, bool& ShouldFree)>;

// A picture function: makes a picture for an 8-bit argument (Windows-1251), or returns nullptr.
// The picture goes to the caller of GetImage as it is; who destroys it is the function's contract.
using PictureFunction = std::function<TGraphic*(const QByteArray& argument)>;

// Pictures held by other code, by number, for "MEM://" keys. The cache neither keeps nor owns them.
extern std::map<uint32_t, TGraphic*> MemPictures;
// Picture functions by number, for "FUNC://" keys.
extern std::map<uint32_t, PictureFunction> PictureFunctions;

// One cached picture. Destroying it calls OnDestroy (if set) with the entry, then destroys Graphic
// when ShouldFree (emptying the field first).
class tPictInCache
{
public:
    tPictInCache() = default;
    virtual ~tPictInCache();
    tPictInCache(const tPictInCache&) = delete;
    tPictInCache& operator=(const tPictInCache&) = delete;

    TGraphic* Graphic = nullptr;
    uint32_t LastUse = 0;             // tick count of creation or of the last GetImage that returned it
    uint32_t LoadTime = 0;            // tick count of creation
    uint32_t LifeTime = 0;            // ms after LoadTime the entry may live; 0xFFFFFFFF: for ever
    bool ShouldFree = false;          // the entry owns Graphic
    tPictInCacheNotifyProc OnDestroy; // empty by default
};

class tPictCache
{
public:
    // Life time given to every new entry, in ms.
    static constexpr uint32_t DefaultLifeTime = 60000;
    // Cleanup removes an entry not used for longer than this, in ms.
    static constexpr uint32_t MaxIdleTime = 30000;
    // Before an entry is added, one is evicted while the cache holds more than this.
    static constexpr int MaxCount = 1000;
    // LifeTime that Cleanup never ends.
    static constexpr uint32_t Forever = 0xFFFFFFFF;

    // An empty cache with no loaders and no base folders; LastFoundItem is nullptr.
    tPictCache();
    // Destroys the loaders, then every entry (each OnDestroy runs, owned pictures are destroyed),
    // then the list of base folders. An OnDestroy may still call GetImage: entries made then are
    // destroyed in turn, after the ones the cache held.
    virtual ~tPictCache();
    tPictCache(const tPictCache&) = delete;
    tPictCache& operator=(const tPictCache&) = delete;

    // The picture for Url, or nullptr. Sets LastFoundItem to the entry returned or created, nullptr
    // when none was. A cached key (compared without regard to case) is returned, and its LastUse
    // refreshed, even when its time has run out. A key that is not cached is loaded; if the cache
    // already holds more than MaxCount entries, the entry whose key sorts first is destroyed
    // (whether or not the load gives a picture); a picture then becomes a new entry under Url as
    // written. A failed load leaves nothing behind. A cached picture stays valid until its entry
    // leaves the cache; the caller does not destroy it.
    // Throws EConvertError "'$<digits>' is not a valid integer value" for a MEM or FUNC number that
    // is not hexadecimal (or exceeds 32 bits); a loader's exception passes through.
    TGraphic* GetImage(const QString& Url);
    // Registers AFunc for the protocol AKey (ASCII letters upper-cased), replacing an earlier one.
    // The empty name serves keys without "://".
    void RegisterProtocol(const QString& AKey, tFmtTextSrcLoadProc AFunc);
    // Destroys every entry, from the last key to the first, whose LifeTime is not Forever and that
    // has been idle for more than MaxIdleTime or has lived longer than its LifeTime. Ages are
    // differences of 32-bit tick counts, so a wrapping counter is fine.
    void Cleanup();

    // Base folders for names beginning with ".\" (or "./"), tried in order; a folder is joined to
    // the name as it stands, with no separator put between. In a name beginning with ".\", a
    // backslash separates folders as "/" does. Callers add folders to the list.
    QStringList& FmtTextSrcBasePath() { return *FFmtTextSrcBasePath; }
    // Replaces the list by value (an empty list when nullptr); the previous list is destroyed, so
    // references to it taken earlier become invalid.
    void SetFmtTextSrcBasePath(std::unique_ptr<QStringList> value);

    // Number of cached entries.
    int count() const { return int(List.size()); }

    // The entry the last GetImage returned or created; nullptr after a MEM or FUNC key, a failed
    // load, or when the cache destroyed that entry since.
    tPictInCache* LastFoundItem = nullptr;

private:
    struct Item
    {
        QString key;
        std::unique_ptr<tPictInCache> entry;
    };

    // Position of key in List (found true), or where it would go.
    size_t find(const QString& key, bool& found) const;
    // Removes the entry at index from List, then destroys it; a callback that re-enters the
    // cache sees a consistent list.
    void deleteAt(size_t index);
    // Loads one picture file; nullptr when the name resolves to no file, has another extension
    // than BMP, JPG, JPEG or PNG, or does not decode.
    TGraphic* LoadPictureFile(const QString& Path);
    // The steps of GetImage: a MEM or FUNC key's picture (never cached); the picture of Url's
    // cached entry (false when none); a picture from the protocol's loader or from a file; and
    // keeping a loaded picture under Url.
    TGraphic* builtInPicture(const QString& protocol, const QString& rest);
    bool findCached(const QString& Url, TGraphic*& picture);
    TGraphic* loadPicture(const QString& protocol, const QString& rest, bool& shouldFree);
    TGraphic* keepPicture(const QString& Url, TGraphic* picture, bool shouldFree);

    std::vector<Item> List; // sorted by key, without regard to case; owns the entries
    std::unique_ptr<QStringList> FFmtTextSrcBasePath;
    std::map<QString, tFmtTextSrcLoadProc> FmtTextImgSrcProtocols; // by upper-cased protocol
};

// The process's cache: created by start(), destroyed by finish(); nullptr outside.
extern tPictCache* PictCache;

// Unit start and end, called in order by the library lifetime.
void start();
void finish();

} // namespace uFmtTextDraw
