#include "platform/StackWalk.h"

#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>

#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <link.h>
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
    return SIGRTMIN + 4;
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

// ---- Debug information --------------------------------------------------------------------

char* debuginfoPath = nullptr;
const Dwfl_Callbacks callbacks = {
    dwfl_linux_proc_find_elf,
    dwfl_standard_find_debuginfo,
    nullptr,
    &debuginfoPath,
};

struct DebugSession
{
    std::mutex lock; // guards everything below; libdw is not thread-safe
    bool built = false;
    Dwfl* dwfl = nullptr;
    Dwfl_Module* executable = nullptr;
};

DebugSession session;

int firstCodeSegment(dl_phdr_info* info, size_t, void* data)
{
    // The first object reported is the executable itself.
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type == PT_LOAD && (header.p_flags & PF_X)) {
            *static_cast<uintptr_t*>(data) = uintptr_t(info->dlpi_addr + header.p_vaddr);
            break;
        }
    }
    return 1;
}

void buildSession()
{
    session.built = true;
    Dwfl* dwfl = dwfl_begin(&callbacks);
    if (dwfl == nullptr) return;
    if (dwfl_linux_proc_report(dwfl, getpid()) != 0 || dwfl_report_end(dwfl, nullptr, nullptr) != 0) {
        dwfl_end(dwfl);
        return;
    }
    uintptr_t executableCode = 0;
    dl_iterate_phdr(firstCodeSegment, &executableCode);
    session.dwfl = dwfl;
    session.executable = executableCode ? dwfl_addrmodule(dwfl, executableCode) : nullptr;
}

QString demangled(const char* symbol)
{
    int status = 0;
    char* plain = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
    if (status != 0 || plain == nullptr) return QString::fromUtf8(symbol);
    const QString name = readableProcedureName(QByteArray(plain));
    std::free(plain);
    return name;
}

bool endsWith(const QByteArray& text, const char* suffix)
{
    return text.endsWith(suffix);
}

// For an address inside inlined code, the source position of the frame's own code there: the call
// of the outermost inlined function, in the function the address belongs to. The concrete scopes
// that libdw gives for an address stop at the innermost inlined instance; the scopes that contain
// that instance lead out to the function. Leaves file and line as they are for other addresses.
void ownCallSite(Dwarf_Die* unit, Dwarf_Addr pc, QString& file, int& line)
{
    Dwarf_Die* scopes = nullptr;
    const int n = dwarf_getscopes(unit, pc, &scopes);
    int innermost = -1;
    for (int i = 0; i < n && innermost < 0; ++i) {
        const int tag = dwarf_tag(&scopes[i]);
        if (tag == DW_TAG_subprogram) break;
        if (tag == DW_TAG_inlined_subroutine) innermost = i;
    }
    Dwarf_Die* chain = nullptr;
    const int m = innermost < 0 ? 0 : dwarf_getscopes_die(&scopes[innermost], &chain);
    std::free(scopes);
    Dwarf_Die* outermost = nullptr;
    for (int i = 0; i < m; ++i) {
        const int tag = dwarf_tag(&chain[i]);
        if (tag == DW_TAG_subprogram) break;
        if (tag == DW_TAG_inlined_subroutine) outermost = &chain[i];
    }
    Dwarf_Attribute attribute;
    Dwarf_Word callLine = 0;
    Dwarf_Word callFile = 0;
    if (outermost != nullptr &&
        dwarf_formudata(dwarf_attr(outermost, DW_AT_call_line, &attribute), &callLine) == 0 && callLine > 0) {
        line = int(callLine);
        Dwarf_Files* files = nullptr;
        size_t count = 0;
        if (dwarf_formudata(dwarf_attr(outermost, DW_AT_call_file, &attribute), &callFile) == 0 &&
            dwarf_getsrcfiles(unit, &files, &count) == 0 && callFile < count) {
            if (const char* name = dwarf_filesrc(files, size_t(callFile), nullptr, nullptr))
                file = QString::fromUtf8(name);
        }
    }
    std::free(chain);
}

// Whether a frame belongs to library code compiled into the executable: the C++ run-time library's
// namespaces, or a source in the compiler's or the system's include folders (the run-time library's
// helpers outside its namespaces, Qt's inline functions).
bool isLibraryCode(const QString& procedure, const QString& file)
{
    for (const char* space : {"std::", "__gnu_cxx::"})
        if (procedure.startsWith(QLatin1String(space))) return true;
    const QString path = QDir::cleanPath(file);
    for (const char* folder :
         {"/usr/include/", "/usr/local/include/", "/usr/lib/gcc/", "/usr/lib/llvm-", "/usr/lib/clang/"})
        if (path.startsWith(QLatin1String(folder))) return true;
    return false;
}

} // namespace

