#include "store/ConvertedWriter.h"

#include "platform/FileSystem.h"
#include "store/LineScan.h"
#include "store/Pipeline.h"
#include "store/TextEncoding.h"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

namespace store_internal {

namespace {

// The matrix lines of rows [from, to) appended to out; reports each row to meter, when given.
// scratch: the calling thread's memory for a row's bytes.
void formatRows(const DistTable& dists, int from, int to, std::string& out, std::vector<char>& scratch,
                ProgressMeter* meter = nullptr)
{
    for (int a = from; a < to; ++a) {
        if (meter) meter->at(uint64_t(a));
        dists.appendRow(a, out, scratch);
        out += kLineEnd;
    }
}

// A block of matrix lines, formatted by whichever of the two threads is free. scratch: memory for a
// row's bytes, kept from block to block.
struct RowBlock
{
    std::string bytes;
    std::vector<char> scratch;
};

} // namespace

void writeConvertedFile(const QStringList& keys, const QStringList& names, const DistTable& dists, bool utf8,
                        const QString& path, const LoadProgress& progress, const StoreTuning& tuning)
{
    const int n = int(keys.size());
    platform::fileSystem().writeWhole(path, [&](platform::FileSink& sink) {
        std::string out;
        auto append = [&](const QByteArray& bytes) { out.append(bytes.constData(), size_t(bytes.size())); };
        // The mark makes a UTF-8 file UTF-8 on reading whatever its text holds.
        if (utf8) out.append(kUtf8Bom, kUtf8BomLength);
        for (int i = 0; i < n; ++i) {
            append(encode(keys[i], utf8));
            out += kSeparator;
            append(encode(names.value(i), utf8));
            out += kLineEnd;
        }
        out += kLineEnd;
        sink.write(out.data(), out.size());
        ProgressMeter meter(progress, uint64_t(n), uint64_t(std::max(1, n / 256)));
        // Blocks of rows of about tuning.writeBlock bytes (a cell is most often a few bytes).
        const int64_t blockBytes = std::max<int64_t>(int64_t(tuning.writeBlock), 64);
        const int rowsPerBlock = int(std::clamp<int64_t>(blockBytes / (int64_t(n) * 6 + 2), 1, 4096));
        const uint64_t blocks = uint64_t((n + rowsPerBlock - 1) / rowsPerBlock);
        auto format = [&](RowBlock& block, uint64_t k, ProgressMeter* rowMeter) {
            block.bytes.clear();
            const int from = int(k) * rowsPerBlock;
            formatRows(dists, from, std::min(n, from + rowsPerBlock), block.bytes, block.scratch, rowMeter);
        };
        auto write = [&](const RowBlock& block) {
            sink.write(block.bytes.data(), block.bytes.size());
            return true;
        };
        if (uint64_t(n) * uint64_t(n) * 6 < tuning.twoThreadsFrom || blocks < 2) {
            RowBlock block;
            for (uint64_t k = 0; k < blocks; ++k) {
                format(block, k, &meter);
                write(block);
            }
            return;
        }
        // The writing thread formats blocks too while it waits: it spends a good part of its time in
        // the system copying blocks into the file, and a second thread formatting alone would wait
        // meanwhile. A few slots bound the memory: each slot's memory is touched once, then reused.
        store_internal::Pipeline<RowBlock> rows(
            4,
            [&](RowBlock& block, uint64_t k) {
                format(block, k, nullptr);
                return k + 1 < blocks;
            },
            Producers::BothThreads, blocks);
        uint64_t k = 0;
        rows.forEach([&](const RowBlock& block) {
            meter.at(k++ * uint64_t(rowsPerBlock));
            return write(block);
        });
    });
}

} // namespace store_internal
