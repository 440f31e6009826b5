// Thread descriptions (call stacks, step stacks, names) and the freeze watchdog, on real threads.
// Runs under AddressSanitizer and ThreadSanitizer: the watchdog asks other threads for their stacks
// through a signal while they are blocked, and checker tasks run passes on their own threads.
// Runs under Wine too, where the watchdog suspends the other thread instead.

#include "uDebugUtils.h"

#include "Exceptions.h"
#include "OptimisedProbe.h"
#include "platform/Clock.h"
#include "platform/StackWalk.h"
#include "platform/Thread.h"
#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtTest>

#include <condition_variable>
#include <csignal>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <sys/syscall.h>
#endif

using namespace uDebugUtils;
using namespace testsupport;

namespace {

// A worker that registers its name and steps, declares work and then blocks until released: on a
// condition variable, or (viaGate) in std::mutex::lock of a gate that the test holds.
struct FrozenWorker
{
    std::mutex mutex; // guards everything below
    std::condition_variable changed;
    bool viaGate = false;
    uint32_t timeout = 0;
    bool blocked = false;
    bool release = false;
    uint32_t tid = 0;
    int bodyLine = 0;
    int innerLine = 0;
    std::mutex gate;
};

// Whether the worker thread tid sleeps inside the lock of mutex rather than on its way there.
#ifdef _WIN32
// On Windows: its suspended context stands in one of ntdll's wait calls. Once the worker has set
// its flag and let go of its own mutex, the gate's lock is the only wait left on its path.
bool sleepsInLock(uint32_t tid, const std::mutex*)
{
    const platform::StackList list = platform::threadStack(tid);
    if (list.CallerAddrs.empty()) return false;
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    for (const char* wait :
         {"NtWaitForSingleObject", "NtWaitForMultipleObjects", "NtWaitForAlertByThreadId"}) {
        const auto entry = reinterpret_cast<uintptr_t>(GetProcAddress(ntdll, wait));
        // A system call's stub is a few instructions long; the thread stands right after its syscall.
        if (entry != 0 && list.CallerAddrs[0] - entry < 32) return true;
    }
    return false;
}
#else
// On Linux: it sleeps in the kernel on the mutex's futex, as /proc reports its system call.
bool sleepsInLock(uint32_t tid, const std::mutex* mutex)
{
    QFile file(QStringLiteral("/proc/self/task/%1/syscall").arg(tid));
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QList<QByteArray> fields = file.readAll().split(' ');
    return fields.size() > 1 && fields[0].toLong() == SYS_futex &&
           fields[1].toULongLong(nullptr, 0) == quintptr(mutex);
}
#endif

bool threadExists(uint32_t tid)
{
#ifdef _WIN32
    // No /proc there; a thread's object outlives the thread while a handle is open, so ask whether
    // it still runs.
    HANDLE thread = OpenThread(SYNCHRONIZE | THREAD_QUERY_LIMITED_INFORMATION, FALSE, tid);
    if (thread == nullptr) return false;
    const bool runs = GetProcessIdOfThread(thread) == GetCurrentProcessId() &&
                      WaitForSingleObject(thread, 0) == WAIT_TIMEOUT;
    CloseHandle(thread);
    return runs;
#else
    return QFileInfo::exists(QStringLiteral("/proc/self/task/%1").arg(tid));
#endif
}

// Runs a named function on a thread that has ended when this returns; yields that thread's id.
uint32_t idOfEndedThread(const std::function<void()>& body)
{
    uint32_t id = 0;
    std::thread thread([&] {
        id = platform::currentThreadId();
        body();
    });
    thread.join();
    return id;
}

void setName(uint32_t id, const QString& name)
{
    std::lock_guard<std::recursive_mutex> guard(ThreadNames->Lock);
    ThreadNames->Items[id] = name;
}

} // namespace

// The frames below carry names and lines the tests expect in call-stack texts.

