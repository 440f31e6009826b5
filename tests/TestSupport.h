#pragma once
// What several test programs share: fixture files written byte by byte, the environment set for one
// test, a clock that tests move instead of sleeping, pair-list fixtures, and (for programs that link
// the window) starting the window and typing into it as a user does.

#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/OsError.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTime>

#include <algorithm>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// What stands on POSIX (another program started with fork, the system calls under LinuxFileSystem
// in FaultySystemCalls.h, read leases) is there on Linux only; the rest serves the Windows build's
// tests too.
#ifndef _WIN32
#include "FaultySystemCalls.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace testsupport {

// Thrown by the checks below once Qt Test has recorded their failure.
struct CheckFailed : std::exception
{
    const char* what() const noexcept override { return "a check failed (reported above)"; }
};

} // namespace testsupport

// QVERIFY2 and QCOMPARE for helpers and lambdas, where a plain return would only leave the helper:
// the failure is recorded, and the throw ends the test function too (Qt Test reports an exception
// that leaves a test function as a failure, and ends the run).
#define VERIFY_OR_THROW(condition, message)                                                                  \
    do {                                                                                                     \
        if (!QTest::qVerify(static_cast<bool>(condition), #condition, message, __FILE__, __LINE__))          \
            throw testsupport::CheckFailed();                                                                \
    } while (false)
#define COMPARE_OR_THROW(actual, expected)                                                                   \
    do {                                                                                                     \
        if (!QTest::qCompare(actual, expected, #actual, #expected, __FILE__, __LINE__))                      \
            throw testsupport::CheckFailed();                                                                \
    } while (false)

namespace testsupport {

// Two small pair lists: Alpha (1) and Beta (2), 12 one way and 21 the other; Gamma (3) to Delta (4), 34.
inline const QByteArray kPairs = "0;Alpha;1;0;Beta;2;0;12\r\n0;Beta;2;0;Alpha;1;0;21\r\n";
inline const QByteArray kOtherPairs = "0;Gamma;3;0;Delta;4;0;34\r\n";
// A converted file of two objects, Seven (7) and Eight (8): 78 one way and 87 the other.
inline const QByteArray kConvertedSevenEight = "7;Seven\r\n8;Eight\r\n\r\n;78\r\n87;\r\n";

// The name a user's file base ("Vardel", "FormatedVardel") gets when it is moved aside on day, the
// n-th time that day.
inline QString asideNameFor(const QString& base, QDate day, int n = 1)
{
    const QString date = day.toString(Qt::ISODate);
    return n == 1 ? QStringLiteral("%1 (сохранён %2).csv").arg(base, date)
                  : QStringLiteral("%1 (сохранён %2, %3).csv").arg(base, date).arg(n);
}

// Writes bytes to path, creating or emptying the file; a failure fails the calling test.
inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    VERIFY_OR_THROW(f.open(QIODevice::WriteOnly), qPrintable(path));
    COMPARE_OR_THROW(f.write(bytes), qint64(bytes.size()));
}

// Runs work on a thread of its own and waits for it at most seconds. Work that has not ended by
// then ends the test program with a message instead of hanging it (a thread cannot be stopped from
// outside). Rethrows what work threw.
inline void withinDeadline(const char* what, int seconds, const std::function<void()>& work)
{
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready)
        qFatal("%s did not end within %d s", what, seconds);
    done.get();
}

#ifndef _WIN32
// Sets a file's times of access and change to secondsFromNow (negative: in the past).
inline void setModified(const QString& path, int secondsFromNow)
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec =
        std::chrono::duration_cast<std::chrono::seconds>(now).count() + secondsFromNow;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    VERIFY_OR_THROW(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0,
                    "the file's times could not be set");
}
#else
// Sets a file's times of access and change to secondsFromNow (negative: in the past). Windows sets
// them through a handle open for writing; nothing is written, so they stay as set.
inline void setModified(const QString& path, int secondsFromNow)
{
    QFile f(path);
    const QDateTime when = QDateTime::currentDateTimeUtc().addSecs(secondsFromNow);
    VERIFY_OR_THROW(f.open(QIODevice::ReadWrite | QIODevice::ExistingOnly) &&
                        f.setFileTime(when, QFileDevice::FileAccessTime) &&
                        f.setFileTime(when, QFileDevice::FileModificationTime),
                    "the file's times could not be set");
}
#endif

// The bytes of a file; empty when it cannot be read.
inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The plain files of a folder, hidden ones included, by name.
inline QStringList filesIn(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Sets an environment variable for the lifetime of the guard (a null value unsets it).
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const QByteArray& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name))
    {
        m_saved = qgetenv(name);
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_saved);
        else
            qunsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    bool m_had;
    QByteArray m_saved;
};

