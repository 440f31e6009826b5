#include "uDebugUtils.h"

#include "Exceptions.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/Thread.h"

#include <thread>

namespace uDebugUtils {

tThreadMap<QString>* ThreadNames = nullptr;
tThreadMap<std::shared_ptr<tArtificialStack>>* ArtificialStacks = nullptr;
thread_local std::shared_ptr<tArtificialStack> ThreadArtificialStack;
std::atomic<tThreadFreezeChecker*> ThreadFreezeChecker{nullptr};

const uUtil::tStringArray LibraryUnitNames = uUtil::ToStringArray({
    "System",         "Windows",        "SysUtils",         "Classes",     "Controls", "Forms",
    "Contnrs",        "StdCtrls",       "AnsiStrings",      "AppEvnts",    "Buttons",  "ComCtrls",
    "ExtCtrls",       "Graphics",       "pngimage",         "Variants",    "IniFiles", "IdStack",
    "IdStackWindows", "IdSocketHandle", "IdIOHandlerStack", "IdIOHandler", "JclDebug", "JclHookExcept",
});

namespace {

constexpr uint32_t checkerInterval = 10000; // ms between the end of a pass and the next
constexpr uint32_t checkerSleep = 10;       // ms between two looks at the clock

// Set at the unit's end: the application has been told to terminate, so checker tasks end.
std::atomic<bool> Terminated{false};

struct CheckerTask
{
    tThreadFreezeChecker* checker;
    std::shared_ptr<std::atomic<bool>> stop;
    std::thread thread;
};

std::mutex checkerTasksLock; // guards checkerTasks
std::vector<CheckerTask> checkerTasks;

// Tells the tasks to stop and waits for them to end. A task cannot wait for itself: when the
// calling thread is one of them (the watchdog or the unit ended by a callback of its pass), its pass
// has been abandoned, it ends as soon as the callback returns, and it is let go instead.
void stopAndJoin(std::vector<CheckerTask>& tasks)
{
    for (CheckerTask& task : tasks)
        task.stop->store(true);
    for (CheckerTask& task : tasks) {
        if (task.thread.get_id() == std::this_thread::get_id())
            task.thread.detach();
        else
            task.thread.join();
    }
    tasks.clear();
}

// A pass under way on this thread, innermost first (a callback may run a pass of its own). When a
// callback destroys the pass's watchdog or ends the unit, the pass is abandoned: its hold on the
// registry lock is given up for it (so the tasks waited for can take the lock), and after the
// callback it returns at once without touching the watchdog or the unit again.
struct PassUnderWay
{
    const tThreadFreezeChecker* checker;
    std::recursive_mutex* lock; // held once by the pass unless abandoned
    PassUnderWay* outer;
    bool abandoned = false;
};

thread_local PassUnderWay* innermostPass = nullptr;

// Abandons the calling thread's passes of checker (nullptr: of every watchdog).
void abandonPasses(const tThreadFreezeChecker* checker)
{
    for (PassUnderWay* pass = innermostPass; pass != nullptr; pass = pass->outer) {
        if (pass->abandoned || (checker != nullptr && pass->checker != checker)) continue;
        pass->abandoned = true;
        pass->lock->unlock();
    }
}

} // namespace

// ---- Step stacks --------------------------------------------------------------------------

void tArtificialStack::Push(const QString& item)
{
    std::lock_guard<std::recursive_mutex> guard(FMonitor);
    FItems.push_back(item);
}

QString tArtificialStack::Pop()
{
    std::lock_guard<std::recursive_mutex> guard(FMonitor);
    if (FItems.empty()) throw EListError(QStringLiteral("Unbalanced stack or queue operation"));
    QString item = std::move(FItems.back());
    FItems.pop_back();
    return item;
}

QString tArtificialStack::Peek() const
{
    std::lock_guard<std::recursive_mutex> guard(FMonitor);
    if (FItems.empty()) throw EListError(QStringLiteral("Unbalanced stack or queue operation"));
    return FItems.back();
}

int tArtificialStack::Count() const
{
    std::lock_guard<std::recursive_mutex> guard(FMonitor);
    return int(FItems.size());
}

std::vector<QString> tArtificialStack::ToArray() const
{
    std::lock_guard<std::recursive_mutex> guard(FMonitor);
    return FItems;
}

// ---- Descriptions -------------------------------------------------------------------------

bool IsLibraryUnit(const QString& UnitName)
{
    const qsizetype dot = UnitName.lastIndexOf(u'.');
    const QString compared = dot < 0 ? UnitName : UnitName.mid(dot + 1);
    return uUtil::IndexOfText(LibraryUnitNames, platform::toAnsi(compared), true) >= 0;
}

QByteArray GetStackListText(const platform::StackList* List, int Limit, int Skip)
{
    return GetStackListText(List, Limit, Skip, platform::locationOf);
}

QByteArray GetStackListText(const platform::StackList* List, int Limit, int Skip,
                            const tLocationLookup& Lookup)
{
    QByteArray result;
    if (List == nullptr) return result;
    int ownFrames = 0;
    for (const uintptr_t address : List->CallerAddrs) {
        platform::CodeLocation location;
        if (!Lookup(address, location)) continue;
        if (location.Library || IsLibraryUnit(location.UnitName)) continue;
        ++ownFrames;
        if (ownFrames <= Skip) continue;
        result += platform::toAnsi(location.ProcedureName);
        result += '(';
        result += QByteArray::number(location.LineNumber);
        result += ")  ";
        if (ownFrames >= Skip + Limit) break;
    }
    return result;
}

QByteArray GetThreadStackText(uint32_t ThreadID, int Limit, int Skip)
{
    if (ThreadID == 0) ThreadID = platform::currentThreadId();
    const platform::StackList list = platform::threadStack(ThreadID);
    return GetStackListText(&list, Limit, Skip);
}

QString GetThreadName(uint32_t ThreadID)
{
    if (ThreadID == 0xFFFFFFFFu) ThreadID = platform::currentThreadId();
    tThreadMap<QString>* names = ThreadNames;
    if (names == nullptr) return QString();
    std::lock_guard<std::recursive_mutex> guard(names->Lock);
    const auto it = names->Items.find(ThreadID);
    return it == names->Items.end() ? QString() : it->second;
}

QString GetArtificialStackText(const tArtificialStack* Stack, int Count)
{
    QString result;
    if (Stack == nullptr) return result;
    const std::vector<QString> items = Stack->ToArray(); // under the stack's own lock
    int appended = 0;
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        result += *it;
        result += QLatin1String("  ");
        if (++appended == Count) break;
    }
    return result;
}