static __attribute__((noinline)) void frozenWorkerInner(FrozenWorker* w)
{
    if (w->viaGate) {
        {
            std::lock_guard<std::mutex> guard(w->mutex);
            w->innerLine = __LINE__ + 4;
            w->blocked = true; // on its way: the test waits until it sleeps in the lock
            w->changed.notify_all();
        }
        w->gate.lock();
        w->gate.unlock();
        return;
    }
    std::unique_lock<std::mutex> lock(w->mutex);
    w->blocked = true;
    w->changed.notify_all();
    while (!w->release) {
        w->innerLine = __LINE__ + 1;
        w->changed.wait(lock);
    }
}

static __attribute__((noinline)) void frozenWorkerBody(FrozenWorker* w)
{
    const uint32_t tid = platform::currentThreadId();
    auto steps = std::make_shared<tArtificialStack>();
    steps->Push(QStringLiteral("open"));
    steps->Push(QStringLiteral("read"));
    steps->Push(QStringLiteral("parse"));
    ThreadArtificialStack = steps;
    {
        std::lock_guard<std::recursive_mutex> guard(ArtificialStacks->Lock);
        ArtificialStacks->Items[tid] = steps;
    }
    setName(tid, QStringLiteral("frozen worker"));
    IndicateWork(ThreadFreezeChecker, w->timeout);
    {
        std::lock_guard<std::mutex> guard(w->mutex);
        w->tid = tid;
        w->bodyLine = __LINE__ + 2;
    }
    frozenWorkerInner(w);
}

// Runs frozenWorkerBody on its own thread until it blocks. Whatever becomes of the test, the
// destructor lets the worker go and joins it, so a failing check fails its own test only.
class FrozenWorkerThread
{
public:
    explicit FrozenWorkerThread(FrozenWorker& w) : m_worker(w)
    {
        if (w.viaGate) w.gate.lock();
        m_thread = std::thread(frozenWorkerBody, &w);
        std::unique_lock<std::mutex> lock(w.mutex);
        w.changed.wait(lock, [&] { return w.blocked; });
    }
    ~FrozenWorkerThread()
    {
        {
            std::lock_guard<std::mutex> guard(m_worker.mutex);
            m_worker.release = true;
            m_worker.changed.notify_all();
        }
        if (m_worker.viaGate) m_worker.gate.unlock();
        m_thread.join();
    }
    FrozenWorkerThread(const FrozenWorkerThread&) = delete;
    FrozenWorkerThread& operator=(const FrozenWorkerThread&) = delete;

private:
    FrozenWorker& m_worker;
    std::thread m_thread;
};

static __attribute__((noinline)) QByteArray ownStackProbe(int& line, int limit, int skip)
{
    line = __LINE__ + 1;
    QByteArray text = GetThreadStackText(0, limit, skip);
    return text;
}

#ifndef _WIN32
// Linux asks another thread for its stack through a signal; Windows suspends the thread, so no
// answer can come late there.

// A thread that blocks every signal, so a stack request stays pending until it unblocks.
struct SignalBlocker
{
    std::mutex mutex; // guards everything below
    std::condition_variable changed;
    int stage = 0; // 1: signals blocked; 2: unblocked and waiting to end
    bool unblock = false;
    bool finish = false;
    uint32_t tid = 0;
};

static __attribute__((noinline)) void signalBlockingWorker(SignalBlocker* b)
{
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    std::unique_lock<std::mutex> lock(b->mutex);
    b->tid = platform::currentThreadId();
    b->stage = 1;
    b->changed.notify_all();
    b->changed.wait(lock, [b] { return b->unblock; });
    lock.unlock();
    pthread_sigmask(SIG_SETMASK, &old, nullptr); // the request that timed out is delivered now
    lock.lock();
    b->stage = 2;
    b->changed.notify_all();
    while (!b->finish)
        b->changed.wait(lock);
}
#endif

class TstUDebugUtils : public QObject
{
    Q_OBJECT

private:
    SteppingClock clock;

private slots:
    void init()
    {
        clock.tick = 0;
        clock.readFor = nullptr;
        platform::setClock(&clock);
        uDebugUtils::start();
    }
    void cleanup()
    {
        uDebugUtils::finish();
        ThreadArtificialStack.reset();
        platform::setClock(nullptr);
    }

