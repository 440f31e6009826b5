#include "platform/StackWalk.h"

// Stacks on Windows. The calling thread captures its own return addresses; another thread is
// suspended, its registers read, and its stack unwound through the unwind tables every x86-64
// function carries (.pdata and .xdata, which GCC writes too), the same tables DbgHelp's StackWalk64
// reads there. Names come from the executable's COFF symbol table, which the linker keeps beside the
// DWARF sections: each object file's ".file" record names its unit, and the function symbols after
// it belong to that unit. Lines come from the DWARF line tables and inlined scopes (-g1 writes both),
// read by GCC's libbacktrace: DbgHelp reads only Microsoft's PDB files, which GCC does not write.

#include <QFile>
#include <QFileInfo>

#include <backtrace.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {
namespace {

constexpr int maxFrames = 256;

// Unwinds from context, recording each frame's instruction address; frames[0] is context's own.
int unwindFrom(CONTEXT& context, uintptr_t* frames, int max)
{
    int n = 0;
    while (n < max && context.Rip != 0) {
        frames[n++] = uintptr_t(context.Rip);
        DWORD64 imageBase = 0;
        PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Rip, &imageBase, nullptr);
        if (function == nullptr) {
            // A leaf function moves no stack pointer and saves nothing: its return address is on top.
            if (context.Rsp == 0) break;
            context.Rip = *reinterpret_cast<const DWORD64*>(context.Rsp);
            context.Rsp += 8;
        } else {
            void* handlerData = nullptr;
            DWORD64 establisherFrame = 0;
            RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, context.Rip, function, &context, &handlerData,
                             &establisherFrame, nullptr);
        }
    }
    return n;
}

std::mutex askLock; // one suspended thread at a time: two askers must not suspend each other

StackList askThread(DWORD threadId)
{
    HANDLE thread =
        OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE, threadId);
    if (thread == nullptr) return {};
    uintptr_t frames[maxFrames];
    int count = 0;
    DWORD exitCode = 0;
    {
        std::lock_guard<std::mutex> guard(askLock);
        if (GetProcessIdOfThread(thread) == GetCurrentProcessId() && GetExitCodeThread(thread, &exitCode) &&
            exitCode == STILL_ACTIVE && SuspendThread(thread) != DWORD(-1)) {
            // While the thread stands still nothing here may take a lock it could hold (the heap's
            // above all): the addresses go into this frame's own buffer.
            CONTEXT context{};
            context.ContextFlags = CONTEXT_FULL;
            if (GetThreadContext(thread, &context)) count = unwindFrom(context, frames, maxFrames);
            ResumeThread(thread);
        }
    }
    CloseHandle(thread);
    StackList list;
    list.CallerAddrs.reserve(size_t(count));
    // The innermost frame was interrupted at the instruction itself; the others stand after a call.
    for (int i = 0; i < count; ++i)
        list.CallerAddrs.push_back(i == 0 ? frames[i] : frames[i] - 1);
    return list;
}

} // namespace

__attribute__((noinline)) StackList threadStack(uint32_t threadId, uint32_t)
{
    if (threadId == GetCurrentThreadId()) {
        void* frames[maxFrames];
        // Leaves out this function: the list starts with its caller.
        const USHORT count = RtlCaptureStackBackTrace(1, maxFrames, frames, nullptr);
        StackList list;
        for (USHORT i = 0; i < count; ++i)
            list.CallerAddrs.push_back(uintptr_t(frames[i]) - 1);
        asm volatile("" ::: "memory"); // no tail call: the dropped frame must be this one
        return list;
    }
    if (threadId == 0) return {};
    return askThread(DWORD(threadId));
}

