#include "store/PairListRecords.h"

#include "platform/FileSystem.h"
#include "store/SecondThread.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// One chunk's records, handed from the splitter to the caller. The IDs point into buffer (or, for
// a line longer than a chunk, into the view's own bytes).
struct Batch
{
    // Enough to keep both threads busy between hand-overs; a cap, so that a chunk of very short
    // lines cannot make a batch large.
    static constexpr size_t kMaxRecords = 16384;
    std::vector<char> buffer;
    std::vector<PairRecord> records;
    uint64_t after = 0; // where the line after the last record begins
    bool ended = false; // the list ends after these records
};

// base: the bytes f points into, which stand at offset baseOffset of the file.
PairRecord pack(const Fields& f, const char* base, uint64_t baseOffset)
{
    auto at = [&](const char* p) { return baseOffset + uint64_t(p - base); };
    PairRecord r{};
    r.count = uint8_t(f.count);
    if (f.count > 1) r.nameBegin[0] = at(f.begin[1]), r.nameEnd[0] = at(f.end[1]);
    if (f.count > 2) r.id[0] = std::string_view(f.begin[2], size_t(f.end[2] - f.begin[2]));
    if (f.count > 4) r.nameBegin[1] = at(f.begin[4]), r.nameEnd[1] = at(f.end[4]);
    if (f.count > 5) r.id[1] = std::string_view(f.begin[5], size_t(f.end[5] - f.begin[5]));
    if (f.count > 7) {
        r.distance = at(f.begin[7]);
        r.distanceHoldsCR =
            f.mayHoldCR && std::memchr(f.begin[7], '\r', size_t(f.end[7] - f.begin[7])) != nullptr;
    }
    return r;
}

// Splits the line that begins at p, whose first line feed or byte 26 is stop (end when there is
// none, and then end is the file's), into f. next: where the following line begins; last: the file
// ends after this line. False when the list has ended there (an empty line, or byte 26 first).
bool splitLineTo(const char* p, const char* stop, const char* end, FieldSeparator sep, Fields& f,
                 const char*& next, bool& last)
{
    last = stop == end || *stop == kCtrlZ;
    next = last ? end : stop + 1;
    const char* lineEnd = stop;
    while (lineEnd > p && lineEnd[-1] == '\r')
        --lineEnd;
    if (lineEnd == p) return false;
    splitFields(p, lineEnd, sep, f);
    return true;
}

// The same for a line of which only p is known, in [p, end) where end is the file's.
bool splitLine(const char* p, const char* end, FieldSeparator sep, Fields& f, const char*& next, bool& last)
{
    last = false;
    if (splitFieldsFast(p, end, sep, f, next)) return !(f.count == 1 && f.begin[0] == f.end[0]);
    return splitLineTo(p, findLineStop(p, end), end, sep, f, next, last);
}

// Fills b with the records of the lines that begin at offset from and after, read from one chunk
// of the file; a line the chunk ends inside is left to the next one.
void fill(const platform::FileView& file, FieldSeparator sep, uint64_t from, Batch& b)
{
    b.records.clear();
    b.ended = false;
    b.after = from;
    const uint64_t size = file.size();
    if (from >= size) {
        b.ended = true;
        return;
    }
    const size_t want = size_t(std::min<uint64_t>(kReadChunk, size - from));
    b.buffer.resize(want);
    size_t n = 0;
    for (;;) {
        // Bytes copied while another program's change moved the view may be the file's new ones:
        // they are copied again, from the view's own memory.
        const uint64_t moves = file.moves();
        n = file.copyOut(from, b.buffer.data(), want);
        if (file.moves() == moves) break;
    }
    const bool reachesEnd = from + n >= size;
    const char* buf = b.buffer.data();
    const char* end = buf + n;
    const char* p = buf;
    struct Taker
    {
        Batch& b;
        const char* buf;
        uint64_t from;
        static bool take(void* self, const Fields& f, const char*)
        {
            auto& t = *static_cast<Taker*>(self);
            t.b.records.push_back(pack(f, t.buf, t.from));
            return t.b.records.size() < Batch::kMaxRecords;
        }
    } taker{b, buf, from};
    Fields f;
    while (b.records.size() < Batch::kMaxRecords) {
        // The common lines a block at a time, then the line that stopped that (if any) on its own.
        p = splitLinesFast(p, end, sep, &Taker::take, &taker);
        if (b.records.size() >= Batch::kMaxRecords) break;
        if (p >= end) {
            b.ended = reachesEnd;
            break;
        }
        bool last = false;
        const char* next = nullptr;
        if (splitFieldsFast(p, end, sep, f, next)) {
            if (f.count == 1 && f.begin[0] == f.end[0]) { // the first empty line
                b.ended = true;
                break;
            }
        } else {
            const char* stop = findLineStop(p, end);
            if (stop == end && !reachesEnd) { // the chunk ends inside this line
                if (p > buf) break;           // the next chunk begins with it
                // A line longer than a chunk: split where the view holds it.
                const char* data = file.data();
                if (!splitLine(data + from, data + size, sep, f, next, last)) {
                    b.ended = true;
                    return;
                }
                b.records.push_back(pack(f, data, 0));
                b.after = uint64_t(next - data);
                b.ended = last;
                return;
            }
            if (!splitLineTo(p, stop, end, sep, f, next, last)) {
                b.ended = true;
                break;
            }
        }
        b.records.push_back(pack(f, buf, from));
        p = next;
        if (last) {
            b.ended = true;
            break;
        }
    }
    b.after = from + uint64_t(p - buf);
}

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

// Hands b's records to sink; true when the list ends with them.
bool handOver(const Batch& b, RecordSink& sink)
{
    for (const PairRecord& r : b.records)
        sink.record(r);
    if (b.ended) return true;
    sink.reached(b.after);
    return false;
}

} // namespace

void forEachRecord(const platform::FileView& file, FieldSeparator sep, RecordSink& sink)
{
    if (file.size() < twoThreadsFrom()) {
        Batch b;
        for (uint64_t from = 0;; from = b.after) {
            fill(file, sep, from, b);
            if (handOver(b, sink)) return;
        }
    }
    BatchQueue queue(8);
    SecondThread splitter([&](const std::atomic<bool>&) {
        struct Done
        {
            BatchQueue& q;
            ~Done() { q.splitterDone(); }
        } done{queue};
        for (uint64_t from = 0;;) {
            Batch* b = queue.takeFree();
            if (!b) return;
            fill(file, sep, from, *b);
            from = b->after;
            const bool ended = b->ended;
            queue.putFull(b);
            if (ended) return;
        }
    });
    struct Close // before the splitter is joined, so that it never waits for a batch in vain
    {
        BatchQueue& q;
        ~Close() { q.close(); }
    } close{queue};
    for (;;) {
        Batch* b = queue.takeFull();
        if (!b) {
            splitter.join(); // rethrows what stopped it
            return;
        }
        const bool ended = handOver(*b, sink);
        queue.putFree(b);
        if (ended) return;
    }
}