    // ---- Names of frames ------------------------------------------------------------------

    void readableProcedureName_data()
    {
        QTest::addColumn<QByteArray>("demangled");
        QTest::addColumn<QString>("expected");
        QTest::newRow("C function") << QByteArray("main") << "main";
        QTest::newRow("const member with parameters")
            << QByteArray("ns::Foo::bar(QString const&, int) const") << "ns::Foo::bar";
        QTest::newRow("template function with return type and ABI tag")
            << QByteArray("std::vector<int, std::allocator<int> > ns::make[abi:cxx11]<int>(void (*)(int))")
            << "ns::make";
        QTest::newRow("anonymous namespace") << QByteArray("(anonymous namespace)::helper(int)") << "helper";
        QTest::newRow("call operator of a lambda")
            << QByteArray("Tst::run()::{lambda()#1}::operator()() const")
            << "Tst::run()::{lambda()#1}::operator()";
        QTest::newRow("comparison operator")
            << QByteArray("bool operator<(A const&, A const&)") << "operator<";
        QTest::newRow("named operator")
            << QByteArray("Pool::operator new(unsigned long)") << "Pool::operator new";
        QTest::newRow("clone made by the optimiser")
            << QByteArray("Tst::run() [clone .isra.0]") << "Tst::run";
        QTest::newRow("cold part of a specialised clone")
            << QByteArray("ns::Foo::bar(int) const [clone .constprop.0] [clone .cold]") << "ns::Foo::bar";
    }
    void readableProcedureName()
    {
        QFETCH(QByteArray, demangled);
        QFETCH(QString, expected);
        QCOMPARE(platform::readableProcedureName(demangled), expected);
    }

    void isLibraryUnit_data()
    {
        QTest::addColumn<QString>("unit");
        QTest::addColumn<bool>("library");
        QTest::newRow("dotted name, last part listed") << "Vcl.Forms" << true;
        QTest::newRow("listed name") << "Forms" << true;
        QTest::newRow("case differs") << "forms" << false;
        QTest::newRow("first of the list") << "System" << true;
        QTest::newRow("last of the list") << "JclHookExcept" << true;
        QTest::newRow("several dots") << "a.b.Classes" << true;
        QTest::newRow("dot at the end") << "Classes." << false;
        QTest::newRow("generic comparers never match") << "System.Generics.Defaults" << false;
        QTest::newRow("own unit") << "uDebugUtils" << false;
        QTest::newRow("empty") << "" << false;
    }
    void isLibraryUnit()
    {
        QFETCH(QString, unit);
        QFETCH(bool, library);
        QCOMPARE(IsLibraryUnit(unit), library);
        QCOMPARE(LibraryUnitNames.size(), size_t(24));
    }

    // ---- Call-stack texts over a synthetic stack ------------------------------------------