QString GetThreadArtificialStackText(uint32_t ThreadID, int Count)
{
    if (ThreadID == 0 || ThreadID == platform::currentThreadId())
        return GetArtificialStackText(ThreadArtificialStack.get(), Count);
    std::shared_ptr<tArtificialStack> stack;
    if (tThreadMap<std::shared_ptr<tArtificialStack>>* stacks = ArtificialStacks) {
        std::lock_guard<std::recursive_mutex> guard(stacks->Lock);
        const auto it = stacks->Items.find(ThreadID);
        if (it != stacks->Items.end()) stack = it->second;
    }
    return GetArtificialStackText(stack.get(), Count);
}

// ---- Freeze watchdog ----------------------------------------------------------------------

tFreezeCallback& tFreezeCallback::operator=(Function function)
{
    {
        std::lock_guard<std::recursive_mutex> guard(FLock);
        FFunction.swap(function);
    }
    return *this; // the callback replaced is destroyed outside the lock
}

tFreezeCallback::Function tFreezeCallback::Get() const
{
    std::lock_guard<std::recursive_mutex> guard(FLock);
    return FFunction;
}

tThreadFreezeChecker::tThreadFreezeChecker() = default;

tThreadFreezeChecker::~tThreadFreezeChecker()
{
    tThreadFreezeChecker* self = this;
    ThreadFreezeChecker.compare_exchange_strong(self, nullptr);
    abandonPasses(this);
    // No pass may run on a destroyed watchdog: stop and wait for the tasks started on this one.
    std::vector<CheckerTask> mine;
    {
        std::lock_guard<std::mutex> guard(checkerTasksLock);
        for (auto it = checkerTasks.begin(); it != checkerTasks.end();) {
            if (it->checker == this) {
                mine.push_back(std::move(*it));
                it = checkerTasks.erase(it);
            } else {
                ++it;
            }
        }
    }
    stopAndJoin(mine);
}

void tThreadFreezeChecker::IndicateWork(uint32_t ATimeout)
{
    std::lock_guard<std::recursive_mutex> guard(ThreadsLock);
    tControlledThread& entry = Threads[platform::currentThreadId()];
    entry.Timeout = ATimeout;
    entry.WorkMark = platform::clock().tickCount32();
}

