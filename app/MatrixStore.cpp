#include "MatrixStore.h"

#include "Exceptions.h"
#include "platform/CodePage.h"
#include "platform/MappedFile.h"
#include "platform/OsError.h"

#include <QHash>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr char kCtrlZ = 26;

// Walks the lines of a mapped text file. A line ends at a line feed; carriage returns at its end are
// left out (inner ones are dropped when a text is decoded); byte 26 ends the file.
class LineCursor
{
public:
    LineCursor(const char* begin, const char* end) : m_p(begin), m_end(end) {}

    // The next line as [begin, end); false once the file has ended.
    bool next(const char*& begin, const char*& end)
    {
        if (m_stopped || m_p >= m_end) return false;
        const char* lf = static_cast<const char*>(std::memchr(m_p, '\n', size_t(m_end - m_p)));
        const char* lineEnd = lf ? lf : m_end;
        const char* z = static_cast<const char*>(std::memchr(m_p, kCtrlZ, size_t(lineEnd - m_p)));
        begin = m_p;
        if (z) {
            m_stopped = true;
            if (z == m_p) return false;
            end = z;
        } else {
            end = lineEnd;
            m_p = lf ? lf + 1 : m_end;
        }
        while (end > begin && end[-1] == '\r')
            --end;
        return true;
    }

    // Where the line after the last one returned begins, and whether the file has ended.
    const char* position() const { return m_p; }
    bool stopped() const { return m_stopped || m_p >= m_end; }

private:
    const char* m_p;
    const char* m_end;
    bool m_stopped = false;
};

const char* findByte(const char* begin, const char* end, char byte, bool enabled)
{
    if (!enabled) return nullptr;
    return static_cast<const char*>(std::memchr(begin, byte, size_t(end - begin)));
}

// The first eight fields of a pair-list line (the rest is never read).
struct Fields
{
    const char* begin[9];
    const char* end[9];
    int count = 0;
    bool mayHoldCR = false; // the fast split saw none
};

#if defined(__SSE2__)
// Splits the line at p in one pass over 16-byte blocks, for the common case: the line ends with a
// line feed (after optional carriage returns) and holds no other carriage return and no byte 26.
// Returns false for anything else, which the general path then reads.
bool splitFast(const char* p, const char* fileEnd, char sep, Fields& f, const char*& next)
{
    const __m128i vSep = _mm_set1_epi8(sep);
    const __m128i vLf = _mm_set1_epi8('\n');
    const __m128i vCr = _mm_set1_epi8('\r');
    const __m128i vZ = _mm_set1_epi8(kCtrlZ);
    const char* firstCr = nullptr;
    f.count = 0;
    f.mayHoldCR = false;
    f.begin[0] = p;
    for (const char* q = p; q + 16 <= fileEnd; q += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        unsigned lf = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vLf)));
        unsigned sp = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vSep)));
        unsigned cr = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vCr)));
        unsigned z = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vZ)));
        if (lf) {
            const unsigned below = (lf & (0u - lf)) - 1;
            sp &= below;
            cr &= below;
            z &= below;
        }
        if (z) return false;
        if (cr && !firstCr) firstCr = q + __builtin_ctz(cr);
        while (sp && f.count < 8) {
            const char* at = q + __builtin_ctz(sp);
            f.end[f.count] = at;
            f.begin[++f.count] = at + 1;
            sp &= sp - 1;
        }
        if (lf) {
            const char* lineEnd = q + __builtin_ctz(lf);
            next = lineEnd + 1;
            while (lineEnd > p && lineEnd[-1] == '\r')
                --lineEnd;
            if (firstCr && firstCr < lineEnd) return false;
            if (f.count < 8)
                f.end[f.count++] = lineEnd;
            else if (f.end[7] > lineEnd) // cannot happen: separators are no carriage returns
                return false;
            return true;
        }
    }
    return false;
}
#else
bool splitFast(const char*, const char*, char, Fields&, const char*&)
{
    return false;
}
#endif

void splitGeneral(const char* begin, const char* end, char sep, bool hasSep, Fields& f)
{
    f.count = 0;
    f.mayHoldCR = true;
    const char* p = begin;
    while (f.count < 8) {
        const char* s = findByte(p, end, sep, hasSep);
        f.begin[f.count] = p;
        f.end[f.count] = s ? s : end;
        ++f.count;
        if (!s) break;
        p = s + 1;
    }
}

// A line counts as empty when nothing but carriage returns stood in it; those were cut off already.
bool isEmptyLine(const char* begin, const char* end)
{
    return begin == end;
}

