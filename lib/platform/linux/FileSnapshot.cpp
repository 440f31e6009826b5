#include "platform/linux/FileSnapshot.h"

#include "platform/linux/Signals.h"
#include "platform/OsError.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// How a view stays what the file was when it was opened
// ------------------------------------------------------
// Mapped views. Right after open(), before the file's size is read, the file gets a read lease. As
// long as we hold it, the kernel holds back every other program that opens the file for writing or
// truncates it (for at most /proc/sys/fs/lease-break-time seconds, 45 by default) and tells us with
// leaseBreakSignal(), so the size read and the bytes mapped after that are the file's until we let go.
//   1. The signal's handler only writes a byte into the wake-up pipe (async-signal-safe); any thread
//      may run it.
//   2. The watcher thread wakes on the pipe and, under the registry's mutex, looks for leases that
//      are being broken (F_GETLEASE no longer says F_RDLCK). That test, not the fd the signal
//      names, decides: a signal for a closed and reused fd, or two breaks coalesced into one wake-up,
//      then do no harm.
//   3. For each, it reads the bytes through the file descriptor into fresh anonymous memory (a read
//      cannot fault the way copying from the mapping would if the file ever shrank under us), moves
//      that memory over the file's mapping at the same address with mremap (atomic for readers on
//      other threads: they see the old bytes or the identical new ones, never a hole), then gives up
//      the lease and closes the file, which lets the other program go on.
//   4. A view's destructor unregisters under the same mutex, so a copy under way ends first; the
//      openers hold the mutex from taking a lease until the view is registered, so a break in
//      between waits for the registration and is then found.
// The watcher is started once, at the first lease, and never stops: it waits in read() when idle,
// and owns nothing that exit would have to free.
//
// Views without a lease. Another user's file (without CAP_LEASE), a file system that gives no
// leases, or a file that some program has open for writing: the file is read whole into anonymous
// memory at once. That copies every byte into memory of our own, which stays beside the page
// cache's copy, and is several times slower than mapping where the system gives no huge pages
// (docs/benchmarks.md). An empty file needs neither.

namespace platform {

namespace {

// Fresh memory for a copy of a file, or nullptr when there is none. Huge pages, where the system
// gives them, make its first touch several times faster than page by page.
char* tryMapAnonymous(SystemCalls& calls, size_t length)
{
    void* p = calls.mapMemory(-1, length);
    if (p == MAP_FAILED) return nullptr;
    calls.adviseHugePages(p, length); // refused, the copy is only slower
    return static_cast<char*>(p);
}

// A mapped view whose lease is held: where its mapping stands and the file it maps.
struct Lease
{
    char* address;
    size_t length;
    int fd;
    std::atomic<uint64_t>* moves; // the view's count of moves, raised once its bytes are our own
    SystemCalls* calls;           // the view's, which outlive it
};

class Watcher
{
public:
    // Whether leases can be watched; starts the watcher the first time. Call with mutex held.
    bool ready()
    {
        if (m_state == State::NotStarted) m_state = start() ? State::Running : State::Failed;
        return m_state == State::Running;
    }
    // Registers a lease taken under mutex (still held).
    void add(const Lease& lease) { m_leases.push_back(lease); }
    // Forgets the lease of the mapping at address, giving the lease up, unless the watcher already
    // copied it. Call with mutex held.
    void remove(const char* address)
    {
        auto it = std::find_if(m_leases.begin(), m_leases.end(),
                               [&](const Lease& l) { return l.address == address; });
        if (it == m_leases.end()) return;
        it->calls->closeFile(it->fd);
        m_leases.erase(it);
    }

    std::mutex mutex; // guards m_state and m_leases

private:
    enum class State
    {
        NotStarted,
        Running,
        Failed
    };

    bool start();
    static void onBreak(int, siginfo_t*, void*);
    [[noreturn]] void watch(int wakeRead);
    static void copyOver(const Lease& lease);

