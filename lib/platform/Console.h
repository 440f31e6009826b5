#pragma once
// Text for the person at a terminal or for the program at the other end of a pipe: standard output
// and error written, standard input read, in lines of UTF-8.
//
// Through a pipe or into a file the bytes are UTF-8 as given, on every system (Windows' C run-time
// writes each LF as CR LF there, as a console program's text output does). A Windows console shows
// the text in Unicode whatever its code page: it is written with the console's own wide calls, and
// what is typed into one is read with them, so Cyrillic never passes through a code page. A Linux
// terminal takes UTF-8 as it is.
//
// Thread-safety: one thread at a time per stream.

#include <QByteArray>

#include <string>

namespace platform {

enum class StandardStream
{
    Output,
    Error
};

// True when the stream is a terminal (a console on Windows), where a person reads it.
bool isTerminal(StandardStream stream);

// Writes the UTF-8 text as it stands (no line end is added).
void writeText(StandardStream stream, QByteArray utf8);

// Takes back a line begun with '\r' on a terminal: the cursor returns to the line's start and what
// was written there is cleared.
void eraseTerminalLine(StandardStream stream);

// Reads the next line of standard input into line, as UTF-8 and without its line end (LF or CR LF).
// False at the end of the input.
bool readInputLine(std::string& line);

} // namespace platform
