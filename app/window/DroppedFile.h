#pragma once
// The data file a drag brings, for every place that takes one (the main window, the first-start
// dialog), so they cannot come to differ. GUI thread only.

#include <QMimeData>
#include <QString>
#include <QUrl>

// The one local file mime carries; empty when it carries none, more than one (no choice of one, and
// the first must not be taken silently) or something that is no local file.
inline QString droppedFile(const QMimeData* mime)
{
    if (!mime || !mime->hasUrls() || mime->urls().size() != 1) return QString();
    const QUrl url = mime->urls().first();
    return url.isLocalFile() ? url.toLocalFile() : QString();
}