#ifndef _WIN32
// Runs script with sh as a separate program, with args as $1, $2, ... and input on its standard
// input: the way another program changes a file. Returns its exit code, or -1 when it did not end
// within 20 s (less than the kernel's 45 s for a lease break, so a writer held back for good fails
// the test instead of getting through late). Started with fork and exec, not QProcess: Qt starts a
// process with a clone that shares memory, in which ThreadSanitizer loses track of a program that
// has threads and kills it at its next new thread.
inline int runShell(const QString& script, const QStringList& args, const QByteArray& input = QByteArray())
{
    QList<QByteArray> words{"sh", "-c", script.toLocal8Bit(), "sh"};
    for (const QString& arg : args)
        words << QFile::encodeName(arg);
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) { // only async-signal-safe calls until exec
        ::dup2(in[0], 0);
        ::execvp("sh", argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    for (qsizetype done = 0; pid > 0 && done < input.size();) {
        const ssize_t n = ::write(in[1], input.constData() + done, size_t(input.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    ::close(in[1]);
    if (pid < 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

// A clock that tests move by hand. Both readings start where the test sets them.
class SimulatedClock : public platform::Clock
{
public:
    uint32_t tickCount32() override { return tick; }
    int64_t utcMillisSinceEpoch() override { return utcMs; }
    int64_t perfFrequency() override { return 1000000000; }
    uint32_t tick = 0;
    int64_t utcMs = 0;
};

// The day a test that installs a DayClock moves files aside on: a leap day, not today, so a name
// dated by the system's own clock, or with the month and day swapped, shows.
inline const QDate kAsideDay{2024, 2, 29};

// The system's clock, except that the wall clock stands at local noon of one day: what the program
// dates by the platform clock (a file moved aside) is then known to the test, at midnight too. The
// counters run as the system's, so waits and time-outs behave as without it.
class DayClock : public platform::Clock
{
public:
    explicit DayClock(QDate day = kAsideDay) : utcMillis(QDateTime(day, QTime(12, 0)).toMSecsSinceEpoch()) {}
    uint32_t tickCount32() override { return platform::systemClock().tickCount32(); }
    int64_t utcMillisSinceEpoch() override { return utcMillis; }
    int64_t perfFrequency() override { return platform::systemClock().perfFrequency(); }

private:
    int64_t utcMillis;
};

// A 32-bit millisecond counter that tests move instead of sleeping. Every reading returns tick and
// then advances it by step; onRead, when set, runs after each reading with the number of readings so
// far, and readFor, when set, answers instead of tick. Checker threads may read it while the test
// moves tick; set the callbacks before any other thread reads the clock.
class SteppingClock : public platform::Clock
{
public:
    uint32_t tickCount32() override
    {
        const int n = ++reads;
        if (readFor) return readFor();
        const uint32_t now = tick.fetch_add(step);
        if (onRead) onRead(n);
        return now;
    }
    int64_t utcMillisSinceEpoch() override { return utcMillis; }
    int64_t perfFrequency() override { return 1000000000; }

    std::atomic<uint32_t> tick{0};
    std::atomic<uint32_t> step{0};
    std::atomic<int> reads{0};
    int64_t utcMillis = 0;
    std::function<void(int)> onRead;
    std::function<uint32_t()> readFor;
};

// Files held in memory, by path: a fixture without a folder. A read of a file's bytes from
// failReadsFrom on fails as the system's would ("I/O error 5"). Written files are complete or absent.
// It holds no folders and no links: making them is refused as a read-only medium refuses it.
class MemoryFileSystem : public platform::FileSystem
{
public:
    QMap<QString, QByteArray> files;
    uint64_t failReadsFrom = UINT64_MAX;

    platform::EntryStatus status(const QString& path, bool = true) override
    {
        platform::EntryStatus s;
        if (!files.contains(path)) {
            s.error = ENOENT;
            return s;
        }
        s.kind = platform::EntryStatus::File;
        s.size = uint64_t(files.value(path).size());
        return s;
    }
    QString linkTarget(const QString&) override { return QString(); }
    std::vector<QByteArray> entryNames(const QString& folder) override
    {
        std::vector<QByteArray> names;
        for (const QString& path : files.keys())
            if (QFileInfo(path).path() == folder)
                names.push_back(QFile::encodeName(QFileInfo(path).fileName()));
        return names;
    }
    std::shared_ptr<const platform::FileView> openForReading(const QString& path) override
    {
        if (!files.contains(path)) platform::throwOsError(ENOENT);
        return std::make_shared<View>(files.value(path), failReadsFrom);
    }
    QByteArray readStart(const QString& path, qsizetype maxBytes) override
    {
        if (!files.contains(path)) platform::throwOsError(ENOENT);
        return files.value(path).left(maxBytes);
    }
    void writeWhole(const QString& path, const std::function<void(platform::FileSink&)>& produce) override
    {
        Sink sink;
        produce(sink);
        files[path] = sink.bytes;
    }
    void makeLink(const QString&, const QString&) override { platform::throwOsError(EROFS); }
    void makeFolders(const QString&) override {}
    void moveEntry(const QString& from, const QString& to) override
    {
        if (!files.contains(from)) platform::throwOsError(ENOENT);
        if (files.contains(to)) platform::throwOsError(EEXIST);
        files[to] = files.take(from);
    }
    void removeEntry(const QString& path) override
    {
        if (files.remove(path) == 0) platform::throwOsError(ENOENT);
    }

private:
    class View : public platform::FileView
    {
    public:
        View(const QByteArray& bytes, uint64_t failFrom) : m_bytes(bytes), m_failFrom(failFrom) {}
        const char* data() const override { return m_bytes.isEmpty() ? nullptr : m_bytes.constData(); }
        uint64_t size() const override { return uint64_t(m_bytes.size()); }
        size_t copyOut(uint64_t offset, char* out, size_t length) const override
        {
            if (offset + length > m_failFrom && offset < size()) platform::throwOsError(EIO);
            return FileView::copyOut(offset, out, length);
        }

    private:
        const QByteArray m_bytes;
        const uint64_t m_failFrom;
    };
    struct Sink : platform::FileSink
    {
        QByteArray bytes;
        void write(const char* data, size_t length) override { bytes.append(data, qsizetype(length)); }
    };
};

// A converted file of n objects whose matrix lines are numbered cells.
inline QByteArray convertedFile(int n)
{
    QByteArray bytes;
    for (int i = 0; i < n; ++i)
        bytes += QByteArray::number(i) + ";Name " + QByteArray::number(i) + "\r\n";
    bytes += "\r\n";
    for (int a = 0; a < n; ++a) {
        for (int b = 0; b < n; ++b)
            bytes += (b ? ";" : "") + QByteArray::number(a * 1000 + b);
        bytes += "\r\n";
    }
    return bytes;
}

#ifndef _WIN32
// Whether this system gives this process read leases on files in dir.
inline bool leasesGiven(const QString& dir)
{
    const QString path = dir + "/lease-probe";
    writeFile(path, "x");
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    const bool given = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
    if (fd >= 0) ::close(fd);
    QFile::remove(path);
    return given;
}
#endif

// n objects in a chain: object i (ID "i", name "City i") is 10*i+7 km from object i+1. The converted
// file has a row of n cells for each, so it is about n*n bytes while the pair list stays small.
inline QByteArray chainPairList(int n)
{
    QByteArray bytes;
    for (int i = 0; i + 1 < n; ++i)
        bytes +=
            QStringLiteral("0;City %1;%1;0;City %2;%2;0;%3\r\n").arg(i).arg(i + 1).arg(10 * i + 7).toLatin1();
    return bytes;
}

// n objects and every ordered pair of them: object a is 100*a+b km from object b.
inline QByteArray completePairList(int n)
{
    QByteArray bytes;
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b)
            bytes += QStringLiteral("0;City %1;%1;0;City %2;%2;0;%3\r\n")
                         .arg(a)
                         .arg(b)
                         .arg(100 * a + b)
                         .toLatin1();
    return bytes;
}

} // namespace testsupport