namespace {

// ---- The executable's symbol table --------------------------------------------------------

struct Procedure
{
    uint32_t rva;
    uint32_t unit; // index into SymbolTable::units
    QByteArray name;
};

struct SymbolTable
{
    std::mutex lock; // guards everything below
    bool built = false;
    uintptr_t base = 0;
    uint32_t imageSize = 0;
    std::vector<QString> units;
    std::vector<bool> libraryUnits;
    std::vector<Procedure> procedures; // sorted by rva
    uintptr_t preferredBase = 0;       // where the linker placed the image: the DWARF's addresses
    std::string path;                  // the executable, for libbacktrace, in the ANSI code page
    backtrace_state* lines = nullptr;
};

SymbolTable table;

template <typename T> bool readAt(const QByteArray& file, qint64 offset, T& out)
{
    if (offset < 0 || offset + qint64(sizeof(T)) > file.size()) return false;
    memcpy(&out, file.constData() + offset, sizeof(T));
    return true;
}

// The executable's path; empty when it cannot be told.
std::wstring ownPath()
{
    wchar_t path[MAX_PATH * 2];
    const DWORD n = GetModuleFileNameW(GetModuleHandleW(nullptr), path, DWORD(std::size(path)));
    if (n == 0 || n >= std::size(path)) return {};
    return std::wstring(path, n);
}

// The executable's own bytes, read whole; empty when it cannot be read.
QByteArray ownImage()
{
    QFile f(QString::fromStdWString(ownPath()));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// A path for the C run-time's narrow open(), which libbacktrace calls: in the ANSI code page, or,
// where that cannot spell it (a user name in another alphabet), the short 8.3 form, which is ASCII.
std::string narrowPath(const std::wstring& path)
{
    auto ansi = [](const std::wstring& wide, std::string& out) {
        BOOL lossy = FALSE;
        const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), int(wide.size()),
                                          nullptr, 0, nullptr, &lossy);
        if (n <= 0 || lossy) return false;
        out.resize(size_t(n));
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), int(wide.size()), out.data(), n,
                            nullptr, nullptr);
        return true;
    };
    std::string out;
    if (ansi(path, out)) return out;
    wchar_t shortPath[MAX_PATH * 2];
    const DWORD n = GetShortPathNameW(path.c_str(), shortPath, DWORD(std::size(shortPath)));
    if (n == 0 || n >= std::size(shortPath) || !ansi(std::wstring(shortPath, n), out)) return {};
    return out;
}

// Where a PE image keeps what the table is built from: its headers, its sections, and its COFF
// symbols followed by their string table.
struct ImageLayout
{
    IMAGE_NT_HEADERS64 nt{};
    std::vector<IMAGE_SECTION_HEADER> sections;
    qint64 symbolsAt = 0;
    qint64 stringsAt = 0;
};

