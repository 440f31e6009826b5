#include "store/ConvertedWriter.h"

#include "MatrixStore.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "store/SecondThread.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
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

// Formatted blocks of rows handed from the second thread to the writing one, in order, two at most
// in flight; written ones go back to be filled again, so their memory is touched only once.
class BlockQueue
{
public:
    // Hands block over and gives back an emptied one to fill next; waits for room. False once
    // closed.
    bool put(std::string& block)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_closed || m_full.size() < 2; });
        if (m_closed) return false;
        m_full.push_back(std::move(block));
        block.clear();
        if (!m_empty.empty()) {
            block.swap(m_empty.front());
            m_empty.pop_front();
        }
        m_changed.notify_all();
        return true;
    }
    // Replaces block (written, to be filled again) by the next one; false when the other side ended
    // without one (it failed).
    bool take(std::string& block)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_producerDone || !m_full.empty(); });
        if (m_full.empty()) return false;
        block.clear();
        m_empty.push_back(std::move(block));
        block = std::move(m_full.front());
        m_full.pop_front();
        m_changed.notify_all();
        return true;
    }
    void close()
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_changed.notify_all();
    }
    void producerDone()
    {
        std::lock_guard lock(m_mutex);
        m_producerDone = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::string> m_full;
    std::deque<std::string> m_empty;
    bool m_closed = false;
    bool m_producerDone = false;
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
        // The second thread formats the odd blocks while this one formats the even ones and writes
        // them all in order.
        BlockQueue queue;
        SecondThread helper([&](const std::atomic<bool>&) {
            struct Done
            {
                BlockQueue& q;
                ~Done() { q.producerDone(); }
            } done{queue};
            std::string block;
            std::vector<char> scratch;
            for (int k = 1; k < blocks; k += 2) {
                block.clear();
                formatRows(dists, rowsOf(k).first, rowsOf(k).second, block, scratch);
                if (!queue.put(block)) return;
            }
        });
        struct Close // before the helper is joined, so that it never waits for room in vain
        {
            BlockQueue& q;
            ~Close() { q.close(); }
        } close{queue};
        std::string theirs;
        for (int k = 0; k < blocks; ++k) {
            if (k % 2 == 0) {
                out.clear();
                formatRows(dists, rowsOf(k).first, rowsOf(k).second, out, scratch, &meter);
                sink.write(out.data(), out.size());
                continue;
            }
            meter.at(uint64_t(rowsOf(k).first));
            if (!queue.take(theirs)) {
                helper.join(); // rethrows what stopped it
                return;
            }
            sink.write(theirs.data(), theirs.size());
        }
        helper.join();
    });
}