// Appends bytes of a field, leaving out carriage returns (which no reader sees as text).
void appendWithoutCR(std::string& out, const char* begin, size_t length)
{
    if (!std::memchr(begin, '\r', length)) {
        out.append(begin, length);
        return;
    }
    for (size_t i = 0; i < length; ++i)
        if (begin[i] != '\r') out.push_back(begin[i]);
}

QByteArray bytesWithoutCR(const char* begin, size_t length)
{
    std::string s;
    appendWithoutCR(s, begin, length);
    return QByteArray(s.data(), qsizetype(s.size()));
}

[[noreturn]] void throwListIndex(int index)
{
    throw EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
}

} // namespace

// ---- DistTable ------------------------------------------------------------------------------

DistTable::DistTable() = default;
DistTable::~DistTable() = default;
DistTable::DistTable(DistTable&&) noexcept = default;
DistTable& DistTable::operator=(DistTable&&) noexcept = default;

void DistTable::clear()
{
    m_file.reset();
    m_rowCount = 0;
    m_rows.clear();
    m_lines.clear();
    m_pairList = false;
    m_innerCR = false;
}

void DistTable::Row::set(uint32_t column, uint64_t offset, size_t sizeHint)
{
    if (!isSparse) {
        if (column < dense.size()) {
            filled += dense[column] == 0;
            dense[column] = offset + 1;
            return;
        }
        // Dense while at most about a quarter of the slots would stay empty.
        if (size_t(column) + 1 <= 4 * (size_t(filled) + 1) + 16) {
            if (dense.capacity() <= column)
                dense.reserve(std::max({size_t(column) + 1, dense.capacity() * 2, sizeHint}));
            dense.resize(size_t(column) + 1, 0);
            dense[column] = offset + 1;
            ++filled;
            return;
        }
        for (size_t i = 0; i < dense.size(); ++i)
            if (dense[i]) sparse.emplace_back(uint32_t(i), dense[i] - 1);
        std::vector<uint64_t>().swap(dense);
        isSparse = true;
    }
    sparse.emplace_back(column, offset);
}

void DistTable::Row::finish()
{
    if (!isSparse) return;
    auto byColumn = [](const auto& x, const auto& y) { return x.first < y.first; };
    std::stable_sort(sparse.begin(), sparse.end(), byColumn);
    size_t out = 0;
    for (size_t i = 0; i < sparse.size(); ++i) {
        if (i + 1 < sparse.size() && sparse[i + 1].first == sparse[i].first) continue;
        sparse[out++] = sparse[i];
    }
    sparse.resize(out);
    sparse.shrink_to_fit();
}

bool DistTable::Row::find(uint32_t column, uint64_t& offset) const
{
    if (!isSparse) {
        if (column >= dense.size() || dense[column] == 0) return false;
        offset = dense[column] - 1;
        return true;
    }
    auto it =
        std::lower_bound(sparse.begin(), sparse.end(), column,
                         [](const std::pair<uint32_t, uint64_t>& c, uint32_t col) { return c.first < col; });
    if (it == sparse.end() || it->first != column) return false;
    offset = it->second;
    return true;
}

DistTable::Span DistTable::fieldAt(const char* begin, size_t available) const
{
    const char* end = begin + available;
    const char* p = begin;
    const char sep = m_hasSeparator ? m_separator : '\n';
    while (p < end && *p != sep && *p != '\n' && *p != kCtrlZ)
        ++p;
    const size_t full = size_t(p - begin); // up to the terminator, or all that is available
    while (p > begin && p[-1] == '\r')     // no reader sees carriage returns at the field's end
        --p;
    return {full, uint64_t(p - begin)};
}

QByteArray DistTable::cellBytes(int a, int b) const
{
    if (a < 0 || b < 0 || a >= m_rowCount || b >= m_rowCount || !m_file) return QByteArray();
    if (!m_pairList) {
        if (size_t(a) >= m_lines.size()) return QByteArray();
        const Span line = m_lines[size_t(a)];
        const QByteArray text = m_file->readAt(line.offset, line.length);
        if (uint64_t(text.size()) < line.length)
            platform::throwOsError(EIO); // the file was shortened under us
        const char* p = text.constData();
        const char* end = p + text.size();
        for (int i = 0; i < b; ++i) {
            const char* sep = findByte(p, end, m_separator, m_hasSeparator);
            if (!sep) return QByteArray();
            p = sep + 1;
        }
        const char* sep = findByte(p, end, m_separator, m_hasSeparator);
        return QByteArray(p, (sep ? sep : end) - p);
    }
    uint64_t offset = 0;
    if (size_t(a) >= m_rows.size() || !m_rows[size_t(a)].find(uint32_t(b), offset)) return QByteArray();
    // The field's length is not kept: read on until a separator, a line end or the file's end.
    for (size_t chunk = 64;; chunk *= 4) {
        const QByteArray bytes = m_file->readAt(offset, chunk);
        const Span f = fieldAt(bytes.constData(), size_t(bytes.size()));
        if (f.offset < uint64_t(bytes.size()) || offset + size_t(bytes.size()) >= m_file->size())
            return bytes.left(qsizetype(f.length)); // a terminator, or the end of the file as read
        if (size_t(bytes.size()) < std::min(chunk, m_file->size() - offset))
            platform::throwOsError(EIO); // the file was shortened under us
    }
}

