#pragma once
// uDebugUtils: descriptions of where a thread stands (its call stack without library frames, its
// stack of named steps, its name) and the watchdog that reports threads which stopped declaring work.
//
// Thread-safety: every function and method here may be called from any thread while the unit runs
// (between start() and finish()). The registries ThreadNames and ArtificialStacks are guarded by their
// own recursive locks, each step stack by its own; these locks are always taken one at a time. The
// watchdog's pass holds its registry lock and takes the others inside it, never the other way round.
// start() and finish() run on the main thread while no other thread uses the unit.

#include "platform/StackWalk.h"
#include "uUtil.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace uDebugUtils {

// ---- Step stacks --------------------------------------------------------------------------

// A last-in, first-out stack of step texts that a thread keeps beside its real call stack.
// Every operation takes the stack's own recursive lock, so other threads may read it at any time;
// code that needs several operations to stay together holds Monitor() around them.
class tArtificialStack
{
public:
    virtual ~tArtificialStack() = default;
    // Adds a text on top.
    void Push(const QString& item);
    // Removes and returns the top text; an empty stack throws EListError.
    QString Pop();
    // The top text; an empty stack throws EListError.
    QString Peek() const;
    // Number of texts held.
    int Count() const;
    // The texts, oldest first.
    std::vector<QString> ToArray() const;
    // The stack's own lock (re-entrant).
    std::recursive_mutex& Monitor() const { return FMonitor; }

private:
    mutable std::recursive_mutex FMonitor; // guards FItems
    std::vector<QString> FItems;           // oldest first
};

// A map from thread id to T with its own re-entrant lock, which guards Items.
template <class T> struct tThreadMap
{
    std::recursive_mutex Lock;
    std::unordered_map<uint32_t, T> Items;
};

// Thread id -> the thread's name. Exists while the unit runs, nullptr otherwise.
extern tThreadMap<QString>* ThreadNames;
// Thread id -> the thread's step stack. The map shares ownership with its readers, so a stack taken
// out under the lock stays alive while it is read after the lock has been released, even if its entry
// is removed meanwhile. Exists while the unit runs, nullptr otherwise.
extern tThreadMap<std::shared_ptr<tArtificialStack>>* ArtificialStacks;
// The calling thread's own step stack, or empty. Only its own thread uses it, without a lock.
extern thread_local std::shared_ptr<tArtificialStack> ThreadArtificialStack;

// ---- Descriptions -------------------------------------------------------------------------

// Unit names whose frames are left out of call-stack texts (8-bit, the ANSI code page).
extern const uUtil::tStringArray LibraryUnitNames;

// Whether frames of that unit are left out: only the part after the name's last dot is compared,
// exactly and with case counting, with LibraryUnitNames.
bool IsLibraryUnit(const QString& UnitName);

// Finds the location of a code address; false when it has none.
using tLocationLookup = std::function<bool(uintptr_t, platform::CodeLocation&)>;

// The call-stack text of a walked stack (List may be nullptr, giving empty text): for own frames
// Skip + 1 to Skip + Limit, innermost first, "Procedure(Line)  " each, in the ANSI code page. Frames
// without a location, frames of library units and library code compiled into the program
// (CodeLocation::Library) are passed over and do not count. The stop test follows the append, so
// Limit <= 0 still gives one entry when there is one.
QByteArray GetStackListText(const platform::StackList* List, int Limit, int Skip);
// The same with the locations taken from Lookup instead of the program's debug information.
QByteArray GetStackListText(const platform::StackList* List, int Limit, int Skip,
                            const tLocationLookup& Lookup);

// GetStackListText of the stack of the thread ThreadID (0: the calling thread). A thread that has
// ended, names no thread or does not answer gives empty text.
QByteArray GetThreadStackText(uint32_t ThreadID, int Limit, int Skip);

// The name registered for ThreadID (0xFFFFFFFF: the calling thread; 0 is looked up as it is); empty
// when none is registered or the unit is not running.
QString GetThreadName(uint32_t ThreadID);

// The newest Count texts of Stack, newest first, each followed by two blanks (Count <= 0: all of
// them). Stack may be nullptr, giving empty text. Copies the stack under its own lock.
QString GetArtificialStackText(const tArtificialStack* Stack, int Count);

// GetArtificialStackText of the step stack of ThreadID: 0 or the calling thread's id reads the calling
// thread's ThreadArtificialStack without a lock; any other id its entry in ArtificialStacks, taken
// under that registry's lock, which is released before the stack is read. Empty text without a stack.
QString GetThreadArtificialStackText(uint32_t ThreadID, int Count);

// ---- Freeze watchdog ----------------------------------------------------------------------

