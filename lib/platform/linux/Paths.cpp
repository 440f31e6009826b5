#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace platform {

QString executableFilePath()
{
    if (QCoreApplication::instance()) return QCoreApplication::applicationFilePath();
    // Before the application object exists the kernel's link is the only reliable source: argv[0]
    // may be relative or name a symbolic link.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QString executableDirPath()
{
    const QString file = executableFilePath();
    if (file.isEmpty()) return QString();
    return QFileInfo(file).absolutePath();
}

QString tempPath()
{
    // Not QDir::tempPath(): it resolves the folder and gives an empty path when $TMPDIR names one
    // that does not exist, which would turn every path built on it into a relative one.
    const QString dir = qEnvironmentVariable("TMPDIR");
    if (dir.isEmpty() || QDir::isRelativePath(dir)) return QStringLiteral("/tmp");
    return QDir::cleanPath(dir);
}

QString userDataDirPath()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (!QDir::isAbsolutePath(base)) base = QDir::homePath() + QLatin1String("/.local/share");
    if (!base.endsWith(u'/')) base += u'/';
    return base + QLatin1String("kolvane/");
}

} // namespace platform
