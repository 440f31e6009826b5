#pragma once
// Inside Linux's file layer: the view of a file opened for reading that stays what it was when it
// was opened. Any thread.

#include "platform/FileView.h"
#include "platform/linux/SystemCalls.h"

#include <memory>

namespace platform {

// The view of the plain file open for reading at fd, which it takes over (closing it on every path).
// Every system call on fd and on the view's memory is made through calls: the read lease and its
// signal, the size, the mapping, the memory of a copy and its move over the mapping, and the reads,
// both of a file read whole where no lease can be had and of a scan of a mapped file. The thread
// that watches leases wakes on a pipe of its own, through the system's calls (systemCalls()).
// Throws EInOutError: "File access denied" when fd is not a plain file, the system's text when it
// cannot be read or mapped. calls must outlive the view.
std::shared_ptr<const FileView> openSnapshot(SystemCalls& calls, int fd);

} // namespace platform