// The watchdog's callback: it receives a frozen thread's name and its report. It is assigned and
// read under the registry lock of its watchdog, and a pass calls a copy, so it may be assigned from
// any thread while passes run, and the running callback may assign it (even clear it) itself.
class tFreezeCallback
{
public:
    using Function = std::function<void(QString name, QString report)>;

    explicit tFreezeCallback(std::recursive_mutex& lock) : FLock(lock) {}
    tFreezeCallback(const tFreezeCallback&) = delete;
    tFreezeCallback& operator=(const tFreezeCallback&) = delete;

    // Replaces the callback (nullptr clears it). Waits while a pass of another thread runs.
    tFreezeCallback& operator=(Function function);
    // A copy of the callback, empty when none is assigned.
    Function Get() const;
    explicit operator bool() const { return bool(Get()); }

private:
    std::recursive_mutex& FLock; // the watchdog's registry lock; guards FFunction
    Function FFunction;
};

// Reports threads whose last IndicateWork is older than their time-out. Times are readings of
// platform::clock().tickCount32(); elapsed times are differences modulo 2^32.
class tThreadFreezeChecker
{
public:
    // One declared thread.
    class tControlledThread
    {
    public:
        uint32_t Timeout = 0;  // milliseconds; 0 means the checker's Timeout
        uint32_t WorkMark = 0; // tick count of the last IndicateWork
    };

    // An empty registry, Timeout 600000, OnError unassigned, LastCheck 0.
    tThreadFreezeChecker();
    // Empties ThreadFreezeChecker if it refers to this object, stops and waits for the checker tasks
    // started on it, then destroys the registry. It may run on one of those tasks, from inside a pass
    // (in OnError): that pass then stops at once, and its task ends without touching this object
    // again and is not waited for.
    virtual ~tThreadFreezeChecker();
    tThreadFreezeChecker(const tThreadFreezeChecker&) = delete;
    tThreadFreezeChecker& operator=(const tThreadFreezeChecker&) = delete;

    // The calling thread declares it will declare work again within ATimeout ms (0: within Timeout).
    // Creates its entry if needed and overwrites both of its fields.
    void IndicateWork(uint32_t ATimeout);
    // Removes the calling thread's entry, if any.
    void RemoveThread();
    // Whether ThreadID (0: the calling thread) has an entry.
    bool HasThisThread(uint32_t ThreadID);
    // One pass: for every entry with now - WorkMark > its time-out, and only while OnError is assigned,
    // calls OnError(GetThreadName(id), call-stack text + "   ###   " + step-stack text). Holds the
    // registry lock for the whole pass; OnError may call IndicateWork, RemoveThread or HasThisThread
    // (entries it removes are not reported later in the pass), assign OnError, destroy this watchdog
    // or end the unit (the pass then stops at once). Failures of one entry, the callback's included,
    // are dropped. Then sets LastCheck to a fresh reading.
    void Check();
    // Starts one more checker task (a thread) and returns at once: every 10 ms it runs Check when
    // more than 10000 ms have passed since LastCheck, until the unit ends or this object is destroyed.
    void CreateCheckerThread();

protected:
    std::recursive_mutex ThreadsLock; // guards Threads and OnError
    std::unordered_map<uint32_t, tControlledThread> Threads;

public:
    std::atomic<uint32_t> Timeout{600000}; // default time-out in ms
    // Receives the thread's name and the report. Runs on the thread of the pass, under the registry
    // lock.
    tFreezeCallback OnError{ThreadsLock};
    std::atomic<uint32_t> LastCheck{0}; // tick count at which the last pass ended

private:
    void runCheckerTask(const std::atomic<bool>& stop);
};

// The process's watchdog while the unit runs; empty before start() and once it has been destroyed.
extern std::atomic<tThreadFreezeChecker*> ThreadFreezeChecker;

// Calls that are harmless through an empty reference: the first two do nothing and HasThisThread
// gives false when checker is nullptr.
void IndicateWork(tThreadFreezeChecker* checker, uint32_t ATimeout);
void RemoveThread(tThreadFreezeChecker* checker);
bool HasThisThread(tThreadFreezeChecker* checker, uint32_t ThreadID);

// ---- Unit start and end -------------------------------------------------------------------

// Creates, in this order, ThreadNames, ThreadFreezeChecker and ArtificialStacks.
void start();
// Tells the checker tasks to stop and waits for them, then destroys, in this order, ThreadNames,
// ThreadFreezeChecker and ArtificialStacks. Called by a checker task from inside a pass (in
// OnError), it stops every pass under way on that thread at once and does not wait for that task,
// which ends without touching the unit's state again.
void finish();

} // namespace uDebugUtils
