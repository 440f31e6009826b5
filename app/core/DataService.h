#pragma once
// One data folder's matrix and its search: the rules the window and kolvane-query share, each
// written here once. Which file is read (the converted file when it exists, else the pair list, which
// is then converted into the same folder), what stays searchable after a load error, the ranking of
// a panel's text, and the text the distance field shows. No widgets. One thread loads; after that
// every const member may be called from any thread.

#include "DataFolder.h"
#include "MatrixStore.h"
#include "ObjectSearch.h"

#include <QString>

#include <cstdint>

class DataService
{
public:
    // The folder the data files are read from and the converted file is written to; a trailing '/'
    // is added when missing.
    // tuning steers how loads are done (threads, blocks, what counts as a long load), never what they
    // read or write.
    explicit DataService(const QString& dataDir, const StoreTuning& tuning = {});

    // The data folder, with its trailing '/'.
    const QString& dataDir() const { return m_dataDir; }
    // The file a load reads: the converted file when it exists, else the pair list.
    struct LoadPlan
    {
        QString fileName;
        bool formatted; // the converted file
        bool slow;      // large enough that reading (and converting) takes about half a second or more
    };
    LoadPlan loadPlan() const;

    // The keeper of the data folder: what in it is the user's, placing a chosen file, staleness.
    DataFolder folder() const { return DataFolder(m_dataDir); }
    // Makes the next load read the pair list (when there is one) even though a converted file
    // exists, and write the converted file anew: a converted file of the user's own is moved aside
    // first (that move failing throws EInOutError), and the new one is recorded as Kolvane's.
    void rereadPairList() { m_reread = true; }
    // The name in the data folder that a converted file of the user's own was moved to before the
    // pair list was read again; empty when there was none.
    const QString& keptAside() const { return m_keptAside; }

    // Reads the data folder's matrix as loadPlan() says. Throws what LoadMatrix throws.
    void load(const LoadProgress& progress = {});
    // Reads the pair list pairList and writes its converted file to out, completely or not at all.
    // Throws what LoadMatrix throws; out is then not written.
    static void convert(const QString& pairList, const QString& out, const LoadProgress& progress = {});
    // Reads fileName (a converted file when formatted, else a pair list, after which the converted
    // file is written into the data folder). Every failure throws with the user's text (EInOutError,
    // EListError), or LoadCancelled when progress asks to stop (nothing is then written); whatever
    // was read before a failure is searchable.
    void LoadMatrix(const QString& fileName, QChar separator, bool formatted,
                    const LoadProgress& progress = {});

    // Lets go of the loaded data and of the files it was read from, so that the data folder's entries
    // can be removed or renamed (Windows lets nobody do that to a loaded file). Nothing is searchable
    // afterwards until the next load.
    void release();

    const MatrixStore& store() const { return m_store; }
    int count() const { return m_store.count(); }

    // The ranking of every object for a panel's search text.
    void GetDists(const QString& text, TLevDists& ranking) const { m_search.GetDists(text, ranking); }
    // The ranking a panel shows for its text: the typed text's, or another reading's when that one's
    // best row is listed and strictly better (ObjectSearch::rank). Returns the reading ranked.
    SearchReading rank(const QString& text, TLevDists& ranking) const { return m_search.rank(text, ranking); }
    // The reading rank would rank for text, without ranking it.
    SearchReading bestReading(const QString& text) const { return m_search.bestReading(text); }
    // The texts of the rows a result list shows for a ranking, in order.
    QStringList listRows(const TLevDists& ranking) const;
    // What the distance field shows for object a selected on the left and b on the right, with digits
    // decimals: the empty text for the same object, else the cell Dists[a][b] as a number. Throws
    // EConvertError ("'%s' is not a valid floating point value") when the cell is not a number.
    QString distanceText(int a, int b, int32_t digits) const;

    // The data folder a program uses: explicitDir when given; else the program's own folder when it
    // holds either data file (portable use); else $XDG_DATA_HOME/kolvane/ ($XDG_DATA_HOME only when
    // absolute, ~/.local/share otherwise). Always with a trailing '/'.
    static QString chooseDataDir(const QString& explicitDir, const QString& programDir);
    // True when that folder is the user's own data folder under $XDG_DATA_HOME: neither named
    // (--data-dir) nor the program's own folder. Only there does a start without data lead to a
    // choice of data instead of an error.
    static bool isUsersOwnDataDir(const QString& explicitDir, const QString& programDir);

private:
    QString m_dataDir;
    StoreTuning m_tuning;
    MatrixStore m_store;
    ObjectSearch m_search;
    bool m_reread = false;
    QString m_keptAside;
};