QString DistTable::cell(int a, int b) const
{
    return platform::fromAnsiDroppingCR(cellBytes(a, b));
}

QByteArray DistTable::rawCell(int a, int b) const
{
    const QByteArray bytes = cellBytes(a, b);
    return bytesWithoutCR(bytes.constData(), size_t(bytes.size()));
}

// ---- Reading the pair list ------------------------------------------------------------------

class MatrixStore::PairListReader
{
public:
    explicit PairListReader(MatrixStore& store) : m_store(store), m_file(*store.Dists.m_file) {}

    void run()
    {
        const char* data = m_file.data();
        const char* fileEnd = data + m_file.size();
        const char sep = m_store.Dists.m_separator;
        const bool hasSep = m_store.Dists.m_hasSeparator;
        Fields f;
        const char* p = data;
        while (p < fileEnd) {
            const char* next = nullptr;
            bool last = false;
            if (!hasSep || !splitFast(p, fileEnd, sep, f, next)) {
                LineCursor line(p, fileEnd);
                const char* begin = nullptr;
                const char* end = nullptr;
                if (!line.next(begin, end)) break;
                if (isEmptyLine(begin, end)) break;
                splitGeneral(begin, end, sep, hasSep, f);
                next = line.position();
                last = line.stopped();
            } else if (f.count == 1 && f.begin[0] == f.end[0]) {
                break; // the first empty line ends the list
            }
            record(f);
            if (last) break;
            p = next;
        }
    }

    void record(const Fields& f)
    {
        if (f.count < 3) throwListIndex(2);
        if (f.count < 6) throwListIndex(5);
        const int a = lookUpNear(m_lastA, f.begin[2], f.end[2]);
        const int b = lookUpNear(m_lastB, f.begin[5], f.end[5]);
        m_store.m_nameRefs[size_t(a)] = ref(f.begin[1], f.end[1]);
        m_store.m_nameRefs[size_t(b)] = ref(f.begin[4], f.end[4]);
        if (f.count < 8) throwListIndex(7);
        if (f.mayHoldCR && std::memchr(f.begin[7], '\r', size_t(f.end[7] - f.begin[7])))
            m_store.Dists.m_innerCR = true;
        m_store.Dists.m_rows[size_t(a)].set(uint32_t(b), uint64_t(f.begin[7] - m_file.data()),
                                            m_store.m_keyRefs.size());
    }

    // Turns what was read into the store's final form; runs after a failure as well, so the store
    // keeps what was read before it.
    void finish()
    {
        const size_t n = m_store.m_keyRefs.size();
        const char* data = m_file.data();
        m_store.Objects.reserve(qsizetype(n));
        for (const Ref& r : m_store.m_nameRefs)
            m_store.Objects.append(
                platform::fromAnsiDroppingCR(QByteArrayView(data + r.offset, qsizetype(r.length))));
        m_store.Dists.m_rowCount = int(n);
        m_store.Dists.m_pairList = true;
        for (DistTable::Row& row : m_store.Dists.m_rows)
            row.finish();
    }

private:
    Ref ref(const char* begin, const char* end) const
    {
        const size_t length = size_t(end - begin);
        if (length > UINT32_MAX) platform::throwOsError(EFBIG);
        return {uint64_t(begin - m_file.data()), uint32_t(length)};
    }

    // Pair lists list their pairs in order, so an ID is most often the one before it on the same
    // side, or the next one. Bytes equal to those an ID was entered with give that ID's index
    // (its text is the same, and no earlier entry matched it); anything else is looked up.
    int lookUpNear(int& last, const char* begin, const char* end)
    {
        const size_t length = size_t(end - begin);
        const int n = int(m_store.m_keyRefs.size());
        for (int candidate : {last, last + 1, 0}) {
            if (candidate < 0 || candidate >= n) continue;
            const Ref& r = m_store.m_keyRefs[size_t(candidate)];
            if (r.length == length && std::memcmp(m_file.data() + r.offset, begin, length) == 0) {
                last = candidate;
                return candidate;
            }
        }
        last = lookUp(begin, end);
        return last;
    }