    State m_state = State::NotStarted;
    std::vector<Lease> m_leases;
    static std::atomic<int> s_wakeWrite; // the pipe's write end, for the signal handler
};

std::atomic<int> Watcher::s_wakeWrite{-1};

// Never destroyed: views held by objects with static lifetime may unregister after exit has begun.
Watcher& watcher()
{
    static Watcher* w = new Watcher;
    return *w;
}

// The watcher's pipe and thread last as long as the process, longer than the calls of any view, so
// they go through the system's own calls.
bool Watcher::start()
{
    SystemCalls& calls = systemCalls();
    int fds[2];
    if (calls.makePipe(fds) != 0) return false;
    // A full pipe already holds a wake-up: the handler must never block on it.
    calls.setNonBlocking(fds[1]);
    s_wakeWrite.store(fds[1], std::memory_order_release);
    struct sigaction action = {};
    action.sa_sigaction = onBreak;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    // Not through SystemCalls: the handler is the whole process's, set once for as long as it runs.
    bool started = ::sigaction(leaseBreakSignal(), &action, nullptr) == 0;
    if (started) {
        try {
            std::thread([this, wakeRead = fds[0]] { watch(wakeRead); }).detach();
        } catch (const std::system_error&) {
            started = false;
        }
    }
    if (!started) {
        s_wakeWrite.store(-1, std::memory_order_release);
        calls.closeFile(fds[0]);
        calls.closeFile(fds[1]);
    }
    return started;
}

void Watcher::onBreak(int, siginfo_t*, void*)
{
    const int savedErrno = errno;
    const int fd = s_wakeWrite.load(std::memory_order_acquire);
    const char wake = 0;
    // Not through SystemCalls: a signal handler may make only async-signal-safe calls, and no other.
    if (fd >= 0 && ::write(fd, &wake, 1) < 0) {
        // full: the watcher has a wake-up to read already
    }
    errno = savedErrno;
}

void Watcher::watch(int wakeRead)
{
    SystemCalls& calls = systemCalls();
    for (;;) {
        char wakes[64];
        if (calls.readStream(wakeRead, wakes, sizeof wakes) <= 0) continue; // EINTR; the write end stays open
        std::lock_guard lock(mutex);
        for (size_t i = 0; i < m_leases.size();) {
            const Lease& lease = m_leases[i];
            if (lease.calls->leaseType(lease.fd) == F_RDLCK) {
                ++i;
                continue;
            }
            copyOver(lease);
            // Before the lease goes: a read through the system that ends after this takes the view's
            // own bytes instead.
            lease.moves->fetch_add(1, std::memory_order_acq_rel);
            lease.calls->releaseLease(lease.fd);
            lease.calls->closeFile(lease.fd);
            m_leases[i] = m_leases.back();
            m_leases.pop_back();
        }
    }
}

// Without memory for the copy the view stays the file's mapping, and what the other program does
// then shows through: there is nothing better to do, and holding the lease would only delay it.
void Watcher::copyOver(const Lease& lease)
{
    char* copy = tryMapAnonymous(*lease.calls, lease.length);
    if (!copy) return;
    // While the other program is held back the file cannot change, so this reads every byte; were
    // the lease taken from us meanwhile (a copy slower than the break time), the rest stays zero
    // rather than faulting.
    SystemCalls& calls = *lease.calls;
    readUpTo(calls, lease.fd, copy, lease.length, 0);
    calls.protectReadOnly(copy, lease.length);
    if (calls.moveMapping(copy, lease.length, lease.address) == MAP_FAILED)
        calls.unmapMemory(copy, lease.length);
}

class SnapshotView final : public FileView
{
public:
    // Takes over a mapping of length bytes at address (none when length is 0), of which the first
    // size bytes are the file's.
    SnapshotView(SystemCalls& calls, char* address, size_t length, uint64_t size)
        : m_calls(calls), m_address(address), m_length(length), m_size(size)
    {
    }
    ~SnapshotView() override
    {
        if (m_leased) {
            Watcher& w = watcher();
            std::lock_guard lock(w.mutex);
            w.remove(m_address);
        }
        if (m_scanFd >= 0) m_calls.closeFile(m_scanFd); // closing a read can tell nothing worth knowing
        if (m_length) m_calls.unmapMemory(m_address, m_length);
    }
    SnapshotView(const SnapshotView&) = delete;
    SnapshotView& operator=(const SnapshotView&) = delete;

    const char* data() const override { return m_size ? m_address : nullptr; }
    uint64_t size() const override { return m_size; }