std::optional<ImageLayout> layoutOf(const QByteArray& file)
{
    ImageLayout layout;
    IMAGE_DOS_HEADER dos{};
    if (!readAt(file, 0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE ||
        !readAt(file, dos.e_lfanew, layout.nt) || layout.nt.Signature != IMAGE_NT_SIGNATURE)
        return std::nullopt;
    const IMAGE_FILE_HEADER& header = layout.nt.FileHeader;
    const qint64 sectionsAt =
        dos.e_lfanew + qint64(offsetof(IMAGE_NT_HEADERS64, OptionalHeader)) + header.SizeOfOptionalHeader;
    layout.sections.resize(header.NumberOfSections);
    for (size_t i = 0; i < layout.sections.size(); ++i)
        if (!readAt(file, sectionsAt + qint64(i * sizeof(IMAGE_SECTION_HEADER)), layout.sections[i]))
            return std::nullopt;
    layout.symbolsAt = header.PointerToSymbolTable;
    layout.stringsAt = layout.symbolsAt + qint64(header.NumberOfSymbols) * IMAGE_SIZEOF_SYMBOL;
    if (layout.symbolsAt == 0 || layout.stringsAt > file.size()) return std::nullopt;
    return layout;
}

IMAGE_SYMBOL symbolAt(const QByteArray& file, const ImageLayout& layout, DWORD i)
{
    IMAGE_SYMBOL symbol;
    memcpy(&symbol, file.constData() + layout.symbolsAt + qint64(i) * IMAGE_SIZEOF_SYMBOL,
           IMAGE_SIZEOF_SYMBOL);
    return symbol;
}

QByteArray nameOf(const QByteArray& file, const ImageLayout& layout, const IMAGE_SYMBOL& symbol)
{
    if (symbol.N.Name.Short != 0)
        return QByteArray(reinterpret_cast<const char*>(symbol.N.ShortName),
                          qsizetype(strnlen(reinterpret_cast<const char*>(symbol.N.ShortName), 8)));
    const qint64 at = layout.stringsAt + symbol.N.Name.Long;
    if (at >= file.size()) return {};
    return QByteArray(file.constData() + at,
                      qsizetype(strnlen(file.constData() + at, size_t(file.size() - at))));
}

// The source file a file symbol i names. The name fills its auxiliary records, or, when longer,
// stands in the string table with its offset where a symbol's long name would be.
QString sourceOf(const QByteArray& file, const ImageLayout& layout, DWORD i, const IMAGE_SYMBOL& symbol)
{
    const IMAGE_SYMBOL aux = symbolAt(file, layout, i + 1);
    if (aux.N.Name.Short == 0 && aux.N.Name.Long != 0) return QString::fromUtf8(nameOf(file, layout, aux));
    const char* text = file.constData() + layout.symbolsAt + qint64(i + 1) * IMAGE_SIZEOF_SYMBOL;
    return QString::fromUtf8(
        QByteArray(text, qsizetype(strnlen(text, size_t(symbol.NumberOfAuxSymbols) * IMAGE_SIZEOF_SYMBOL))));
}

void addUnit(const QString& source)
{
    table.units.push_back(QFileInfo(source).completeBaseName());
    // The program is C++; C and assembler units are the runtime's start-up code.
    const QString suffix = QFileInfo(source).suffix().toLower();
    table.libraryUnits.push_back(suffix == u"c" || suffix == u"s");
}

void buildTable()
{
    table.built = true;
    const QByteArray file = ownImage();
    const std::optional<ImageLayout> layout = layoutOf(file);
    if (!layout) return;
    const DWORD symbols = layout->nt.FileHeader.NumberOfSymbols;
    const std::vector<IMAGE_SECTION_HEADER>& sections = layout->sections;

    uint32_t unit = 0;
    addUnit(QString()); // the procedures before the first file symbol
    table.libraryUnits.back() = true;
    for (DWORD i = 0; i < symbols; ++i) {
        const IMAGE_SYMBOL symbol = symbolAt(file, *layout, i);
        if (symbol.StorageClass == IMAGE_SYM_CLASS_FILE && symbol.NumberOfAuxSymbols > 0 && i + 1 < symbols) {
            unit = uint32_t(table.units.size());
            addUnit(sourceOf(file, *layout, i, symbol));
        } else if ((symbol.StorageClass == IMAGE_SYM_CLASS_EXTERNAL ||
                    symbol.StorageClass == IMAGE_SYM_CLASS_STATIC) &&
                   ISFCN(symbol.Type) && symbol.SectionNumber > 0 &&
                   size_t(symbol.SectionNumber) <= sections.size()) {
            const uint32_t rva = sections[size_t(symbol.SectionNumber - 1)].VirtualAddress + symbol.Value;
            table.procedures.push_back({rva, unit, nameOf(file, *layout, symbol)});
        }
        i += symbol.NumberOfAuxSymbols;
    }
    std::sort(table.procedures.begin(), table.procedures.end(),
              [](const Procedure& a, const Procedure& b) { return a.rva < b.rva; });
    table.base = uintptr_t(GetModuleHandleW(nullptr));
    table.imageSize = layout->nt.OptionalHeader.SizeOfImage;
    table.preferredBase = uintptr_t(layout->nt.OptionalHeader.ImageBase);
    table.path = narrowPath(ownPath());
    // Not threaded: every lookup holds the table's lock. Its errors only leave lines at 0.
    if (!table.path.empty())
        table.lines = backtrace_create_state(
            table.path.c_str(), 0, [](void*, const char*, int) {}, nullptr);
}

// The frame's own line for an address of the image, and the file it stands in: for code inlined into
// the frame's function, the line of the outermost inlined call, in the function's own source.
struct OwnLine
{
    int line = 0;
    QString file;
};
OwnLine ownLineOf(uintptr_t address)
{
    OwnLine own;
    if (table.lines == nullptr) return own;
    // The image may have been loaded elsewhere than where the linker placed it (address space
    // layout randomisation); the DWARF's addresses are the linker's.
    const uintptr_t linked = address - table.base + table.preferredBase;
    // libbacktrace reports the inlined functions innermost first; the last report is the frame's own.
    backtrace_pcinfo(
        table.lines, linked,
        [](void* data, uintptr_t, const char* file, int line, const char*) {
            OwnLine& found = *static_cast<OwnLine*>(data);
            found.line = line;
            found.file = file != nullptr ? QString::fromUtf8(file) : QString();
            return 0;
        },
        [](void*, const char*, int) {}, &own);
    return own;
}

QString demangled(const QByteArray& symbol)
{
    int status = 0;
    char* plain = abi::__cxa_demangle(symbol.constData(), nullptr, nullptr, &status);
    if (status != 0 || plain == nullptr) return QString::fromUtf8(symbol);
    const QString name = readableProcedureName(QByteArray(plain));
    std::free(plain);
    return name;
}

} // namespace

bool locationOf(uintptr_t address, CodeLocation& location)
{
    std::lock_guard<std::mutex> guard(table.lock);
    if (!table.built) buildTable();
    if (table.procedures.empty() || address < table.base || address - table.base >= table.imageSize)
        return false;
    const uint32_t rva = uint32_t(address - table.base);
    auto it = std::upper_bound(table.procedures.begin(), table.procedures.end(), rva,
                               [](uint32_t r, const Procedure& p) { return r < p.rva; });
    if (it == table.procedures.begin()) return false;
    --it;
    const OwnLine own = ownLineOf(address);
    location.UnitName = table.units[it->unit];
    location.ProcedureName = demangled(it->name);
    location.LineNumber = own.line;
    location.Library = table.libraryUnits[it->unit] || isLibraryCode(location.ProcedureName, own.file);
    return true;
}

} // namespace platform