    // The index of an ID, entering it when no entry equals it without regard to case. The same
    // bytes always give the same index (entries are only appended), so a map of raw bytes answers
    // repeated IDs without decoding them.
    int lookUp(const char* begin, const char* end)
    {
        std::string_view raw(begin, size_t(end - begin));
        if (raw.find('\r') != std::string_view::npos) {
            std::string cleaned;
            appendWithoutCR(cleaned, begin, raw.size());
            raw = m_ownedKeys.emplace_back(std::move(cleaned));
        }
        int index;
        auto hit = m_byBytes.find(raw);
        if (hit != m_byBytes.end()) {
            index = hit->second;
        } else {
            const QString text = platform::fromAnsi(QByteArrayView(raw.data(), qsizetype(raw.size())));
            const QString folded = text.toCaseFolded();
            auto it = m_byFolded.constFind(folded);
            if (it != m_byFolded.constEnd()) {
                index = it.value();
            } else {
                index = int(m_store.Keys.size());
                m_store.Keys.append(text);
                m_byFolded.insert(folded, index);
                m_store.m_keyRefs.push_back(ref(begin, end));
                m_store.m_nameRefs.push_back(Ref{});
                m_store.Dists.m_rows.emplace_back();
            }
            m_byBytes.emplace(raw, index);
        }
        return index;
    }

    MatrixStore& m_store;
    const platform::MappedFile& m_file;
    std::unordered_map<std::string_view, int> m_byBytes;
    QHash<QString, int> m_byFolded;
    std::deque<std::string> m_ownedKeys;
    int m_lastA = -1;
    int m_lastB = -1;
};

// ---- MatrixStore ----------------------------------------------------------------------------

MatrixStore::MatrixStore() = default;
MatrixStore::~MatrixStore() = default;

void MatrixStore::LoadMatrix(const QString& fileName, QChar separator, bool formatted,
                             const QString& convertedPath)
{
    Keys.clear();
    Objects.clear();
    Dists.clear();
    m_keyRefs.clear();
    m_nameRefs.clear();

    const QByteArray sepBytes = platform::toAnsi(QStringView(&separator, 1));
    Dists.m_separator = sepBytes.isEmpty() ? ';' : sepBytes[0];
    // A separator the code page cannot hold never occurs in the file.
    Dists.m_hasSeparator = !(Dists.m_separator == '?' && separator != QLatin1Char('?'));

    Dists.m_file = std::make_shared<platform::MappedFile>(fileName);
    if (formatted) {
        loadConverted();
        return;
    }
    PairListReader reader(*this);
    try {
        reader.run();
    } catch (...) {
        reader.finish();
        throw;
    }
    reader.finish();
    if (!convertedPath.isEmpty()) writeConverted(convertedPath);
}

void MatrixStore::loadConverted()
{
    const platform::MappedFile& file = *Dists.m_file;
    const char* data = file.data();
    LineCursor lines(data, data + file.size());
    const char sep = Dists.m_separator;
    const bool hasSep = Dists.m_hasSeparator;
    const char* begin = nullptr;
    const char* end = nullptr;
    bool sawEmptyLine = false;
    while (lines.next(begin, end)) {
        if (isEmptyLine(begin, end)) {
            sawEmptyLine = true;
            break;
        }
        const char* s = findByte(begin, end, sep, hasSep);
        if (!s) {
            Keys.append(QString());
            Objects.append(platform::fromAnsiDroppingCR(QByteArrayView(begin, end - begin)));
        } else {
            Keys.append(platform::fromAnsiDroppingCR(QByteArrayView(begin, s - begin)));
            Objects.append(platform::fromAnsiDroppingCR(QByteArrayView(s + 1, end - (s + 1))));
        }
    }
    const size_t n = size_t(Keys.size());
    Dists.m_rowCount = int(n);
    if (!sawEmptyLine) return;
    Dists.m_lines.reserve(n);
    // Lines past the N-th are never stored, so the scan stops there.
    while (Dists.m_lines.size() < n && lines.next(begin, end)) {
        if (isEmptyLine(begin, end)) break;
        Dists.m_lines.push_back({uint64_t(begin - data), uint64_t(end - begin)});
    }
}

QByteArray MatrixStore::rawKey(int i) const
{
    if (size_t(i) < m_keyRefs.size())
        return bytesWithoutCR(Dists.m_file->data() + m_keyRefs[size_t(i)].offset,
                              m_keyRefs[size_t(i)].length);
    return platform::toAnsi(Keys[i]);
}

