#include "platform/StackWalk.h"

// Names and source lines of code addresses, from the program's own debug information (libdw).

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>

#include <QDir>
#include <QFileInfo>

#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <link.h>
#include <mutex>
#include <unistd.h>

namespace platform {
namespace {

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

} // namespace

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

} // namespace platform
