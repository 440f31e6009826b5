#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>

#include <windows.h>

#include <vector>

namespace platform {

QString executableFilePath()
{
    if (QCoreApplication::instance()) return QCoreApplication::applicationFilePath();
    // Before the application object exists, the loader's own record of the module is the source.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (n == 0) return QString();
        if (n < buffer.size())
            return QDir::fromNativeSeparators(QString::fromWCharArray(buffer.data(), int(n)));
        buffer.resize(buffer.size() * 2);
    }
}

QString executableDirPath()
{
    const QString file = executableFilePath();
    if (file.isEmpty()) return QString();
    return file.left(file.lastIndexOf(u'/'));
}

QString tempPath()
{
    wchar_t buffer[MAX_PATH + 2];
    const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    if (n == 0 || n > MAX_PATH + 1) return QStringLiteral("C:/Windows/Temp");
    QString dir = QDir::fromNativeSeparators(QString::fromWCharArray(buffer, int(n)));
    // "C:/Temp/" loses its separator; a drive's root "C:/" keeps it.
    if (dir.size() > 3 && dir.endsWith(u'/')) dir.chop(1);
    return dir;
}

QString userDataDirPath()
{
    // Local, not roaming: the converted file is large and belongs to this machine's copy.
    QString base = QDir::fromNativeSeparators(qEnvironmentVariable("LOCALAPPDATA"));
    if (!QDir::isAbsolutePath(base)) base = QDir::homePath() + QLatin1String("/AppData/Local");
    if (!base.endsWith(u'/')) base += u'/';
    return base + QLatin1String("Kolvane/");
}

} // namespace platform
