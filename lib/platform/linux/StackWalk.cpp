#include "platform/StackWalk.h"

#include "platform/linux/Signals.h"

#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr int maxRequestFrames = 256;

// ---- Asking another thread ----------------------------------------------------------------

// One request at a time, in static storage so that a handler that answers late can never write into
// freed memory. State holds the request's sequence number in its upper bits and its phase in the
// lowest two; the handler writes only after moving the phase from Waiting to Writing for the current
// sequence number, and the asker abandons only by moving it from Waiting to Idle, so exactly one of
// them wins.
enum Phase : uint64_t
{
    Idle = 0,
    Waiting = 1,
    Writing = 2,
    Done = 3
};

struct StackRequest
{
    std::atomic<uint64_t> state{Idle};
    std::atomic<pid_t> target{0};
    // Written by the handler in the Writing phase, read by the asker after Done.
    uintptr_t frames[maxRequestFrames];
    int count = 0;
    uintptr_t interruptedPc = 0;
};

StackRequest request;
std::mutex askLock; // serialises askers; guards nextSequence
uint64_t nextSequence = 0;
std::once_flag handlerInstalled;

int requestSignal()
{
    return platform::stackRequestSignal();
}

pid_t ownTid()
{
    return pid_t(syscall(SYS_gettid));
}

uintptr_t interruptedInstruction(void* context)
{
#if defined(__x86_64__)
    return uintptr_t(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return uintptr_t(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#else
    (void)context;
    return 0;
#endif
}

// The instruction addresses of the calling thread's frames, innermost (this function) first.
// Steps frame by frame rather than through unw_backtrace:
// its per-thread trace cache is freed by a thread-exit destructor that runs after ThreadSanitizer
// has torn the thread down. Local stepping is async-signal-safe and crosses the signal trampoline.
__attribute__((noinline)) int walkFrames(uintptr_t* frames, int maxFrames)
{
    unw_context_t context;
    unw_cursor_t cursor;
    if (unw_getcontext(&context) != 0 || unw_init_local(&cursor, &context) != 0) return 0;
    int count = 0;
    do {
        unw_word_t ip = 0;
        if (unw_get_reg(&cursor, UNW_REG_IP, &ip) != 0 || ip == 0) break;
        frames[count++] = uintptr_t(ip);
    } while (count < maxFrames && unw_step(&cursor) > 0);
    return count;
}

void onStackRequest(int, siginfo_t*, void* context)
{
    const int savedErrno = errno;
    uint64_t state = request.state.load(std::memory_order_acquire);
    if ((state & 3) == Waiting && request.target.load(std::memory_order_relaxed) == ownTid()) {
        const uint64_t sequence = state & ~uint64_t(3);
        if (request.state.compare_exchange_strong(state, sequence | Writing, std::memory_order_acq_rel)) {
            request.count = walkFrames(request.frames, maxRequestFrames);
            request.interruptedPc = interruptedInstruction(context);
            request.state.store(sequence | Done, std::memory_order_release);
        }
    }
    errno = savedErrno;
}

void installHandler()
{
    struct sigaction action = {};
    action.sa_sigaction = onStackRequest;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(requestSignal(), &action, nullptr);
}

// The handler's answer as a stack list: everything before the interrupted instruction is the
// walk, the handler and the trampoline. When the interrupted instruction is not on the recorded
// chain (a runtime that delivers signals late, from its own frames), only the walk's and the
// handler's frames are dropped: the runtime's frames lie outside the executable and have no location
// anyway.
StackList answerToList(const uintptr_t* frames, int count, uintptr_t interruptedPc)
{
    StackList list;
    int first = 2;
    bool exactFirst = false;
    for (int i = 0; i < count; ++i) {
        if (interruptedPc != 0 && frames[i] == interruptedPc) {
            first = i;
            exactFirst = true;
            break;
        }
    }
    for (int i = first; i < count; ++i)
        list.CallerAddrs.push_back(i == first && exactFirst ? frames[i] : frames[i] - 1);
    return list;
}

// The calling thread's return addresses, leaving out this function and dropFrames frames above it.
__attribute__((noinline)) StackList walkHere(int dropFrames, int maxFrames)
{
    uintptr_t frames[maxRequestFrames];
    const int count = walkFrames(frames, maxRequestFrames);
    StackList list;
    // frames[0] is walkFrames, frames[1] this function.
    for (int i = 2 + dropFrames; i < count && int(list.CallerAddrs.size()) < maxFrames; ++i)
        list.CallerAddrs.push_back(frames[i] - 1);
    // Keeps the call above from becoming a tail call, which would remove the frame being dropped.
    asm volatile("" ::: "memory");
    return list;
}

StackList askThread(pid_t tid, uint32_t timeoutMs)
{
    std::call_once(handlerInstalled, installHandler);
    std::lock_guard<std::mutex> guard(askLock);
    // An earlier asker leaves only after the handler finished writing, so the slot is free here.
    nextSequence += 4;
    const uint64_t sequence = nextSequence;
    request.target.store(tid, std::memory_order_relaxed);
    request.state.store(sequence | Waiting, std::memory_order_release);
    if (syscall(SYS_tgkill, getpid(), tid, requestSignal()) != 0) {
        request.state.store(Idle, std::memory_order_release);
        return {};
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        uint64_t state = request.state.load(std::memory_order_acquire);
        if (state == (sequence | Done)) {
            StackList list = answerToList(request.frames, request.count, request.interruptedPc);
            request.state.store(Idle, std::memory_order_release);
            return list;
        }
        if (state == (sequence | Waiting) && std::chrono::steady_clock::now() >= deadline) {
            if (request.state.compare_exchange_strong(state, Idle, std::memory_order_acq_rel)) return {};
            continue; // the handler has just begun to write: it finishes without waiting for anything
        }
        timespec pause{0, 100000};
        nanosleep(&pause, nullptr);
    }
}

} // namespace

StackList threadStack(uint32_t threadId, uint32_t timeoutMs)
{
    if (pid_t(threadId) == ownTid()) {
        StackList list = walkHere(1, maxRequestFrames);
        asm volatile("" ::: "memory");
        return list;
    }
    if (threadId == 0) return {};
    return askThread(pid_t(threadId), timeoutMs);
}

} // namespace platform
