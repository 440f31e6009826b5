#include "platform/StackWalk.h"

// Readable procedure names from demangled ones, and what counts as library code; the same on every
// platform.

#include <QDir>

#include <cstring>

namespace platform {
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
            if (name.endsWith(suffix)) {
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

bool isLibraryCode(const QString& procedure, const QString& file)
{
    for (const char* space : {"std::", "__gnu_cxx::"})
        if (procedure.startsWith(QLatin1String(space))) return true;
    const QString path = QDir::cleanPath(file);
    // The system's and the compilers' include folders, MinGW-w64's among them, and the Qt a build
    // of its own was compiled against (Linux's Qt lies under /usr/include).
    for (const char* folder : {"/usr/include/", "/usr/local/include/", "/usr/lib/gcc/", "/usr/lib/llvm-",
                               "/usr/lib/clang/", "/usr/share/mingw-w64/", "/usr/x86_64-w64-mingw32/"})
        if (path.startsWith(QLatin1String(folder))) return true;
#ifdef KOLVANE_QT_HEADERS
    if (path.startsWith(QLatin1String(KOLVANE_QT_HEADERS "/"))) return true;
#endif
    return false;
}

} // namespace platform
