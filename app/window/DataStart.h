#pragma once
// How the window comes to its data before it loads, and when a file is dropped on it or given on the
// command line ("Open with"): the first start in the user's own folder without data, replacing
// earlier data, and a converted file older than its pair list. The rules are the core's
// (DataFolder); this file only asks the user and passes the answers on. GUI thread only.

#include "DataFolder.h"
#include "FirstStartDialog.h"

#include <QString>

#include <functional>

class DataService;

// The questions about data, asked of the user. The program's are dialogs; tests install recorders,
// so no modal dialog ever waits in a test.
class DataPrompts
{
public:
    // Places a file as the folder's data and says what happened (DataFolder::place).
    using Choose = FirstStartDialog::Choose;

    virtual ~DataPrompts() = default;
    // The first start without data in the user's own folder dataDir: offers the installed sample
    // (sample; empty when none is installed), a file of the user's choice, or the empty window.
    // Each choice goes through choose; returns once a choice was placed or the user left.
    virtual void firstStart(const QString& dataDir, const QString& sample, const Choose& choose) = 0;
    // True when the data in dataDir may be replaced by file.
    virtual bool askReplace(const QString& file, const QString& dataDir) = 0;
    // True when the pair list is to be read again, although the converted file is the one read.
    virtual bool askReread(const QString& pairList, const QString& converted) = 0;
    // Tells the user something: a problem, or a note about what was done.
    virtual void tell(const QString& message, bool problem) = 0;
};

namespace DataStart {

// The prompts in use: the dialogs, unless a test installed others.
DataPrompts& prompts();
// Puts prompts in place of the ones in use while it lives (tests); the ones before come back when it
// goes. The caller keeps prompts alive meanwhile.
class ScopedPrompts
{
public:
    explicit ScopedPrompts(DataPrompts& prompts);
    ~ScopedPrompts();
    ScopedPrompts(const ScopedPrompts&) = delete;
    ScopedPrompts& operator=(const ScopedPrompts&) = delete;

private:
    DataPrompts* m_before;
};

// Runs before the window's first load. file: the data file named on the command line (empty for
// none), opened as openFile does. usersOwnFolder: the data folder is the user's own (not named, not
// the program's), where a start without data offers a choice instead of an error. Then, when the
// pair list is newer than the converted file read, asks once whether to read it again. Returns false
// when the window is to open empty without loading (the user left the first-start choice).
bool prepare(DataService& data, const QString& file, bool usersOwnFolder);

// Runs after the window's load: tells where a converted file of the user's own was kept when the
// pair list was read again.
void afterLoad(const DataService& data);

// Makes file the folder's data: a file that is no data file is told and changes nothing; when the
// folder holds data already the user is asked first, and letGo (when given) is called before the
// folder's files change, for the window to let go of the data it loaded from them. Returns true when
// the window is to load the folder's data: it changed, or was let go of.
bool openFile(DataService& data, const QString& file, const std::function<void()>& letGo = {});

} // namespace DataStart
