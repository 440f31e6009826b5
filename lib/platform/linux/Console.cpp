/*
 * Writes bytes unconverted to the C output streams, tells whether they are terminals and reads
 * lines from standard input; nothing here flushes.
 */
#include "platform/Console.h"

#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace platform {
namespace {

FILE* fileOf(StandardStream stream)
{
    return stream == StandardStream::Output ? stdout : stderr;
}

} // namespace

bool isTerminal(StandardStream stream)
{
    return ::isatty(stream == StandardStream::Output ? STDOUT_FILENO : STDERR_FILENO) != 0;
}

void writeText(StandardStream stream, QByteArray utf8)
{
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), fileOf(stream));
}

void eraseTerminalLine(StandardStream stream)
{
    std::fputs("\r\033[K", fileOf(stream));
}

bool readInputLine(std::string& line)
{
    if (!std::getline(std::cin, line)) return false;
    // getline strips only the line feed, so input ending in CR LF would otherwise keep its CR.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

} // namespace platform