void tThreadFreezeChecker::RemoveThread()
{
    std::lock_guard<std::recursive_mutex> guard(ThreadsLock);
    Threads.erase(platform::currentThreadId());
}

bool tThreadFreezeChecker::HasThisThread(uint32_t ThreadID)
{
    if (ThreadID == 0) ThreadID = platform::currentThreadId();
    std::lock_guard<std::recursive_mutex> guard(ThreadsLock);
    return Threads.count(ThreadID) != 0;
}

void tThreadFreezeChecker::Check()
{
    {
        std::unique_lock<std::recursive_mutex> guard(ThreadsLock);
        PassUnderWay pass{this, &ThreadsLock, innermostPass};
        innermostPass = &pass;
        struct Leave
        {
            PassUnderWay& pass;
            ~Leave() { innermostPass = pass.outer; }
        } leave{pass};

        const uint32_t now = platform::clock().tickCount32();
        // The callback may add or remove entries (the lock is re-entrant), which would invalidate an
        // iterator over the map: walk a list of the ids and look each one up afresh.
        std::vector<uint32_t> ids;
        ids.reserve(Threads.size());
        for (const auto& entry : Threads)
            ids.push_back(entry.first);
        for (const uint32_t id : ids) {
            const auto it = Threads.find(id);
            if (it == Threads.end()) continue;
            const uint32_t timeout = it->second.Timeout != 0 ? it->second.Timeout : Timeout.load();
            if (uint32_t(now - it->second.WorkMark) <= timeout) continue;
            // A copy: the callback may assign OnError, which would destroy the closure that runs.
            const tFreezeCallback::Function callback = OnError.Get();
            if (!callback) continue;
            try {
                QString report = platform::fromAnsi(GetThreadStackText(id, 16, 0) + "   ###   ");
                report += GetThreadArtificialStackText(id, 16);
                const QString name = GetThreadName(id);
                callback(name, report);
            } catch (...) {
                // One thread's failure must not keep the others from being reported.
            }
            if (pass.abandoned) {
                // The watchdog or the unit is gone, and the lock with it.
                guard.release();
                return;
            }
        }
    }
    LastCheck = platform::clock().tickCount32();
}

void tThreadFreezeChecker::CreateCheckerThread()
{
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard<std::mutex> guard(checkerTasksLock);
    checkerTasks.push_back(CheckerTask{this, stop, std::thread([this, stop] { runCheckerTask(*stop); })});
}

void tThreadFreezeChecker::runCheckerTask(const std::atomic<bool>& stop)
{
    while (!Terminated.load() && !stop.load()) {
        platform::sleepMs(checkerSleep);
        if (uint32_t(platform::clock().tickCount32() - LastCheck.load()) > checkerInterval) {
            try {
                Check();
            } catch (...) {
                // A task that serves the whole process goes on with the next pass.
            }
        }
    }
}

void IndicateWork(tThreadFreezeChecker* checker, uint32_t ATimeout)
{
    if (checker != nullptr) checker->IndicateWork(ATimeout);
}

void RemoveThread(tThreadFreezeChecker* checker)
{
    if (checker != nullptr) checker->RemoveThread();
}

bool HasThisThread(tThreadFreezeChecker* checker, uint32_t ThreadID)
{
    return checker != nullptr && checker->HasThisThread(ThreadID);
}

// ---- Unit start and end -------------------------------------------------------------------

void start()
{
    Terminated = false;
    ThreadNames = new tThreadMap<QString>;
    ThreadFreezeChecker = new tThreadFreezeChecker;
    ArtificialStacks = new tThreadMap<std::shared_ptr<tArtificialStack>>;
}

void finish()
{
    // The tasks stop first: a pass still running would read the name registry destroyed below.
    Terminated = true;
    abandonPasses(nullptr);
    std::vector<CheckerTask> tasks;
    {
        std::lock_guard<std::mutex> guard(checkerTasksLock);
        tasks.swap(checkerTasks);
    }
    stopAndJoin(tasks);

    delete ThreadNames;
    ThreadNames = nullptr;
    delete ThreadFreezeChecker.load(); // its destructor empties the reference
    ThreadFreezeChecker = nullptr;
    delete ArtificialStacks;
    ArtificialStacks = nullptr;
}

} // namespace uDebugUtils