    void stackListText_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("skip");
        QTest::addColumn<QByteArray>("expected");
        // Own frames A to F, with frames of no location, of library units and of library code between
        // them.
        QTest::newRow("all own frames")
            << 16 << 0 << QByteArray("A(11)  B(12)  C(13)  D(14)  E(15)  \xD8\xE0\xE3(16)  ");
        QTest::newRow("skip 2 limit 3") << 3 << 2 << QByteArray("C(13)  D(14)  E(15)  ");
        QTest::newRow("limit 1") << 1 << 0 << QByteArray("A(11)  ");
        QTest::newRow("skip 5 leaves the last") << 16 << 5 << QByteArray("\xD8\xE0\xE3(16)  ");
        QTest::newRow("skip all") << 16 << 6 << QByteArray();
        QTest::newRow("limit 0 stops after the first append") << 0 << 0 << QByteArray("A(11)  ");
    }
    void stackListText()
    {
        QFETCH(int, limit);
        QFETCH(int, skip);
        QFETCH(QByteArray, expected);
        struct Frame
        {
            bool located;
            const char* unit;
            QString procedure;
            int line;
            bool library = false; // library code compiled into the program
        };
        const std::vector<Frame> frames = {
            {true, "tst", "A", 11},
            {false, "", "", 0},
            {true, "System", "Lib", 90},
            {true, "Unit1", "B", 12},
            {true, "Unit1", "std::mutex::lock", 93, true},
            {true, "Vcl.Forms", "Lib", 91},
            {true, "Unit1", "C", 13},
            {true, "Unit1", "D", 14},
            {true, "forms", "E", 15},
            {false, "", "", 0},
            {true, "Unit1", QStringLiteral(u"Шаг"), 16},
            {true, "JclDebug", "Lib", 92},
        };
        platform::StackList list;
        for (size_t i = 0; i < frames.size(); ++i)
            list.CallerAddrs.push_back(0x1000 + i);
        const tLocationLookup lookup = [&](uintptr_t address, platform::CodeLocation& location) {
            const Frame& frame = frames.at(address - 0x1000);
            if (!frame.located) return false;
            location.UnitName = QString::fromLatin1(frame.unit);
            location.ProcedureName = frame.procedure;
            location.LineNumber = frame.line;
            location.Library = frame.library;
            return true;
        };
        QCOMPARE(GetStackListText(&list, limit, skip, lookup), expected);
    }

    void stackListTextWithoutOwnFrames()
    {
        const tLocationLookup libraryOnly = [](uintptr_t address, platform::CodeLocation& location) {
            if (address == 1) return false;
            location.UnitName = QStringLiteral("System.SysUtils");
            location.ProcedureName = QStringLiteral("Raise");
            location.LineNumber = 7;
            return true;
        };
        platform::StackList list{{1, 2, 3}};
        QCOMPARE(GetStackListText(&list, 16, 0, libraryOnly), QByteArray());
        QCOMPARE(GetStackListText(nullptr, 16, 0, libraryOnly), QByteArray());
    }

    // ---- Real stacks ----------------------------------------------------------------------

    void ownStackText()
    {
        int line = 0;
        // The walk's own frame (GetThreadStackText) is the innermost own frame.
        const QByteArray text = ownStackProbe(line, 2, 0);
        const QRegularExpression shape(
            QStringLiteral("^uDebugUtils::GetThreadStackText\\(\\d+\\)  ownStackProbe\\(%1\\)  $").arg(line));
        QVERIFY2(shape.match(QString::fromLatin1(text)).hasMatch(), text.constData());
        QCOMPARE(ownStackProbe(line, 1, 1), "ownStackProbe(" + QByteArray::number(line) + ")  ");
        // The remaining frames are this test's (its slot and the code moc generated for it).
        const QByteArray all = ownStackProbe(line, 16, 1);
        QVERIFY2(all.contains("TstUDebugUtils::ownStackText("), all.constData());
        QVERIFY2(!all.contains("QTest") && !all.contains("__libc"), all.constData());
    }

    void optimisedFrameShowsItsOwnCallLine()
    {
        // The walk is inlined twice into the probe; the probe's entry is the line of its own call.
        int line = 0;
        const QByteArray text = optimisedStackProbe(line, 2);
        const QRegularExpression shape(
            QStringLiteral("^uDebugUtils::GetThreadStackText\\(\\d+\\)  optimisedStackProbe\\(%1\\)  $")
                .arg(line));
        QVERIFY2(shape.match(QString::fromLatin1(text)).hasMatch(), text.constData());
    }

    void frozenWorkerIsReported_data()
    {
        QTest::addColumn<bool>("viaGate");
        QTest::newRow("waiting on a condition") << false;
#if !defined(__SANITIZE_THREAD__)
        // ThreadSanitizer holds signals back while a thread waits inside its mutex interceptor, so
        // such a thread cannot be asked for its stack in that build.
        QTest::newRow("waiting for a mutex") << true;
#endif
    }
    void frozenWorkerIsReported()
    {
        QFETCH(bool, viaGate);
        clock.tick = 1000;
        FrozenWorker w;
        w.viaGate = viaGate;
        w.timeout = 5000;
        QStringList names, reports;
        {
            FrozenWorkerThread worker(w);
            if (viaGate) QTRY_VERIFY_WITH_TIMEOUT(sleepsInLock(w.tid, &w.gate), 30000);
            ThreadFreezeChecker.load()->OnError = [&](QString name, QString report) {
                names << name;
                reports << report;
            };
            clock.tick = 6000; // exactly the time-out
            ThreadFreezeChecker.load()->Check();
            QVERIFY(reports.isEmpty());
            QCOMPARE(ThreadFreezeChecker.load()->LastCheck.load(), 6000u);
            clock.tick = 6001;
            ThreadFreezeChecker.load()->Check();
        }

        QCOMPARE(names, QStringList{"frozen worker"});
        // Its own frames, innermost first; nothing of the standard library compiled into this program
        // (the mutex, the thread's start), of the C runtime, the signal handler or the trampoline.
        const QRegularExpression shape(
            QStringLiteral(
                "^frozenWorkerInner\\(%1\\)  frozenWorkerBody\\(%2\\)     ###   parse  read  open  $")
                .arg(w.innerLine)
                .arg(w.bodyLine));
        QVERIFY2(shape.match(reports.value(0)).hasMatch(), qPrintable(reports.value(0)));
    }