    // A scan reads through the system, not the mapping, until the bytes are moved into our own memory:
    // the kernel's copy costs a fraction of faulting every page of a mapping in.
    size_t copyOut(uint64_t offset, char* out, size_t length) const override
    {
        if (offset >= m_size) return 0;
        length = size_t(std::min<uint64_t>(length, m_size - offset));
        if (m_scanFd >= 0 && m_moves.load(std::memory_order_acquire) == 0) {
            int error = 0;
            const size_t done = readUpTo(m_calls, m_scanFd, out, length, off_t(offset), &error);
            // Unmoved after the read, the lease held all along, so the file did not change meanwhile
            // (the watcher moves the bytes before it lets the lease go). Moved, the bytes read may be
            // the file's new ones, and the view's own memory holds the old ones.
            if (m_moves.load(std::memory_order_acquire) == 0) {
                if (error) throwOsError(error);
                if (done < length) throwOsError(EIO); // shorter under a lease: the system failed us
                return length;
            }
        }
        std::memcpy(out, m_address + offset, length);
        return length;
    }

    // Called once the watcher holds the view's lease, before the view is shared; scanFd is another
    // descriptor of the same open file, which stays open when the lease goes.
    void leaseRegistered(int scanFd)
    {
        m_leased = true;
        m_scanFd = scanFd;
    }
    std::atomic<uint64_t>* movesCounter() { return &m_moves; }

private:
    SystemCalls& m_calls;
    bool m_leased = false;
    int m_scanFd = -1;
    std::atomic<uint64_t> m_moves{0};
    char* m_address;
    size_t m_length;
    uint64_t m_size;
};

// Fresh memory for a copy of a file; throws when there is none.
char* mapAnonymous(SystemCalls& calls, size_t length)
{
    char* p = tryMapAnonymous(calls, length);
    if (!p) throwOsError(errno);
    return p;
}

// The file read whole into memory of our own. A file shortened since its size was read gives what
// it still held.
std::shared_ptr<const FileView> readWhole(SystemCalls& calls, int fd, size_t length)
{
    char* out = mapAnonymous(calls, length);
    try {
        int error = 0;
        const size_t done = readUpTo(calls, fd, out, length, 0, &error);
        if (error) throwOsError(error);
        calls.protectReadOnly(out, length);
        return std::make_shared<SnapshotView>(calls, out, length, done);
    } catch (...) {
        calls.unmapMemory(out, length);
        throw;
    }
}

} // namespace

std::shared_ptr<const FileView> openSnapshot(SystemCalls& calls, int rawFd)
{
    Fd fd(calls, rawFd);
    Watcher& w = watcher();
    std::unique_lock lock(w.mutex);
    // Before the size is read, so that no change between opening and mapping slips through. The
    // lease makes this process the one the kernel tells.
    bool leased = w.ready() && calls.setLeaseSignal(fd.get(), leaseBreakSignal()) == 0 &&
                  calls.takeReadLease(fd.get()) == 0;
    if (leased) {
        // The kernel tells the thread that took the lease; that thread may end long before the view
        // does (a load on a worker thread), and a break told to nobody holds the other program back
        // for the whole break time. The process as a whole is told instead.
        if (calls.tellProcessOfLeaseBreak(fd.get()) != 0) {
            calls.releaseLease(fd.get());
            leased = false;
        }
    }
    if (!leased) lock.unlock();
    struct stat st
    {
    };
    if (calls.statOpen(fd.get(), &st) != 0) throwOsError(errno);
    if (!S_ISREG(st.st_mode)) throwOsError(EACCES);
    const size_t length = size_t(st.st_size);
    if (length == 0) return std::make_shared<SnapshotView>(calls, nullptr, 0, 0);
    if (!leased) return readWhole(calls, fd.get(), length);

    // Faulted in only where it is read: scans copy the bytes out instead (copyOut).
    void* p = calls.mapMemory(fd.get(), length);
    if (p == MAP_FAILED) throwOsError(errno);
    auto view = std::make_shared<SnapshotView>(calls, static_cast<char*>(p), length, length);
    const int scanFd = calls.duplicate(fd.get());
    w.add({static_cast<char*>(p), length, fd.get(), view->movesCounter(), &calls});
    fd.release();
    view->leaseRegistered(scanFd);
    return view;
}

} // namespace platform
