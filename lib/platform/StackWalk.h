#pragma once
// Walking a thread's stack, and finding the unit, procedure and line of a code address.
//
// The calling thread unwinds itself. Another thread of the process is asked through a real-time
// signal: its handler records the thread's return addresses into a buffer of static storage and the
// asker waits for the answer with a time-out. Requests carry a sequence number, so an answer that
// arrives after its asker gave up is dropped and never lands in a later request.
// Names and lines come from the debug information of the program's own executable (one session for
// the process, built on first use). Addresses in any other module (the C and C++ runtimes, Qt, the
// unwinder, the sanitizer runtimes) have no location, so callers leave them out.
//
// Thread-safety: every function may be called from any thread. Walks of other threads are
// serialised inside (one request at a time); lookups share the session under its own lock.
// The signal handler takes no lock and allocates nothing.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace platform {

// A walked stack, innermost frame first. Each item is the address to look up for its frame: for a
// caller, its return address - 1 (the last byte of the call instruction, so the lookup finds the
// calling line even when the call ends a function); for the innermost frame of an interrupted thread,
// the interrupted instruction itself.
struct StackList
{
    std::vector<uintptr_t> CallerAddrs;
};

// The stack of the thread threadId of this process, without the frames of the signal handler and the
// signal trampoline. The calling thread's own id walks the calling thread (starting with the caller of
// this function). Empty when the thread has ended, names no thread of this process, or has not
// answered within timeoutMs milliseconds (for instance because it blocks the signal).
StackList threadStack(uint32_t threadId, uint32_t timeoutMs = 1000);

// Where a code address stands in the program's source.
struct CodeLocation
{
    QString UnitName;      // base name, without extension, of its compilation unit's main source file
    QString ProcedureName; // the readable procedure name (see readableProcedureName)
    int LineNumber = 0;    // source line of the frame's own code (see locationOf)
    // Code of a library compiled into the executable rather than the program's own: the C++ run-time
    // library's templates and inline functions (namespaces std and __gnu_cxx) and anything else
    // whose source lies in the compiler's or the system's include folders.
    bool Library = false;
};

// Fills location for an address of the program's own executable that has debug information and
// returns true; returns false (location untouched) for any other address. When the address lies in
// code inlined into the frame's function (optimised builds), the line is that of the call of the
// outermost inlined function, in the function's own source, not a line of the inlined code.
bool locationOf(uintptr_t address, CodeLocation& location);

// Whether a frame belongs to library code compiled into the executable: the C++ run-time library's
// namespaces (std, __gnu_cxx), or a source file (the file of the frame's own line) in the compiler's
// or the system's include folders (the run-time library's helpers outside its namespaces, Qt's
// inline functions). Pure.
bool isLibraryCode(const QString& procedure, const QString& file);

// A demangled C++ name reduced to what a reader looks for: no return type, parameter list,
// qualifiers of the function, template arguments, ABI tags, the optimiser's "[clone ...]" marks or
// "(anonymous namespace)::" parts.
// "void ns::Foo<int>::bar[abi:cxx11](QString const&) const" gives "ns::Foo::bar". Pure.
QString readableProcedureName(const QByteArray& demangled);

} // namespace platform