#ifndef _WIN32
    void lateAnswerIsDropped()
    {
        SignalBlocker b;
        std::thread thread(signalBlockingWorker, &b);
        uint32_t tid = 0;
        {
            std::unique_lock<std::mutex> lock(b.mutex);
            b.changed.wait(lock, [&] { return b.stage == 1; });
            tid = b.tid;
        }
        QVERIFY(platform::threadStack(tid, 50).CallerAddrs.empty());
        {
            std::unique_lock<std::mutex> lock(b.mutex);
            b.unblock = true;
            b.changed.notify_all();
            b.changed.wait(lock, [&] { return b.stage == 2; });
        }
        // The late answer went nowhere; the next request is answered by the thread itself.
        const platform::StackList list = platform::threadStack(tid, 5000);
        const QByteArray text = GetStackListText(&list, 1, 0);
        {
            std::lock_guard<std::mutex> guard(b.mutex);
            b.finish = true;
            b.changed.notify_all();
        }
        thread.join();
        QVERIFY2(text.startsWith("signalBlockingWorker("), text.constData());
    }
#endif

    // ---- Step stacks and names ------------------------------------------------------------

    void artificialStackText_data()
    {
        QTest::addColumn<QStringList>("pushed");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("expected");
        QTest::newRow("count 2 of three") << QStringList{"a", "b", "c"} << 2 << "c  b  ";
        QTest::newRow("count 16 of three") << QStringList{"a", "b", "c"} << 16 << "c  b  a  ";
        QTest::newRow("count 1") << QStringList{"a", "b", "c"} << 1 << "c  ";
        QTest::newRow("empty stack") << QStringList{} << 16 << "";
    }
    void artificialStackText()
    {
        QFETCH(QStringList, pushed);
        QFETCH(int, count);
        QFETCH(QString, expected);
        tArtificialStack stack;
        for (const QString& item : pushed)
            stack.Push(item);
        QCOMPARE(GetArtificialStackText(&stack, count), expected);
        QCOMPARE(stack.Count(), int(pushed.size()));
        QCOMPARE(GetArtificialStackText(nullptr, count), QString());
    }

    void artificialStackPopOfEmptyThrows()
    {
        tArtificialStack stack;
        stack.Push("a");
        QCOMPARE(stack.Peek(), QString("a"));
        QCOMPARE(stack.Pop(), QString("a"));
        QVERIFY_THROWS_EXCEPTION(EListError, stack.Pop());
    }

    void threadArtificialStackText()
    {
        const uint32_t own = platform::currentThreadId();
        ThreadArtificialStack = std::make_shared<tArtificialStack>();
        ThreadArtificialStack->Push("mine");
        auto registered = std::make_shared<tArtificialStack>();
        registered->Push("registered");
        auto other = std::make_shared<tArtificialStack>();
        other->Push("other");
        {
            std::lock_guard<std::recursive_mutex> guard(ArtificialStacks->Lock);
            ArtificialStacks->Items[own] = registered;
            ArtificialStacks->Items[own + 1] = other;
        }
        QCOMPARE(GetThreadArtificialStackText(own, 16), QString("mine  "));
        QCOMPARE(GetThreadArtificialStackText(0, 16), QString("mine  "));
        QCOMPARE(GetThreadArtificialStackText(own + 1, 16), QString("other  "));
        QCOMPARE(GetThreadArtificialStackText(own + 2, 16), QString());
    }

    void threadName()
    {
        setName(0, "id zero");
        setName(platform::currentThreadId(), "main");
        QCOMPARE(GetThreadName(0), QString("id zero"));
        QCOMPARE(GetThreadName(0xFFFFFFFF), QString("main"));
        QCOMPARE(GetThreadName(platform::currentThreadId() + 1), QString());
    }

    // ---- The watchdog ---------------------------------------------------------------------

    void checkTimeRules_data()
    {
        QTest::addColumn<int>("earlierTimeout"); // an IndicateWork 10 ms before, -1 for none
        QTest::addColumn<uint>("ownTimeout");
        QTest::addColumn<uint>("checkerTimeout");
        QTest::addColumn<uint>("workMark");
        QTest::addColumn<uint>("now");
        QTest::addColumn<bool>("reported");
        QTest::newRow("equal to own time-out") << -1 << 5000u << 600000u << 1000u << 6000u << false;
        QTest::newRow("one more than own time-out") << -1 << 5000u << 600000u << 1000u << 6001u << true;
        QTest::newRow("0 takes the checker's, equal") << -1 << 0u << 3000u << 1000u << 4000u << false;
        QTest::newRow("0 takes the checker's, one more") << -1 << 0u << 3000u << 1000u << 4001u << true;
        QTest::newRow("5000 then 0 is judged by the checker's")
            << 5000 << 0u << 100000u << 1000u << 7000u << false;
        QTest::newRow("wrap within the time-out") << -1 << 1000u << 600000u << 0xFFFFFF00u << 0x100u << false;
        QTest::newRow("wrap beyond the time-out") << -1 << 100u << 600000u << 0xFFFFFF00u << 0x100u << true;
    }
    void checkTimeRules()
    {
        QFETCH(int, earlierTimeout);
        QFETCH(uint, ownTimeout);
        QFETCH(uint, checkerTimeout);
        QFETCH(uint, workMark);
        QFETCH(uint, now);
        QFETCH(bool, reported);
        tThreadFreezeChecker* checker = ThreadFreezeChecker;
        QCOMPARE(checker->Timeout.load(), 600000u);
        if (earlierTimeout >= 0) {
            clock.tick = workMark - 10;
            checker->IndicateWork(uint32_t(earlierTimeout));
        }
        clock.tick = workMark;
        checker->IndicateWork(ownTimeout);
        checker->Timeout = checkerTimeout; // a change after IndicateWork applies to the next pass
        int calls = 0;
        checker->OnError = [&](QString, QString) { ++calls; };
        clock.tick = now;
        checker->Check();
        QCOMPARE(calls, reported ? 1 : 0);
        QCOMPARE(checker->LastCheck.load(), now);
    }

    void checkWithoutCallbackOnlyNotesTime()
    {
        tThreadFreezeChecker* checker = ThreadFreezeChecker;
        clock.tick = 500;
        checker->Check(); // empty registry
        QCOMPARE(checker->LastCheck.load(), 500u);
        checker->IndicateWork(1);
        clock.tick = 900000;
        checker->Check(); // a frozen thread but nobody to tell
        QCOMPARE(checker->LastCheck.load(), 900000u);
        QVERIFY(checker->HasThisThread(0));
        QVERIFY(checker->HasThisThread(platform::currentThreadId()));
        checker->RemoveThread();
        QVERIFY(!checker->HasThisThread(0));
    }

    void passSurvivesCallbacksThatThrowOrChangeTheRegistry()
    {
        tThreadFreezeChecker* checker = ThreadFreezeChecker;
        const uint32_t ended1 = idOfEndedThread([] { IndicateWork(ThreadFreezeChecker, 10); });
        const uint32_t ended2 = idOfEndedThread([] { IndicateWork(ThreadFreezeChecker, 10); });
        setName(ended1, "ended 1");
        setName(ended2, "ended 2");
        setName(platform::currentThreadId(), "main");
        checker->IndicateWork(10);
        QMap<QString, QString> reports;
        checker->OnError = [&](QString name, QString report) {
            reports.insert(name, report);
            if (name == "main") checker->RemoveThread(); // the registry lock is re-entrant
            if (reports.size() == 1) throw std::runtime_error("callback failed");
        };
        clock.tick = 1000;
        checker->Check();
        QCOMPARE(reports.keys(), (QList<QString>{"ended 1", "ended 2", "main"}));
        // A thread that has ended has no stack to walk, and these registered no steps.
        QCOMPARE(reports.value("ended 1"), QString("   ###   "));
        QCOMPARE(reports.value("ended 2"), QString("   ###   "));
        QVERIFY2(reports.value("main").endsWith("   ###   "), qPrintable(reports.value("main")));

        reports.clear();
        checker->Check(); // silent threads are reported again; the removed one is gone
        QCOMPARE(reports.keys(), (QList<QString>{"ended 1", "ended 2"}));
    }

    void emptyWatchdogReferenceIsHarmless()
    {
        uDebugUtils::finish();
        QVERIFY(ThreadFreezeChecker.load() == nullptr);
        IndicateWork(ThreadFreezeChecker, 5);
        RemoveThread(ThreadFreezeChecker);
        QVERIFY(!HasThisThread(ThreadFreezeChecker, 0));
        QCOMPARE(GetThreadName(0xFFFFFFFF), QString());
        QCOMPARE(GetThreadArtificialStackText(platform::currentThreadId() + 1, 16), QString());
    }

    void checkerTasksRunPassesUntilTheUnitEnds()
    {
        tThreadFreezeChecker* checker = ThreadFreezeChecker;
        checker->IndicateWork(1); // frozen from tick 0 on
        std::mutex mutex;
        std::condition_variable changed;
        std::set<uint32_t> runners; // threads that ran a pass; guarded by mutex
        checker->OnError = [&](QString, QString) {
            std::lock_guard<std::mutex> guard(mutex);
            runners.insert(platform::currentThreadId());
            changed.notify_all();
        };
        // A task that has run a pass reads the time that pass ended at, so it waits; one that has not
        // reads a time far enough on to run its own.
        clock.readFor = [&] {
            std::lock_guard<std::mutex> guard(mutex);
            return runners.count(platform::currentThreadId()) ? 50000u : 100000u;
        };
        checker->CreateCheckerThread();
        checker->CreateCheckerThread();
        {
            std::unique_lock<std::mutex> lock(mutex);
            QVERIFY(changed.wait_for(lock, std::chrono::seconds(30), [&] { return runners.size() == 2; }));
            QVERIFY(!runners.count(platform::currentThreadId()));
        }
        uDebugUtils::finish(); // tells the tasks to stop and waits for them before destroying
        QVERIFY(ThreadFreezeChecker.load() == nullptr);
        clock.readFor = nullptr;
    }

    void checkerTaskWaitsMoreThanTenSeconds()
    {
        tThreadFreezeChecker* checker = ThreadFreezeChecker;
        clock.tick = 5000;
        checker->Check();
        QCOMPARE(checker->LastCheck.load(), 5000u);
        clock.tick = 15000; // exactly 10000 ms after that pass ended
        const int readsBefore = clock.reads;
        checker->CreateCheckerThread();
        QTRY_VERIFY_WITH_TIMEOUT(clock.reads.load() >= readsBefore + 3, 30000); // three looks, no pass
        QCOMPARE(checker->LastCheck.load(), 5000u);
        clock.tick = 15001;
        QTRY_COMPARE_WITH_TIMEOUT(checker->LastCheck.load(), 15001u, 30000);
    }

    void callbackMayBeAssignedWhilePassesRun()
    {
        tThreadFreezeChecker* checker = ThreadFreezeChecker;
        checker->IndicateWork(1); // frozen from tick 0 on
        // Every reading is 20000 ms on, so the task runs a pass at each look; owned by the callbacks
        // and the clock, so nothing dangles if the test stops early.
        auto ticks = std::make_shared<std::atomic<uint32_t>>(0);
        clock.readFor = [ticks] { return *ticks += 20000; };
        auto calls = std::make_shared<std::atomic<int>>(0);
        checker->OnError = [calls](QString, QString) { ++*calls; };
        checker->CreateCheckerThread();
        for (int i = 0; i < 20; ++i) {
            const int before = *calls;
            QTRY_VERIFY_WITH_TIMEOUT(*calls > before, 30000);
            checker->OnError = [calls](QString, QString) { ++*calls; }; // while a pass may read it
        }
        uDebugUtils::finish();
        clock.readFor = nullptr;
    }

    void callbackMayClearItself()
    {
        tThreadFreezeChecker* checker = ThreadFreezeChecker;
        checker->IndicateWork(1);
        QStringList seen;
        const QString tag = QStringLiteral("kept in the callback's own closure");
        checker->OnError = [checker, &seen, tag](QString, QString) {
            checker->OnError = nullptr; // lets go of the closure that is running
            seen << tag;                // which must still be there
        };
        clock.tick = 1000;
        checker->Check();
        QCOMPARE(seen, QStringList{tag});
        QVERIFY(!checker->OnError);
        checker->Check();
        QCOMPARE(seen.size(), 1);
    }

    void watchdogMayEndFromItsOwnTask_data()
    {
        QTest::addColumn<bool>("endUnit"); // else the callback destroys the watchdog itself
        QTest::addColumn<int>("tasks");
        QTest::newRow("destroyed, one task") << false << 1;
        QTest::newRow("destroyed, two tasks") << false << 2;
        QTest::newRow("unit ended, one task") << true << 1;
        QTest::newRow("unit ended, two tasks") << true << 2;
    }
    void watchdogMayEndFromItsOwnTask()
    {
        QFETCH(bool, endUnit);
        QFETCH(int, tasks);
        tThreadFreezeChecker* checker = ThreadFreezeChecker;
        checker->IndicateWork(1);
        struct Outcome
        {
            std::atomic<bool> started{false};
            std::mutex mutex; // guards the rest
            std::condition_variable changed;
            bool ended = false;
            uint32_t tid = 0;
        };
        auto outcome = std::make_shared<Outcome>();
        auto ticks = std::make_shared<std::atomic<uint32_t>>(0);
        clock.readFor = [ticks] { return *ticks += 20000; };
        checker->OnError = [outcome, endUnit](QString, QString) {
            // Only the first call ends it; another task may run one more pass before it stops.
            if (outcome->started.exchange(true)) return;
            if (endUnit)
                uDebugUtils::finish();
            else
                delete ThreadFreezeChecker.load();
            std::lock_guard<std::mutex> guard(outcome->mutex);
            outcome->ended = true;
            outcome->tid = platform::currentThreadId();
            outcome->changed.notify_all();
        };
        for (int i = 0; i < tasks; ++i)
            checker->CreateCheckerThread();
        uint32_t tid = 0;
        {
            std::unique_lock<std::mutex> lock(outcome->mutex);
            QVERIFY(
                outcome->changed.wait_for(lock, std::chrono::seconds(30), [&] { return outcome->ended; }));
            tid = outcome->tid;
        }
        QVERIFY(ThreadFreezeChecker.load() == nullptr);
        // The task that ended it stops without touching the destroyed watchdog again (the
        // sanitizers watch that); its thread ends.
        QTRY_VERIFY_WITH_TIMEOUT(!threadExists(tid), 30000);
        clock.readFor = nullptr;
    }
};

QTEST_GUILESS_MAIN(TstUDebugUtils)
#include "tst_udebugutils.moc"
