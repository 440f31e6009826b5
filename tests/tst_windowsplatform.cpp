// The platform layer's Windows side on the real system (under Wine when cross-built): a loaded file
// that nobody can change or remove, error codes in the user's words, the drives a file stays on, the
// current user's registry, stacks of this thread and of another, the clocks and folders the library
// starts from, and the programs' resources. The file layer's promises that Linux shares are tested
// on both systems alike by tst_filelayer.

#include "Exceptions.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/StackWalk.h"
#include "platform/Thread.h"
#include "platform/windows/WindowsError.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <windows.h>

#include <atomic>
#include <cerrno>
#include <set>
#include <thread>
#include <vector>

namespace {

// Returns void because QVERIFY and QCOMPARE leave the function with a plain return. A failure here
// marks the test as failed, but the caller runs on. The file is closed when f goes out of scope,
// so no handle of ours is left to disturb the sharing checks.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Copies the bytes by length, so the result neither stops at a zero byte nor depends on the view
// living on.
QByteArray viewBytes(const platform::FileView& view)
{
    return QByteArray(view.data(), qsizetype(view.size()));
}

// Gives backslashes and UTF-16 for the W functions. A c_str() taken from the returned temporary is
// valid only until the end of the full expression, as in the calls below.
std::wstring native(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// The two flags are a handshake: the thread raises spinning once it is inside the procedure, and
// the test raises stopSpinning after taking the stack. stacks() resets both before starting the
// thread.
std::atomic<bool> spinning{false};
std::atomic<bool> stopSpinning{false};

// The other thread's stack must show this procedure while it runs.
__attribute__((noinline)) void spinUntilStopped()
{
    // Raised here and not in the thread's lambda, so that whoever sees it knows this procedure is
    // already running. The loop does not sleep, because a system call would then stand on top of
    // the stack in place of this procedure.
    spinning = true;
    while (!stopSpinning.load())
        asm volatile("" ::: "memory");
}

// noinline keeps a frame of its own for this procedure. The empty asm after the call keeps the
// call from becoming a jump in tail position, which would remove that frame from the stack being
// taken.
__attribute__((noinline)) platform::StackList ownStackHere()
{
    platform::StackList list = platform::threadStack(platform::currentThreadId());
    asm volatile("" ::: "memory");
    return list;
}

// Keeps the order of the stack, innermost call first, and leaves out addresses without a known
// location, such as those in system libraries. The index in the result is therefore not the index
// of the frame.
QStringList procedures(const platform::StackList& list)
{
    QStringList names;
    for (uintptr_t address : list.CallerAddrs) {
        platform::CodeLocation location;
        if (platform::locationOf(address, location))
            names << location.UnitName + u'.' + location.ProcedureName;
    }
    return names;
}

} // namespace

class TestWindowsPlatform : public QObject
{
    Q_OBJECT

private slots:
    void loadedFileCannotBeChangedOrRemoved();
    void fileOpenForWritingElsewhereIsCopied();
    void errorTexts_data();
    void errorTexts();
    void registryValues();
    void stacks();
    void clocksAndFolders();
    void drivesThatStay_data();
    void drivesThatStay();
    void programResources_data();
    void programResources();
};

void TestWindowsPlatform::loadedFileCannotBeChangedOrRemoved()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("FormatedVardel.csv");
    writeFile(path, "1;Москва\n2;Париж\n\n;1;2\n");
    {
        // The view lives only to the end of this block. Its end is what frees the file for the
        // write and the removal that follow.
        auto view = platform::fileSystem().openForReading(path);
        const QByteArray before = viewBytes(*view);
        // Another program asking to write, truncate or delete is refused while the view lives.
        HANDLE writer = CreateFileW(native(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
        QCOMPARE(writer, INVALID_HANDLE_VALUE);
        QCOMPARE(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
        // Deleting and renaming both need delete access to the file, which is refused as long as
        // an open handle does not share it.
        QVERIFY(!DeleteFileW(native(path).c_str()));
        QVERIFY(!MoveFileExW(native(path).c_str(), native(dir.filePath("moved")).c_str(), 0));
        // Nor can our own writing put another file in its place; the new bytes are not left beside it.
        QVERIFY_THROWS_EXCEPTION(
            EInOutError,
            platform::fileSystem().writeWhole(path, [](platform::FileSink& sink) { sink.write("new", 3); }));
        // Hidden and system files are listed too, so a leftover file with the new bytes would be
        // found even under such attributes.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList{"FormatedVardel.csv"});
        // Readers are welcome.
        QFile reader(path);
        QVERIFY(reader.open(QIODevice::ReadOnly));
        QCOMPARE(reader.readAll(), before);
        // Compared with the literal as well as with before, because before was itself read through
        // the view and would repeat any change made while loading, for instance to the empty line.
        QCOMPARE(viewBytes(*view), QByteArray("1;Москва\n2;Париж\n\n;1;2\n"));
    }
    // Once the view is gone the file is free again.
    writeFile(path, "changed");
    QVERIFY(QFile::remove(path));
}

// Here the writer comes first, so the view cannot shut it out and has to keep its own copy. The
// order of opening the writer, opening the view and then writing is the point of the test.
void TestWindowsPlatform::fileOpenForWritingElsewhereIsCopied()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Vardel.csv");
    writeFile(path, "original bytes");
    HANDLE writer = CreateFileW(native(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    QVERIFY(writer != INVALID_HANDLE_VALUE);
    auto view = platform::fileSystem().openForReading(path);
    DWORD n = 0;
    QVERIFY(WriteFile(writer, "CHANGED", 7, &n, nullptr));
    // Cuts the file at the write position, from 14 bytes to the 7 of "CHANGED". A view still tied
    // to the file would show the new bytes or the new length.
    SetEndOfFile(writer);
    CloseHandle(writer);
    QCOMPARE(viewBytes(*view), QByteArray("original bytes"));
}

// Several Windows codes share one errno twin, and the twin chooses the words: both "not found"
// codes give ENOENT and the same text. The casts to uint give the values the exact type of their
// column, which Qt Test insists on.
void TestWindowsPlatform::errorTexts_data()
{
    QTest::addColumn<uint>("code");
    QTest::addColumn<int>("twin");
    QTest::addColumn<QString>("message");
    QTest::newRow("file not found") << uint(ERROR_FILE_NOT_FOUND) << ENOENT
                                    << "The specified file was not found";
    QTest::newRow("path not found") << uint(ERROR_PATH_NOT_FOUND) << ENOENT
                                    << "The specified file was not found";
    QTest::newRow("access denied") << uint(ERROR_ACCESS_DENIED) << EACCES << "File access denied";
    QTest::newRow("sharing violation") << uint(ERROR_SHARING_VIOLATION) << EACCES << "File access denied";
    QTest::newRow("disk full") << uint(ERROR_DISK_FULL) << ENOSPC << "Disk full";
    QTest::newRow("handle disk full") << uint(ERROR_HANDLE_DISK_FULL) << ENOSPC << "Disk full";
    QTest::newRow("too many open files")
        << uint(ERROR_TOO_MANY_OPEN_FILES) << EMFILE << "Too many open files";
    // Twins without words of their own read as on Linux.
    QTest::newRow("exists") << uint(ERROR_ALREADY_EXISTS) << EEXIST << QString("I/O error %1").arg(EEXIST);
    QTest::newRow("invalid name") << uint(ERROR_INVALID_NAME) << EINVAL
                                  << QString("I/O error %1").arg(EINVAL);
    // No Linux twin: the system's own words, without the full stop the error box adds.
    QTest::newRow("crc error") << uint(ERROR_CRC) << EIO << QString();
}

void TestWindowsPlatform::errorTexts()
{
    QFETCH(uint, code);
    QFETCH(int, twin);
    QFETCH(QString, message);
    QCOMPARE(platform::errnoOfWindowsError(code), twin);
    const QString text = platform::windowsErrorText(code);
    if (!message.isEmpty()) {
        QCOMPARE(text, message);
    } else {
        QVERIFY(!text.isEmpty());
        QVERIFY2(!text.endsWith(u'.') && !text.endsWith(u'\n'), qPrintable(text));
    }
}

void TestWindowsPlatform::registryValues()
{
    // The fresh UUID gives each run a key of its own, so values left by an interrupted run cannot
    // be taken for this one's.
    const QString key = "Software\\KolvaneTest\\" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    HKEY handle = nullptr;
    QCOMPARE(RegCreateKeyExW(HKEY_CURRENT_USER, native(key).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                             &handle, nullptr),
             LONG(ERROR_SUCCESS));
    const DWORD one = 1, zero = 0;
    RegSetValueExW(handle, L"ShowSteps", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    RegSetValueExW(handle, L"Quiet", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), sizeof zero);
    const wchar_t text[] = L"да";
    // The registry counts in bytes and the size includes the closing zero: two letters and the
    // zero are three wide characters of two bytes, so 6.
    RegSetValueExW(handle, L"Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
    RegCloseKey(handle);
    // A guard, because a failed check returns from the middle of the test. It removes the common
    // parent key, and with it everything below.
    const auto cleanup = qScopeGuard([&] { RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\KolvaneTest"); });

    // The key was created without a leading backslash and is opened with one, so both spellings
    // must reach the same key.
    const auto opened = platform::RegistryKey::openCurrentUser("\\" + key);
    QVERIFY(opened.has_value());
    QVERIFY(opened->readBool("showsteps")); // names compare without regard to case
    QVERIFY(!opened->readBool("Quiet"));
    QVERIFY(opened->valueExists("TEXT"));
    QVERIFY(!opened->valueExists("None"));
    // Caught by hand so that the message can be checked too. A value of another type must raise
    // the exception and not be read as true or false.
    try {
        opened->readBool("Text");
        QFAIL("a text read as a flag");
    } catch (const platform::ERegistryException& e) {
        QCOMPARE(e.Message(), QString("Invalid data type for 'Text'"));
    }
    // A missing key is an ordinary outcome: an empty optional, not an exception.
    QVERIFY(!platform::RegistryKey::openCurrentUser(key + "\\None").has_value());
}

void TestWindowsPlatform::stacks()
{
    const QStringList own = procedures(ownStackHere());
    QVERIFY2(!own.isEmpty() && own.first() == "tst_windowsplatform.ownStackHere",
             qPrintable(own.join(" < ")));
    QVERIFY2(own.contains("tst_windowsplatform.TestWindowsPlatform::stacks"), qPrintable(own.join(" < ")));

    stopSpinning = false;
    spinning = false;
    std::atomic<uint32_t> id{0};
    std::thread other([&] {
        // Stored before spinning is raised, so once the test sees the flag the id is valid.
        id = platform::currentThreadId();
        spinUntilStopped();
    });
    while (!spinning)
        platform::sleepMs(1);
    const QStringList seen = procedures(platform::threadStack(id));
    // The thread is stopped and joined before its stack is checked. A failing QVERIFY returns at
    // once, and destroying a std::thread that is still joinable ends the whole program.
    stopSpinning = true;
    other.join();
    QVERIFY2(!seen.isEmpty() && seen.first() == "tst_windowsplatform.spinUntilStopped",
             qPrintable(seen.join(" < ")));
    // A thread that has ended has no stack.
    QVERIFY(platform::threadStack(id).CallerAddrs.empty());
    QVERIFY(platform::threadStack(0).CallerAddrs.empty());
    // Addresses outside the executable have no location.
    platform::CodeLocation location;
    // GetTickCount lives in a system library, so its address is a real one, yet outside the
    // executable.
    QVERIFY(!platform::locationOf(uintptr_t(&GetTickCount), location));
}

void TestWindowsPlatform::clocksAndFolders()
{
    auto& clock = platform::clock();
    // The two times are read one after the other, so a margin of two seconds is allowed for a slow
    // machine.
    QVERIFY(qAbs(clock.utcMillisSinceEpoch() - QDateTime::currentMSecsSinceEpoch()) < 2000);
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    QCOMPARE(clock.perfFrequency(), int64_t(frequency.QuadPart));
    // Milliseconds since the system started, cut to 32 bits: the counter the system's uptime runs on.
    const uint32_t tick = clock.tickCount32();
    const uint32_t uptime = uint32_t(GetTickCount64());
    // The clock is read first, so the unsigned difference cannot drop below zero and turn into a
    // huge number. It also holds across the wrap: tick 0xFFFFFFF0 and uptime 5 differ by 21.
    QVERIFY2(uint32_t(uptime - tick) < 1000, qPrintable(QString::number(uptime - tick)));

    QCOMPARE(platform::executableDirPath(), QCoreApplication::applicationDirPath());
    const QString temp = platform::tempPath();
    // The path comes with forward slashes and without a closing one, whereas uUtil::TempDir is
    // expected to end in a slash.
    QVERIFY2(!temp.endsWith(u'/') && !temp.contains(u'\\') && QFileInfo(temp).isDir(), qPrintable(temp));
}

// Neither file is created here, so the answer must come from the drive alone. The rows need a
// machine whose temporary folder is on a fixed drive and which has no drive R:.
void TestWindowsPlatform::drivesThatStay_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("stays");
    QTest::newRow("the user's folders, on a fixed drive") << QDir::tempPath() + "/Расстояния.csv" << true;
    QTest::newRow("a drive that is not there") << "R:/Расстояния.csv" << false;
}

void TestWindowsPlatform::drivesThatStay()
{
    QFETCH(QString, path);
    QFETCH(bool, stays);
    QCOMPARE(platform::fileSystem().staysInPlace(path), stays);
}

void TestWindowsPlatform::programResources_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("the window") << "Kolvane.exe";
    QTest::newRow("the command line") << "kolvane-query.exe";
}

// What Explorer, the Start menu and the file's Properties read from the programs: the icon at the
// sizes Windows asks for, and the version.
void TestWindowsPlatform::programResources()
{
    QFETCH(QString, program);
    // Both programs must lie in the folder of this test's executable, or the first check fails.
    const std::wstring path = native(QCoreApplication::applicationDirPath() + "/" + program);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    QVERIFY2(size > 0, qPrintable(program));
    // fixed and text point into this buffer and are not copies, so it has to stay unchanged until
    // the last comparison.
    std::vector<char> info(size);
    QVERIFY(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    QVERIFY(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed);
    const QStringList version = QStringLiteral(KOLVANE_VERSION).split('.');
    QCOMPARE(version.size(), 3);
    // The version is packed in 16-bit halves: 1.2.3 has 1 in the high and 2 in the low half of MS,
    // and 3 in the high half of LS. The low half of LS is not compared.
    QCOMPARE(QStringList({QString::number(HIWORD(fixed->dwFileVersionMS)),
                          QString::number(LOWORD(fixed->dwFileVersionMS)),
                          QString::number(HIWORD(fixed->dwFileVersionLS))}),
             version);
    wchar_t* text = nullptr;
    // The digits in the path select the text block by language and code page, so the programs'
    // resources must carry their version under exactly this name.
    QVERIFY(VerQueryValueW(info.data(), L"\\StringFileInfo\\040904b0\\ProductVersion",
                           reinterpret_cast<void**>(&text), &length));
    QCOMPARE(QString::fromWCharArray(text), QStringLiteral(KOLVANE_VERSION));

    // Maps the program as data only: none of its code runs and the libraries it depends on are not
    // loaded.
    HMODULE module =
        LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    QVERIFY(module != nullptr);
    auto freeModule = qScopeGuard([&] { FreeLibrary(module); });
    HRSRC group = FindResourceW(module, L"IDI_ICON1", RT_GROUP_ICON);
    QVERIFY(group != nullptr);
    // The icon group's directory: a 6-byte header, then 14 bytes for each picture, its width first
    // (0 for 256).
    const auto* directory = static_cast<const uchar*>(LockResource(LoadResource(module, group)));
    QVERIFY(directory != nullptr && SizeofResource(module, group) >= 6);
    // A 16-bit count with the low byte first: the bytes 8 and 0 give 8 pictures, for which the
    // next check demands 6 + 14 * 8 = 118 bytes before the loop reads any entry.
    const int count = directory[4] | directory[5] << 8;
    QVERIFY(SizeofResource(module, group) >= DWORD(6 + 14 * count));
    std::set<int> sizes;
    for (int i = 0; i < count; ++i)
        sizes.insert(directory[6 + 14 * i] == 0 ? 256 : directory[6 + 14 * i]);
    // A set, so the order of the pictures does not matter and a size stored twice counts once.
    QCOMPARE(sizes, (std::set<int>{16, 20, 24, 32, 40, 48, 64, 256}));
    for (const int side : {16, 32, 48, 256}) {
        // Windows may scale a neighbouring picture to the size asked for, so this shows that the
        // icon loads, while the set above shows which sizes exist. Loaded without sharing, each
        // icon is ours to destroy.
        HICON icon = static_cast<HICON>(LoadImageW(module, L"IDI_ICON1", IMAGE_ICON, side, side, 0));
        QVERIFY2(icon != nullptr, qPrintable(QString::number(side)));
        DestroyIcon(icon);
    }
}

QTEST_GUILESS_MAIN(TestWindowsPlatform)
#include "tst_windowsplatform.moc"
