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
    return QDir::tempPath();
}

} // namespace platform
