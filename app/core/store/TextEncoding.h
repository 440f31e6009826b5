#pragma once
// Which encoding a data file's text is in, and decoding and encoding its text. A file that begins
// with a UTF-8 byte-order mark (whose three bytes are then no part of its first line), or whose bytes
// up to its end (or its first byte 26) are valid UTF-8 holding at least one multi-byte sequence, is
// UTF-8; any other is Windows-1251. A Windows-1251 file with Cyrillic text is never valid UTF-8. The
// readers check the bytes as they scan them anyway, so the check costs a pass over bytes in the
// core's cache, and none once a byte has shown the file is not UTF-8.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>

namespace platform {
class FileView;
}

namespace store_internal {

// Checks a file's bytes, fed in their order, for being UTF-8. For one thread at a time.
class Utf8Check
{
public:
    // file: where bytes that were not fed are read from by finish(); readChunk: how many at a time.
    Utf8Check(const platform::FileView& file, size_t readChunk) : m_file(file), m_readChunk(readChunk) {}

    // Feeds the bytes [p, p + length), which stand at offset in the file. What was fed before is
    // skipped; bytes between what was fed and offset are read from the file first.
    void feed(uint64_t offset, const char* p, size_t length);
    // Feeds the rest of the file. Throws EInOutError when a read is refused.
    void finish();
    // No byte fed so far can be part of a UTF-8 file: later ones need not be fed.
    bool failed() const { return m_failed; }
    // The bytes fed so far, taken as the whole file, are UTF-8.
    bool utf8() const;

    // The bytes of blocks of 32 and what the check of the next block needs from the one before:
    // where the processor has AVX2, bytes are checked 32 at a time.
    struct Blocks
    {
        alignas(32) unsigned char previous[32] = {};   // the block checked last
        alignas(32) unsigned char incomplete[32] = {}; // nonzero where it ends inside a sequence
        unsigned char held[32] = {};                   // bytes fed that do not fill a block yet
        size_t heldCount = 0;
    };

private:
    void check(const unsigned char* p, size_t length);
    void checkBlocks(const unsigned char* p, size_t length);
    void feedFromFile(uint64_t to);

    const platform::FileView& m_file;
    size_t m_readChunk;
    uint64_t m_fedTo = 0;  // bytes before this offset have been fed
    bool m_ended = false;  // a byte 26 ended the file
    bool m_failed = false; // a byte that UTF-8 does not allow there
    bool m_multiByte = false;
    // Byte by byte, where there is no AVX2: the continuation bytes the sequence under way still
    // needs, and the range the next one must lie in.
    int m_need = 0;
    unsigned char m_low = 0x80;
    unsigned char m_high = 0xBF;
    Blocks m_blocks;
};

// The text of bytes in the file's encoding, carriage returns left out wherever they stand.
QString decodeDroppingCR(QByteArrayView bytes, bool utf8);
// Text in the file's encoding: Windows-1251 writes a character it lacks as '?'.
QByteArray encode(QStringView text, bool utf8);

} // namespace store_internal
