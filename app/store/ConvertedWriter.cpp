#include "store/ConvertedWriter.h"

#include "MatrixStore.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "store/SecondThread.h"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

namespace {

// The matrix lines of rows [from, to) appended to out; reports each row to meter, when given.
// scratch: the calling thread's memory for a row's bytes.
void formatRows(const DistTable& dists, int from, int to, std::string& out, std::vector<char>& scratch,
                ProgressMeter* meter = nullptr)
{
    for (int a = from; a < to; ++a) {
        if (meter) meter->at(uint64_t(a));
        bool first = true;
        dists.forEachCellOfRow(a, scratch, [&](const char* cell, size_t length) {
            if (!first) out.push_back(';');
            first = false;
            out.append(cell, length);
        });
        out.append("\r\n", 2);
    }
}

// Blocks of rows, formatted by whichever of the two threads is free and written in order by the
// calling one. The writing thread also spends a good part of its time in the system copying blocks
// into the file; splitting the blocks half and half would leave the other thread waiting meanwhile.
// A ring of slots bounds the memory: a block is formatted only once the one kSlots before it is
// written, so each slot's memory is touched once and then reused.
class BlockRing
{
public:
    static constexpr int kSlots = 4;

    explicit BlockRing(int blocks) : m_blocks(blocks) {}

    // The next block to format, or -1: on the helper's side it waits for a free slot and gives -1 once
    // no block is left or the ring is closed; on the writer's side (wait false) it gives -1 at once
    // when no slot is free.
    int claim(bool wait)
    {
        const auto lock =
            m_handOff.waitUntil([&] { return !wait || m_closed || m_next >= m_blocks || slotFree(); });
        if (m_closed || !slotFree()) return -1;
        return m_next++;
    }
    std::string& slot(int block) { return m_slots[block % kSlots]; }
    void formatted(int block)
    {
        m_handOff.change([&] { m_ready[block % kSlots] = true; });
    }
    // What the writer does next for block: write it, format another one meanwhile, or give up because
    // the helper failed before formatting it. Waits while there is none of the three.
    enum class State
    {
        Ready,
        FormatOne,
        HelperGone
    };
    State await(int block)
    {
        const auto lock =
            m_handOff.waitUntil([&] { return m_ready[block % kSlots] || slotFree() || m_helperFailed; });
        if (m_ready[block % kSlots]) return State::Ready;
        return slotFree() ? State::FormatOne : State::HelperGone;
    }
    void written(int block)
    {
        m_handOff.change([&] {
            m_ready[block % kSlots] = false;
            m_written = block + 1;
        });
    }
    void close()
    {
        m_handOff.change([&] { m_closed = true; });
    }
    // The helper has ended; failed: with the block it claimed last unformatted.
    void helperDone(bool failed)
    {
        m_handOff.change([&] { m_helperFailed = failed; });
    }

private:
    // A block is left to format, and the slot it would take has been written (under the lock).
    bool slotFree() const { return m_next < m_blocks && m_next < m_written + kSlots; }

    HandOff m_handOff;
    std::string m_slots[kSlots];
    bool m_ready[kSlots] = {};
    const int m_blocks;
    int m_next = 0;    // the next block to format
    int m_written = 0; // blocks written
    bool m_closed = false;
    bool m_helperFailed = false;
};

} // namespace

void writeConvertedFile(const MatrixStore& store, const QString& path, const LoadProgress& progress)
{
    const int n = store.count();
    const DistTable& dists = store.Dists;
    platform::fileSystem().writeWhole(path, [&](platform::FileSink& sink) {
        std::string out;
        std::vector<char> scratch;
        auto append = [&](const QByteArray& bytes) { out.append(bytes.constData(), size_t(bytes.size())); };
        for (int i = 0; i < n; ++i) {
            append(platform::toAnsi(store.Keys[i]));
            out += ';';
            append(platform::toAnsi(store.Objects[i]));
            out += "\r\n";
        }
        out += "\r\n";
        sink.write(out.data(), out.size());
        ProgressMeter meter(progress, uint64_t(n), uint64_t(std::max(1, n / 256)));
        // Blocks of rows of about 4 MB (a cell is most often a few bytes): large writes, little
        // waiting between the two threads. Never larger than what is worth a second thread, so that
        // small tables take that path too when tests ask for it.
        const int64_t blockBytes = std::clamp<int64_t>(int64_t(twoThreadsFrom()), 64, int64_t(4) << 20);
        const int rowsPerBlock = int(std::clamp<int64_t>(blockBytes / (int64_t(n) * 6 + 2), 1, 4096));
        const int blocks = (n + rowsPerBlock - 1) / rowsPerBlock;
        auto rowsOf = [&](int k) { return std::pair{k * rowsPerBlock, std::min(n, (k + 1) * rowsPerBlock)}; };
        if (uint64_t(n) * uint64_t(n) * 6 < twoThreadsFrom() || blocks < 2) {
            for (int k = 0; k < blocks; ++k) {
                out.clear();
                formatRows(dists, rowsOf(k).first, rowsOf(k).second, out, scratch, &meter);
                sink.write(out.data(), out.size());
            }
            return;
        }
        BlockRing ring(blocks);
        SecondThread helper([&](const std::atomic<bool>&) {
            struct Done
            {
                BlockRing& r;
                ~Done() { r.helperDone(std::uncaught_exceptions() > 0); }
            } done{ring};
            std::vector<char> scratch;
            for (int k; (k = ring.claim(true)) >= 0;) {
                std::string& block = ring.slot(k);
                block.clear();
                formatRows(dists, rowsOf(k).first, rowsOf(k).second, block, scratch);
                ring.formatted(k);
            }
        });
        struct Close // before the helper is joined, so that it never waits for a slot in vain
        {
            BlockRing& r;
            ~Close() { r.close(); }
        } close{ring};
        for (int k = 0; k < blocks;) {
            meter.at(uint64_t(rowsOf(k).first));
            switch (ring.await(k)) {
            case BlockRing::State::Ready:
                sink.write(ring.slot(k).data(), ring.slot(k).size());
                ring.written(k);
                ++k;
                break;
            case BlockRing::State::FormatOne:
                if (const int j = ring.claim(false); j >= 0) {
                    std::string& block = ring.slot(j);
                    block.clear();
                    formatRows(dists, rowsOf(j).first, rowsOf(j).second, block, scratch);
                    ring.formatted(j);
                }
                break;
            case BlockRing::State::HelperGone: // it failed with the block unformatted
                helper.join();                 // rethrows what stopped it
                return;
            }
        }
        helper.join();
    });
}