QByteArray MatrixStore::rawName(int i) const
{
    if (size_t(i) < m_nameRefs.size())
        return bytesWithoutCR(Dists.m_file->data() + m_nameRefs[size_t(i)].offset,
                              m_nameRefs[size_t(i)].length);
    return platform::toAnsi(Objects[i]);
}

namespace {

// Collects output in large blocks and hands them to the save file; any failure throws with the
// system's text and leaves the target untouched.
class BlockWriter
{
public:
    explicit BlockWriter(QSaveFile& file) : m_file(file), m_buffer(kBlock) {}

    void put(char c)
    {
        if (m_used == kBlock) flush();
        m_buffer[m_used++] = c;
    }
    void put(const char* data, size_t length)
    {
        if (m_used + length > kBlock) {
            flush();
            if (length > kBlock) {
                writeAll(data, length);
                return;
            }
        }
        std::memcpy(m_buffer.data() + m_used, data, length);
        m_used += length;
    }
    void putWithoutCR(const char* data, size_t length)
    {
        for (size_t i = 0; i < length; ++i)
            if (data[i] != '\r') put(data[i]);
    }
    void put(const QByteArray& bytes) { put(bytes.constData(), size_t(bytes.size())); }
    void flush()
    {
        writeAll(m_buffer.data(), m_used);
        m_used = 0;
    }
    [[noreturn]] void fail(int err)
    {
        if (err == 0) {
            switch (m_file.error()) {
            case QFileDevice::ResourceError:
                err = ENOSPC;
                break;
            case QFileDevice::PermissionsError:
                err = EACCES;
                break;
            default:
                err = EIO;
            }
        }
        m_file.cancelWriting();
        platform::throwOsError(err);
    }

private:
    void writeAll(const char* data, size_t length)
    {
        size_t done = 0;
        while (done < length) {
            errno = 0;
            const qint64 n = m_file.write(data + done, qint64(length - done));
            if (n <= 0) fail(errno);
            done += size_t(n);
        }
    }

    static constexpr size_t kBlock = 1 << 20;
    QSaveFile& m_file;
    std::vector<char> m_buffer;
    size_t m_used = 0;
};

} // namespace

void MatrixStore::writeConverted(const QString& path) const
{
    if (Dists.m_file) Dists.m_file->checkCovers(Dists.m_file->size());
    QSaveFile file(path);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        int err = errno;
        if (err == 0) err = file.error() == QFileDevice::PermissionsError ? EACCES : EIO;
        platform::throwOsError(err);
    }
    BlockWriter out(file);
    const int n = count();
    for (int i = 0; i < n; ++i) {
        out.put(rawKey(i));
        out.put(';');
        out.put(rawName(i));
        out.put("\r\n", 2);
    }
    out.put("\r\n", 2);
    const char* data = Dists.m_file ? Dists.m_file->data() : nullptr;
    const size_t size = Dists.m_file ? Dists.m_file->size() : 0;
    auto putCell = [&](uint64_t offset) {
        const DistTable::Span f = Dists.fieldAt(data + offset, size - offset);
        if (Dists.m_innerCR)
            out.putWithoutCR(data + offset, f.length);
        else
            out.put(data + offset, f.length);
    };
    for (int a = 0; a < n; ++a) {
        if (Dists.m_pairList) {
            const DistTable::Row& row = Dists.m_rows[size_t(a)];
            size_t next = 0;
            for (int b = 0; b < n; ++b) {
                if (b > 0) out.put(';');
                if (!row.isSparse) {
                    if (size_t(b) < row.dense.size() && row.dense[size_t(b)])
                        putCell(row.dense[size_t(b)] - 1);
                } else if (next < row.sparse.size() && row.sparse[next].first == uint32_t(b)) {
                    putCell(row.sparse[next++].second);
                }
            }
        } else {
            // A converted store: the line's first N fields, each line split once.
            const char* p = nullptr;
            const char* end = nullptr;
            if (size_t(a) < Dists.m_lines.size()) {
                p = data + Dists.m_lines[size_t(a)].offset;
                end = p + Dists.m_lines[size_t(a)].length;
            }
            for (int b = 0; b < n; ++b) {
                if (b > 0) out.put(';');
                if (!p) continue;
                const char* sep = findByte(p, end, Dists.m_separator, Dists.m_hasSeparator);
                out.putWithoutCR(p, size_t((sep ? sep : end) - p));
                p = sep ? sep + 1 : nullptr;
            }
        }
        out.put("\r\n", 2);
    }
    out.flush();
    errno = 0;
    if (!file.commit()) out.fail(errno);
}
