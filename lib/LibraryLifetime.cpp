#include "LibraryLifetime.h"

#include "ColoredPanel.h"
#include "uDebugUtils.h"
#include "uFmtTextDraw.h"
#include "uLogFile.h"
#include "uUtil.h"

LibraryLifetime::LibraryLifetime(double logicalDpi)
{
    uDebugUtils::start();
    uLogFile::start();
    uUtil::start(logicalDpi);
    // The picture decoders (bitmap, JPEG, PNG) need no registration here: the picture cache's
    // loader calls them directly.
    uFmtTextDraw::start();
    ColoredPanel::start();
}

LibraryLifetime::~LibraryLifetime()
{
    ColoredPanel::finish();
    uFmtTextDraw::finish();
    uUtil::finish();
    uLogFile::finish();
    uDebugUtils::finish();
}