StackList currentThreadStack(int maxFrames)
{
    StackList list = walkHere(1, maxFrames);
    asm volatile("" ::: "memory");
    return list;
}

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

bool locationOf(uintptr_t address, CodeLocation& location)
{
    std::lock_guard<std::mutex> guard(session.lock);
    if (!session.built) buildSession();
    if (session.dwfl == nullptr || session.executable == nullptr) return false;
    Dwfl_Module* module = dwfl_addrmodule(session.dwfl, Dwarf_Addr(address));
    if (module != session.executable) return false;
    Dwarf_Addr bias = 0;
    Dwarf_Die* unit = dwfl_module_addrdie(module, Dwarf_Addr(address), &bias);
    if (unit == nullptr) return false;
    const char* unitFile = dwarf_diename(unit);
    Dwfl_Line* line = dwfl_module_getsrc(module, Dwarf_Addr(address));
    const char* symbol = dwfl_module_addrname(module, Dwarf_Addr(address));
    int lineNumber = 0;
    const char* lineFile =
        line == nullptr ? nullptr : dwfl_lineinfo(line, nullptr, &lineNumber, nullptr, nullptr, nullptr);
    if (unitFile == nullptr || lineFile == nullptr || symbol == nullptr) return false;
    QString file = QString::fromUtf8(lineFile);
    ownCallSite(unit, Dwarf_Addr(address) - bias, file, lineNumber);
    location.UnitName = QFileInfo(QString::fromUtf8(unitFile)).completeBaseName();
    location.ProcedureName = demangled(symbol);
    location.LineNumber = lineNumber;
    location.Library = isLibraryCode(location.ProcedureName, file);
    return true;
}

QString readableProcedureName(const QByteArray& demangledName)
{
    QByteArray name = demangledName;
    // Parts the optimiser split off or specialised, after the name: "[clone .isra.0]", "[clone .cold]".
    for (qsizetype at = name.indexOf(" [clone "); at >= 0; at = name.indexOf(" [clone ")) {
        const qsizetype end = name.indexOf(']', at);
        name.remove(at, end < 0 ? name.size() - at : end - at + 1);
    }
    // ABI tags: "[abi:cxx11]".
    for (qsizetype at = name.indexOf("[abi:"); at >= 0; at = name.indexOf("[abi:")) {
        const qsizetype end = name.indexOf(']', at);
        name.remove(at, end < 0 ? name.size() - at : end - at + 1);
    }
    // Qualifiers of a member function, then its parameter list.
    for (bool cut = true; cut;) {
        cut = false;
        for (const char* suffix : {" const", " volatile", " &&", " &", " noexcept"}) {
            if (endsWith(name, suffix)) {
                name.chop(qsizetype(strlen(suffix)));
                cut = true;
            }
        }
    }
    if (name.endsWith(')')) {
        int depth = 0;
        for (qsizetype i = name.size() - 1; i >= 0; --i) {
            if (name[i] == ')')
                ++depth;
            else if (name[i] == '(' && --depth == 0) {
                name.truncate(i);
                break;
            }
        }
    }
    // Template arguments and the return type (what precedes a blank outside all brackets).
    QByteArray result;
    int angle = 0;
    int round = 0;
    int curly = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (angle == 0 && name.mid(i, 8) == "operator" &&
            (i == 0 || name[i - 1] == ':' || name[i - 1] == ' ')) {
            // The operator's own symbol stays as it is: "operator<", "operator()"; a named one
            // ("operator new", a conversion) ends the name.
            qsizetype end = i + 8;
            if (name.mid(end, 1) == " ") {
                result += name.mid(i);
                break;
            }
            if (name.mid(end, 2) == "()" || name.mid(end, 2) == "[]")
                end += 2;
            else
                while (end < name.size() && QByteArrayView("<>=!+-*/%^&|~,").contains(name[end]))
                    ++end;
            result += name.mid(i, end - i);
            i = end - 1;
            continue;
        }
        if (c == '<' && round == 0 && curly == 0) {
            ++angle;
            continue;
        }
        if (c == '>' && angle > 0 && round == 0 && curly == 0) {
            --angle;
            continue;
        }
        if (angle > 0) continue;
        if (c == '(')
            ++round;
        else if (c == ')')
            --round;
        else if (c == '{')
            ++curly;
        else if (c == '}')
            --curly;
        else if (c == ' ' && round == 0 && curly == 0) {
            result.clear(); // what came before was the return type
            continue;
        }
        result += c;
    }
    result.replace("(anonymous namespace)::", "");
    return QString::fromUtf8(result);
}

} // namespace platform
