#include "store/PairListRecords.h"

#include "store/SecondThread.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

bool nextRecord(const char*& p, const char* fileEnd, FieldSeparator sep, Fields& f, bool& last)
{
    last = false;
    if (p >= fileEnd) return false;
    const char* next = nullptr;
    if (splitFieldsFast(p, fileEnd, sep, f, next)) {
        if (f.count == 1 && f.begin[0] == f.end[0]) return false; // the first empty line
        p = next;
        return true;
    }
    LineCursor line(p, fileEnd);
    const char* begin = nullptr;
    const char* end = nullptr;
    if (!line.next(begin, end) || begin == end) return false;
    splitFields(begin, end, sep, f);
    p = line.position();
    last = line.stopped();
    return true;
}

namespace {

// The fields a reader takes (1, 2, 4, 5 and 7), as offsets from the line's first byte: a fifth of
// the bytes of Fields, which is what crosses from one core to the other.
struct Record
{
    static constexpr int kTaken[5] = {1, 2, 4, 5, 7};
    const char* line;
    uint32_t begin[5];
    uint32_t end[5];
    uint8_t count;
    bool mayHoldCR;

    // False when a field lies 4 GB or more into its line.
    bool pack(const Fields& f)
    {
        line = f.begin[0];
        count = uint8_t(f.count);
        mayHoldCR = f.mayHoldCR;
        for (int k = 0; k < 5; ++k) {
            const int i = kTaken[k];
            if (i >= f.count) break;
            if (uint64_t(f.end[i] - line) > UINT32_MAX) return false;
            begin[k] = uint32_t(f.begin[i] - line);
            end[k] = uint32_t(f.end[i] - line);
        }
        return true;
    }
    void unpack(Fields& f) const
    {
        f.count = count;
        f.mayHoldCR = mayHoldCR;
        f.begin[0] = f.end[0] = line; // never read
        for (int k = 0; k < 5; ++k) {
            const int i = kTaken[k];
            if (i >= count) break;
            f.begin[i] = line + begin[k];
            f.end[i] = line + end[k];
        }
    }
};

struct Batch
{
    static constexpr size_t kRecords = 8192;
    Record records[kRecords];
    size_t count = 0;
    const char* after = nullptr; // where the line after the last record begins
    bool ends = false;           // the list ends after these records
    bool handOver = false;       // the caller goes on from after by itself
};

// Batches going from the splitter to the caller, in order, and back empty.
class BatchQueue
{
public:
    explicit BatchQueue(size_t batches)
    {
        for (size_t i = 0; i < batches; ++i) {
            m_all.push_back(std::make_unique<Batch>());
            m_free.push_back(m_all.back().get());
        }
    }
    // An empty batch for the splitter; nullptr once the caller has closed the queue.
    Batch* takeFree()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_closed || !m_free.empty(); });
        if (m_closed) return nullptr;
        Batch* b = m_free.front();
        m_free.pop_front();
        return b;
    }
    void putFull(Batch* b)
    {
        {
            std::lock_guard lock(m_mutex);
            m_full.push_back(b);
        }
        m_changed.notify_all();
    }
    // The next filled batch; nullptr once the splitter has ended without handing one over.
    Batch* takeFull()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_splitterDone || !m_full.empty(); });
        if (m_full.empty()) return nullptr;
        Batch* b = m_full.front();
        m_full.pop_front();
        return b;
    }
    void putFree(Batch* b)
    {
        {
            std::lock_guard lock(m_mutex);
            m_free.push_back(b);
        }
        m_changed.notify_all();
    }
    // The caller takes no more batches: the splitter stops at its next step.
    void close()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_changed.notify_all();
    }
    void splitterDone()
    {
        {
            std::lock_guard lock(m_mutex);
            m_splitterDone = true;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::unique_ptr<Batch>> m_all;
    std::deque<Batch*> m_free;
    std::deque<Batch*> m_full;
    bool m_closed = false;
    bool m_splitterDone = false;
};

void split(const char* data, const char* fileEnd, FieldSeparator sep, BatchQueue& queue)
{
    const char* p = data;
    Fields f;
    for (bool ended = false; !ended;) {
        Batch* b = queue.takeFree();
        if (!b) return;
        b->count = 0;
        while (b->count < Batch::kRecords) {
            const char* at = p;
            bool last = false;
            if (!nextRecord(p, fileEnd, sep, f, last)) {
                ended = true;
                break;
            }
            if (!b->records[b->count].pack(f)) { // a line of 4 GB: the caller reads on from it
                p = at;
                b->handOver = ended = true;
                break;
            }
            ++b->count;
            if (last) {
                ended = true;
                break;
            }
        }
        b->after = p;
        b->ends = ended;
        queue.putFull(b);
    }
}

void handleAlone(const char* p, const char* fileEnd, FieldSeparator sep, RecordSink& sink)
{
    Fields f;
    bool last = false;
    while (nextRecord(p, fileEnd, sep, f, last)) {
        sink.record(f);
        if (last) break;
        sink.reached(p);
    }
}

} // namespace

void forEachRecord(const char* data, const char* fileEnd, FieldSeparator sep, RecordSink& sink)
{
    if (size_t(fileEnd - data) < twoThreadsFrom()) {
        handleAlone(data, fileEnd, sep, sink);
        return;
    }
    BatchQueue queue(8);
    SecondThread splitter([&](const std::atomic<bool>&) {
        struct Done
        {
            BatchQueue& q;
            ~Done() { q.splitterDone(); }
        } done{queue};
        split(data, fileEnd, sep, queue);
    });
    struct Close // before the splitter is joined, so that it never waits for a batch in vain
    {
        BatchQueue& q;
        ~Close() { q.close(); }
    } close{queue};
    Fields f;
    for (;;) {
        Batch* b = queue.takeFull();
        if (!b) {
            splitter.join(); // rethrows what stopped it
            return;
        }
        for (size_t i = 0; i < b->count; ++i) {
            b->records[i].unpack(f);
            sink.record(f);
        }
        const char* after = b->after;
        const bool ends = b->ends, handOver = b->handOver;
        queue.putFree(b);
        if (handOver) {
            queue.close();
            splitter.join();
            handleAlone(after, fileEnd, sep, sink);
            return;
        }
        if (ends) return;
        sink.reached(after);
    }
}
