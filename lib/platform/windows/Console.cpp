#include "platform/Console.h"

// A console is told from a pipe or a file by GetConsoleMode, which only a console handle answers.
// Text for a console goes through WriteConsoleW and comes from ReadConsoleW, in UTF-16: neither the
// console's code page (437, 850 or 866 by default, by the system's language) nor the C run-time's
// conversions touch it.

#include <QString>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace platform {
namespace {

HANDLE handleOf(StandardStream stream)
{
    return GetStdHandle(stream == StandardStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

FILE* fileOf(StandardStream stream)
{
    return stream == StandardStream::Output ? stdout : stderr;
}

bool isConsole(HANDLE handle)
{
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// The wide characters typed after the last line handed out.
std::wstring typedAhead;

// Ctrl+Z at the start of a line ends what is typed into a Windows console.
constexpr wchar_t kEndOfInput = 0x1a;

} // namespace

bool isTerminal(StandardStream stream)
{
    return isConsole(handleOf(stream));
}

void writeText(StandardStream stream, QByteArray utf8)
{
    const HANDLE handle = handleOf(stream);
    if (!isConsole(handle)) {
        std::fwrite(utf8.constData(), 1, size_t(utf8.size()), fileOf(stream));
        return;
    }
    // Whatever the C run-time still holds for the stream goes first, so the order stays.
    std::fflush(fileOf(stream));
    const std::wstring text = QString::fromUtf8(utf8).toStdWString();
    const wchar_t* at = text.data();
    size_t left = text.size();
    while (left > 0) {
        // Consoles of older systems refuse long writes; 8 K characters pass everywhere.
        const DWORD chunk = DWORD(std::min<size_t>(left, 8192));
        DWORD written = 0;
        if (!WriteConsoleW(handle, at, chunk, &written, nullptr) || written == 0) return;
        at += written;
        left -= written;
    }
}

void eraseTerminalLine(StandardStream stream)
{
    const HANDLE handle = handleOf(stream);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!isConsole(handle) || !GetConsoleScreenBufferInfo(handle, &info)) return;
    std::fflush(fileOf(stream));
    const COORD lineStart{0, info.dwCursorPosition.Y};
    DWORD cleared = 0;
    FillConsoleOutputCharacterW(handle, L' ', DWORD(info.dwSize.X), lineStart, &cleared);
    SetConsoleCursorPosition(handle, lineStart);
}

bool readInputLine(std::string& line)
{
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (!isConsole(input)) {
        if (!std::getline(std::cin, line)) return false;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
    }
    for (;;) {
        const size_t end = typedAhead.find(L'\n');
        if (end != std::wstring::npos) {
            std::wstring typed = typedAhead.substr(0, end);
            typedAhead.erase(0, end + 1);
            if (!typed.empty() && typed.back() == L'\r') typed.pop_back();
            if (typed.find(kEndOfInput) == 0) {
                typedAhead.clear();
                return false;
            }
            line = QString::fromStdWString(typed).toStdString();
            return true;
        }
        wchar_t buffer[1024];
        DWORD got = 0;
        if (!ReadConsoleW(input, buffer, DWORD(std::size(buffer)), &got, nullptr) || got == 0) {
            if (typedAhead.empty()) return false;
            line = QString::fromStdWString(typedAhead).toStdString();
            typedAhead.clear();
            return true;
        }
        typedAhead.append(buffer, got);
    }
}

} // namespace platform
