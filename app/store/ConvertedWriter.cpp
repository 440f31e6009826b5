#include "store/ConvertedWriter.h"

#include "MatrixStore.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <vector>

namespace {

// Gathers a row's bytes so the sink sees few large writes, not one per cell.
class RowBuffer
{
public:
    explicit RowBuffer(platform::FileSink& sink) : m_sink(sink) { m_bytes.reserve(kFlushAt * 2); }
    void put(const char* data, size_t length)
    {
        m_bytes.insert(m_bytes.end(), data, data + length);
        if (m_bytes.size() >= kFlushAt) flush();
    }
    void put(char c)
    {
        m_bytes.push_back(c);
        if (m_bytes.size() >= kFlushAt) flush();
    }
    void put(const QByteArray& bytes) { put(bytes.constData(), size_t(bytes.size())); }
    void flush()
    {
        m_sink.write(m_bytes.data(), m_bytes.size());
        m_bytes.clear();
    }

private:
    static constexpr size_t kFlushAt = size_t(1) << 20;
    platform::FileSink& m_sink;
    std::vector<char> m_bytes;
};

} // namespace

void writeConvertedFile(const MatrixStore& store, const QString& path, const LoadProgress& progress)
{
    const int n = store.count();
    platform::fileSystem().writeWhole(path, [&](platform::FileSink& sink) {
        RowBuffer out(sink);
        ProgressMeter meter(progress, uint64_t(n), uint64_t(std::max(1, n / 256)));
        for (int i = 0; i < n; ++i) {
            out.put(platform::toAnsi(store.Keys[i]));
            out.put(';');
            out.put(platform::toAnsi(store.Objects[i]));
            out.put("\r\n", 2);
        }
        out.put("\r\n", 2);
        for (int a = 0; a < n; ++a) {
            meter.at(uint64_t(a));
            bool first = true;
            store.Dists.forEachCellOfRow(a, [&](const char* cell, size_t length) {
                if (!first) out.put(';');
                first = false;
                out.put(cell, length);
            });
            out.put("\r\n", 2);
        }
        out.flush();
    });
}
