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

namespace {

// Removes every "<open>...]" part: the optimiser's "[clone .isra.0]", ABI tags "[abi:cxx11]".
void removeMarks(QByteArray& name, const char* open)
{
    for (qsizetype at = name.indexOf(open); at >= 0; at = name.indexOf(open)) {
        const qsizetype end = name.indexOf(']', at);
        name.remove(at, end < 0 ? name.size() - at : end - at + 1);
    }
}

// Cuts a member function's qualifiers, then its parameter list.
void cutSignature(QByteArray& name)
{
    for (bool cut = true; cut;) {
        cut = false;
        for (const char* suffix : {" const", " volatile", " &&", " &", " noexcept"}) {
            if (endsWith(name, suffix)) {
                name.chop(qsizetype(strlen(suffix)));
                cut = true;
            }
        }
    }
    if (!name.endsWith(')')) return;
    int depth = 0;
    for (qsizetype i = name.size() - 1; i >= 0; --i) {
        if (name[i] == ')') {
            ++depth;
        } else if (name[i] == '(' && --depth == 0) {
            name.truncate(i);
            return;
        }
    }
}

// Where the symbol of the operator whose keyword starts at i ends: "operator<" and "operator()" keep
// their symbol; a named one ("operator new", a conversion) runs to the end of the name (size()).
qsizetype operatorEnd(const QByteArray& name, qsizetype i)
{
    qsizetype end = i + 8;
    if (name.mid(end, 1) == " ") return name.size();
    if (name.mid(end, 2) == "()" || name.mid(end, 2) == "[]") return end + 2;
    while (end < name.size() && QByteArrayView("<>=!+-*/%^&|~,").contains(name[end]))
        ++end;
    return end;
}

bool operatorAt(const QByteArray& name, qsizetype i)
{
    return name.mid(i, 8) == "operator" && (i == 0 || name[i - 1] == ':' || name[i - 1] == ' ');
}

// Drops template arguments and the return type (what precedes a blank outside all brackets).
QByteArray withoutTemplatesAndReturnType(const QByteArray& name)
{
    QByteArray result;
    int angle = 0, round = 0, curly = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (angle == 0 && operatorAt(name, i)) {
            const qsizetype end = operatorEnd(name, i);
            result += name.mid(i, end - i);
            i = end - 1;
            continue;
        }
        const bool inParentheses = round != 0 || curly != 0;
        if (c == '<' && !inParentheses) {
            ++angle;
        } else if (c == '>' && angle > 0 && !inParentheses) {
            --angle;
        } else if (angle == 0) {
            round += c == '(' ? 1 : c == ')' ? -1 : 0;
            curly += c == '{' ? 1 : c == '}' ? -1 : 0;
            if (c == ' ' && !inParentheses)
                result.clear(); // what came before was the return type
            else
                result += c;
        }
    }
    return result;
}

} // namespace

QString readableProcedureName(const QByteArray& demangledName)
{
    QByteArray name = demangledName;
    removeMarks(name, " [clone ");
    removeMarks(name, "[abi:");
    cutSignature(name);
    QByteArray result = withoutTemplatesAndReturnType(name);
    result.replace("(anonymous namespace)::", "");
    return QString::fromUtf8(result);
}

} // namespace platform
