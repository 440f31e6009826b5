#pragma once
// Starts the library's units in their fixed order and ends them in reverse. One instance lives in
// main(), after the application object exists (the screen scale needs it) and around the window.

class LibraryLifetime
{
public:
    explicit LibraryLifetime(double logicalDpi);
    ~LibraryLifetime();
    LibraryLifetime(const LibraryLifetime&) = delete;
    LibraryLifetime& operator=(const LibraryLifetime&) = delete;
};
