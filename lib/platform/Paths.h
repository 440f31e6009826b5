#pragma once
// Where the running program and the user's temporary files live. Any thread may call these once
// the application object (if any) is fully constructed.

#include <QString>

namespace platform {

// The separator that ends every folder path the library hands out.
inline constexpr char16_t PathDelim = u'/';

// The running executable's full path: the application object's when one exists, else the link
// /proc/self/exe resolved. Empty when neither can be read.
QString executableFilePath();
// The folder of executableFilePath(), without a trailing separator; empty when that is empty.
QString executableDirPath();
// The user's temporary folder: $TMPDIR when it is an absolute path, else /tmp; without a trailing
// separator unless it is the root. The folder is not checked, resolved or created.
QString tempPath();
// The user's own data folder, ending with the separator: $XDG_DATA_HOME/kolvane/ on Linux
// ($XDG_DATA_HOME only when it is an absolute path, else ~/.local/share), %LOCALAPPDATA%/Kolvane/ on
// Windows. The folder is not checked or created.
QString userDataDirPath();

} // namespace platform
