#pragma once
// uLogFile: the debug flags read from the current user's registry at start, and the lock of the
// log. Nothing in this program writes a log; the state is kept for code that uses the library.
//
// start() and finish() run on the main thread (called in order by the library lifetime). The flags
// are written only by start() and may be read from any thread afterwards. LogLock may be taken from
// any thread while it exists.

#include <QObject>
#include <QString>

#include <cstdint>
#include <mutex>
#include <vector>

namespace uLogFile {

// The log's lock: re-entrant (its owning thread may take it again). Owned; created by start().
// finish() destroys it only if it can take it within 50 ms; otherwise it stays, still held by
// the other thread, until the process ends. nullptr before start and after a finish that took it.
// It guards LogFileObject.
extern std::recursive_mutex* LogLock;

extern bool DebugFlag;  // registry value "Debug"; false before start
extern bool OrvaneFlag; // registry value "Orvane"; false before start
extern bool LogDebug;   // ReadDebugFlags() at start; true before start

// State for code that writes a log; nothing in this program sets or reads it. Owned objects.
extern QObject* LogFileObject;         // released by finish() together with LogLock
extern QObject* LogBufferObject;       // released by finish() first
extern QString LogName;                // "Log" until finish() clears it
extern QString LogFileName;            // empty; cleared by finish()
extern std::vector<int64_t> LogValues; // empty; cleared by finish()

// Reads the values "Debug" and "Orvane" of HKEY_CURRENT_USER\Software\Orvane (never writing or
// creating anything), sets OrvaneFlag and then DebugFlag, and returns the Debug flag. A missing key
// or value counts as false. A value that is not a 32-bit integer, or cannot be read, abandons the
// read silently: the result is false and the flags not yet set keep their value.
bool ReadDebugFlags();

// Unit start: creates LogLock, then LogDebug := ReadDebugFlags(). Main thread only.
void start();
// Unit end: releases LogBufferObject; if LogLock can be taken within 50 ms (TryEnterFor), releases
// LogFileObject and destroys LogLock, else leaves both as they are; then clears LogName,
// LogFileName and LogValues. Never waits longer than that. Main thread only.
void finish();

} // namespace uLogFile
