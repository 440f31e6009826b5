/*
 * Turns a data folder into a loaded matrix that can be searched. A load first picks one file and
 * reads it into the store, which writes a converted file when it read a pair list; the search is
 * then pointed at the store's keys and objects. Store and search must change together, because row
 * indices from a ranking are used directly on the store's objects. The remaining functions format
 * rows and distances from the store and choose the folder itself.
 */
#include "DataService.h"

#include "DataFileGrammar.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "uUtil.h"

namespace {

QString withSlash(const QString& dir)
{
    return uUtil::WithTrailingChar(dir, QLatin1Char('/'));
}

} // namespace

DataService::DataService(const QString& dataDir, const StoreTuning& tuning)
    : m_dataDir(withSlash(dataDir)), m_tuning(tuning)
{
}

DataService::LoadPlan DataService::loadPlan() const
{
    // The converted file wins even when the pair list is newer: delete it to make a changed pair
    // list count.
    platform::FileSystem& fs = platform::fileSystem();
    const DataFolder data = folder();
    // Either path may lie outside the folder, when the record names a file read in its own place.
    const QString pairList = data.pathOf(RawMatrixFileName);
    const QString converted = data.pathOf(FormatedMatrixFileName);
    const bool reread = m_reread && fs.isFile(pairList);
    const bool formatted = !reread && fs.isFile(converted);
    // With neither file present the plan still names the pair list's path.
    const QString fileName = formatted ? converted : pairList;
    const uint64_t slowFrom = formatted ? m_tuning.longConvertedFrom : m_tuning.longPairListFrom;
    return {fileName, formatted, fs.fileSize(fileName) >= slowFrom};
}

void DataService::load(const LoadProgress& progress)
{
    const LoadPlan plan = loadPlan();
    LoadMatrix(plan.fileName, QLatin1Char(datafile::kSeparator), plan.formatted, progress);
}

void DataService::convert(const QString& pairList, const QString& out, const LoadProgress& progress)
{
    MatrixStore store;
    // A separate local store, so no service's loaded data, search or folder record changes.
    store.LoadMatrix(pairList, QLatin1Char(datafile::kSeparator), false, out, progress);
}

void DataService::LoadMatrix(const QString& fileName, QChar separator, bool formatted,
                             const LoadProgress& progress)
{
    // The converted file goes into the data folder, whatever the name of the pair list read.
    const QString convertedPath = formatted ? QString() : m_dataDir + FormatedMatrixFileName;
    // Moving the user's file aside is inside the try too: if it throws, the store has not been
    // touched and the search gets the objects already held.
    try {
        // Reading again replaces only what Kolvane made.
        if (m_reread && !formatted) m_keptAside = folder().keepUsersConverted();
        m_store.LoadMatrix(fileName, separator, formatted, convertedPath, progress, m_tuning);
    } catch (...) {
        // What was read before the failure stays searchable.
        m_search.setObjects(m_store.Keys, m_store.Objects);
        throw;
    }
    m_search.setObjects(m_store.Keys, m_store.Objects);
    // Reached only after a successful load, so a failed conversion is never recorded as Kolvane's.
    if (!formatted) folder().noteConverted(m_reread);
}

void DataService::release()
{
    m_store = MatrixStore();
    m_search.setObjects(m_store.Keys, m_store.Objects);
}

QStringList DataService::listRows(const TLevDists& ranking) const
{
    QStringList rows;
    const int n = visibleRowCount(ranking);
    rows.reserve(n);
    for (int k = 0; k < n; ++k)
        rows << rowText(m_store.Objects[ranking[size_t(k)].Index]);
    return rows;
}

QString DataService::distanceText(int a, int b, int32_t digits) const
{
    // Returns before the cell is read, so a diagonal cell that is no number cannot throw here.
    if (a == b) return QString();
    return uUtil::FloatToFixed(digits, uUtil::TextToFloat(m_store.Dists.cell(a, b)));
}

QString DataService::chooseDataDir(const QString& explicitDir, const QString& programDir)
{
    if (!explicitDir.isEmpty()) return withSlash(explicitDir);
    const QString own = withSlash(programDir);
    platform::FileSystem& fs = platform::fileSystem();
    if (!programDir.isEmpty() &&
        (fs.isFile(own + FormatedMatrixFileName) || fs.isFile(own + RawMatrixFileName)))
        return own;
    return platform::userDataDirPath();
}

bool DataService::isUsersOwnDataDir(const QString& explicitDir, const QString& programDir)
{
    return explicitDir.isEmpty() && chooseDataDir(explicitDir, programDir) != withSlash(programDir);
}
