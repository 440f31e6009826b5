#include "uLogFile.h"

#include "platform/Registry.h"
#include "uUtil.h"

namespace uLogFile {

std::recursive_mutex* LogLock = nullptr;
bool DebugFlag = false;
bool OrvaneFlag = false;
bool LogDebug = true;

QObject* LogFileObject = nullptr;
QObject* LogBufferObject = nullptr;
QString LogName = QStringLiteral("Log");
QString LogFileName;
std::vector<int64_t> LogValues;

namespace {

constexpr uint32_t FinishLockTimeoutMs = 50;

} // namespace

bool ReadDebugFlags()
{
    try {
        bool debug = false;
        bool orvane = false;
        if (const auto key = platform::RegistryKey::openCurrentUser(QStringLiteral("\\Software\\Orvane"))) {
            if (key->valueExists(QStringLiteral("Debug"))) debug = key->readBool(QStringLiteral("Debug"));
            if (key->valueExists(QStringLiteral("Orvane"))) orvane = key->readBool(QStringLiteral("Orvane"));
        }
        OrvaneFlag = orvane;
        DebugFlag = debug;
        return debug;
    } catch (const platform::ERegistryException&) {
        // Debug flags are a developer's aid: a value of the wrong type must not stop the program.
        return false;
    }
}

void start()
{
    LogLock = new std::recursive_mutex;
    LogDebug = ReadDebugFlags();
}

void finish()
{
    delete LogBufferObject;
    LogBufferObject = nullptr;

    if (!LogLock) {
        delete LogFileObject;
        LogFileObject = nullptr;
    } else if (uUtil::TryEnterFor(*LogLock, FinishLockTimeoutMs)) {
        delete LogFileObject;
        LogFileObject = nullptr;
        // A standard mutex must not be destroyed while held: leave it before destroying it.
        LogLock->unlock();
        delete LogLock;
        LogLock = nullptr;
    }
    // Else another thread still holds the lock: the lock and the object it guards stay until the
    // process ends rather than the end of the program waiting on that thread.

    LogName.clear();
    LogFileName.clear();
    LogValues.clear();
}

} // namespace uLogFile
