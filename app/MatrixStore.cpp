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
        if (m_stopped || m_p >= m_end)
            return false;
        const char* lf = static_cast<const char*>(std::memchr(m_p, '\n', size_t(m_end - m_p)));
        const char* lineEnd = lf ? lf : m_end;
        const char* z = static_cast<const char*>(std::memchr(m_p, kCtrlZ, size_t(lineEnd - m_p)));
        begin = m_p;
        if (z) {
            m_stopped = true;
            if (z == m_p)
                return false;
            end = z;
        } else {
            end = lineEnd;
            m_p = lf ? lf + 1 : m_end;
        }
        while (end > begin && end[-1] == '\r')
            --end;
        return true;
    }

private:
    const char* m_p;
    const char* m_end;
    bool m_stopped = false;
};

// A line counts as empty when nothing but carriage returns stood in it; those were cut off already.
bool isEmptyLine(const char* begin, const char* end)
{
    return begin == end;
}

const char* findByte(const char* begin, const char* end, char byte, bool enabled)
{
    if (!enabled)
        return nullptr;
    return static_cast<const char*>(std::memchr(begin, byte, size_t(end - begin)));
}

// Appends bytes of a field, leaving out carriage returns (which no reader sees as text).
void appendWithoutCR(std::string& out, const char* begin, size_t length)
{
    if (!std::memchr(begin, '\r', length)) {
        out.append(begin, length);
        return;
    }
    for (size_t i = 0; i < length; ++i)
        if (begin[i] != '\r')
            out.push_back(begin[i]);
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
}

DistTable::Span DistTable::span(int a, int b) const
{
    if (a < 0 || b < 0 || a >= m_rowCount || b >= m_rowCount || !m_file)
        return {0, 0};
    if (!m_lines.empty() || m_rows.empty()) {
        if (size_t(a) >= m_lines.size())
            return {0, 0};
        const Span line = m_lines[size_t(a)];
        m_file->checkCovers(line.offset + line.length);
        const char* p = m_file->data() + line.offset;
        const char* end = p + line.length;
        for (int i = 0; i < b; ++i) {
            const char* sep = findByte(p, end, m_separator, m_hasSeparator);
            if (!sep)
                return {0, 0};
            p = sep + 1;
        }
        const char* sep = findByte(p, end, m_separator, m_hasSeparator);
        const char* fieldEnd = sep ? sep : end;
        return {uint64_t(p - m_file->data()), uint64_t(fieldEnd - p)};
    }
    const std::vector<Cell>& row = m_rows[size_t(a)];
    auto it = std::lower_bound(row.begin(), row.end(), uint32_t(b),
                               [](const Cell& c, uint32_t column) { return c.column < column; });
    if (it == row.end() || it->column != uint32_t(b))
        return {0, 0};
    m_file->checkCovers(it->offset + it->length);
    return {it->offset, it->length};
}

QString DistTable::cell(int a, int b) const
{
    const Span s = span(a, b);
    if (s.length == 0)
        return QString();
    return platform::fromAnsiDroppingCR(QByteArrayView(m_file->data() + s.offset, qsizetype(s.length)));
}

QByteArray DistTable::rawCell(int a, int b) const
{
    const Span s = span(a, b);
    if (s.length == 0)
        return QByteArray();
    return bytesWithoutCR(m_file->data() + s.offset, s.length);
}

// ---- Reading the pair list ------------------------------------------------------------------

class MatrixStore::PairListReader
{
public:
    explicit PairListReader(MatrixStore& store) : m_store(store), m_file(*store.Dists.m_file) {}

    void run()
    {
        const char* data = m_file.data();
        LineCursor lines(data, data + m_file.size());
        const char sep = m_store.Dists.m_separator;
        const bool hasSep = m_store.Dists.m_hasSeparator;
        const char* begin = nullptr;
        const char* end = nullptr;
        const char* fieldBegin[8] = {};
        const char* fieldEnd[8] = {};
        while (lines.next(begin, end)) {
            if (isEmptyLine(begin, end))
                break;
            int fields = 0;
            const char* p = begin;
            while (fields < 8) {
                const char* s = findByte(p, end, sep, hasSep);
                fieldBegin[fields] = p;
                fieldEnd[fields] = s ? s : end;
                ++fields;
                if (!s)
                    break;
                p = s + 1;
            }
            if (fields < 3)
                throwListIndex(2);
            if (fields < 6)
                throwListIndex(5);
            const int a = lookUp(fieldBegin[2], fieldEnd[2]);
            const int b = lookUp(fieldBegin[5], fieldEnd[5]);
            m_store.m_nameRefs[size_t(a)] = ref(fieldBegin[1], fieldEnd[1]);
            m_store.m_nameRefs[size_t(b)] = ref(fieldBegin[4], fieldEnd[4]);
            if (fields < 8)
                throwListIndex(7);
            const Ref d = ref(fieldBegin[7], fieldEnd[7]);
            std::vector<DistTable::Cell>& row = m_store.Dists.m_rows[size_t(a)];
            if (row.empty())
                row.reserve(std::max<size_t>(16, m_store.m_keyRefs.size()));
            row.push_back({uint32_t(b), d.length, d.offset});
        }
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
        for (std::vector<DistTable::Cell>& row : m_store.Dists.m_rows)
            normaliseRow(row);
    }

private:
    Ref ref(const char* begin, const char* end) const
    {
        const size_t length = size_t(end - begin);
        if (length > UINT32_MAX)
            platform::throwOsError(EFBIG);
        return {uint64_t(begin - m_file.data()), uint32_t(length)};
    }

    // The index of an ID, entering it when no entry equals it without regard to case. The same
    // bytes always give the same index (entries are only appended), so a map of raw bytes answers
    // repeated IDs without decoding them.
    int lookUp(const char* begin, const char* end)
    {
        std::string_view raw(begin, size_t(end - begin));
        if (m_lastIndex >= 0 && raw == m_lastRaw)
            return m_lastIndex;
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
        m_lastRaw = std::string_view(begin, size_t(end - begin));
        m_lastIndex = index;
        return index;
    }

    // Sorts a row by column; of cells set twice the later record wins.
    static void normaliseRow(std::vector<DistTable::Cell>& row)
    {
        auto byColumn = [](const DistTable::Cell& x, const DistTable::Cell& y) { return x.column < y.column; };
        if (!std::is_sorted(row.begin(), row.end(), byColumn))
            std::stable_sort(row.begin(), row.end(), byColumn);
        size_t out = 0;
        for (size_t i = 0; i < row.size(); ++i) {
            if (i + 1 < row.size() && row[i + 1].column == row[i].column)
                continue;
            row[out++] = row[i];
        }
        row.resize(out);
        row.shrink_to_fit();
    }

    MatrixStore& m_store;
    const platform::MappedFile& m_file;
    std::unordered_map<std::string_view, int> m_byBytes;
    QHash<QString, int> m_byFolded;
    std::deque<std::string> m_ownedKeys;
    std::string_view m_lastRaw;
    int m_lastIndex = -1;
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
    if (!convertedPath.isEmpty())
        writeConverted(convertedPath);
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
    if (!sawEmptyLine)
        return;
    Dists.m_lines.reserve(n);
    // Lines past the N-th are never stored, so the scan stops there.
    while (Dists.m_lines.size() < n && lines.next(begin, end)) {
        if (isEmptyLine(begin, end))
            break;
        Dists.m_lines.push_back({uint64_t(begin - data), uint64_t(end - begin)});
    }
}

QByteArray MatrixStore::rawKey(int i) const
{
    if (size_t(i) < m_keyRefs.size())
        return bytesWithoutCR(Dists.m_file->data() + m_keyRefs[size_t(i)].offset, m_keyRefs[size_t(i)].length);
    return platform::toAnsi(Keys[i]);
}

QByteArray MatrixStore::rawName(int i) const
{
    if (size_t(i) < m_nameRefs.size())
        return bytesWithoutCR(Dists.m_file->data() + m_nameRefs[size_t(i)].offset, m_nameRefs[size_t(i)].length);
    return platform::toAnsi(Objects[i]);
}

namespace {

// Collects output in large blocks and hands them to the save file; any failure throws with the
// system's text and leaves the target untouched.
class BlockWriter
{
public:
    explicit BlockWriter(QSaveFile& file) : m_file(file) { m_buffer.reserve(kBlock + 4096); }

    std::string& buffer() { return m_buffer; }
    void maybeFlush()
    {
        if (m_buffer.size() >= kBlock)
            flush();
    }
    void flush()
    {
        size_t done = 0;
        while (done < m_buffer.size()) {
            errno = 0;
            const qint64 n = m_file.write(m_buffer.data() + done, qint64(m_buffer.size() - done));
            if (n <= 0)
                fail(errno);
            done += size_t(n);
        }
        m_buffer.clear();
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
    static constexpr size_t kBlock = 1 << 20;
    QSaveFile& m_file;
    std::string m_buffer;
};

} // namespace

void MatrixStore::writeConverted(const QString& path) const
{
    if (Dists.m_file)
        Dists.m_file->checkCovers(Dists.m_file->size());
    QSaveFile file(path);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        int err = errno;
        if (err == 0)
            err = file.error() == QFileDevice::PermissionsError ? EACCES : EIO;
        platform::throwOsError(err);
    }
    BlockWriter out(file);
    std::string& buf = out.buffer();
    const int n = count();
    for (int i = 0; i < n; ++i) {
        buf += rawKey(i).toStdString();
        buf += ';';
        buf += rawName(i).toStdString();
        buf += "\r\n";
        out.maybeFlush();
    }
    buf += "\r\n";
    const char* data = Dists.m_file ? Dists.m_file->data() : nullptr;
    for (int a = 0; a < n; ++a) {
        if (!Dists.m_rows.empty()) {
            const std::vector<DistTable::Cell>& row = Dists.m_rows[size_t(a)];
            size_t next = 0;
            for (int b = 0; b < n; ++b) {
                if (b > 0)
                    buf += ';';
                if (next < row.size() && row[next].column == uint32_t(b)) {
                    appendWithoutCR(buf, data + row[next].offset, row[next].length);
                    ++next;
                }
                out.maybeFlush();
            }
        } else {
            for (int b = 0; b < n; ++b) {
                if (b > 0)
                    buf += ';';
                const QByteArray cell = Dists.rawCell(a, b);
                buf.append(cell.constData(), size_t(cell.size()));
                out.maybeFlush();
            }
        }
        buf += "\r\n";
    }
    out.flush();
    errno = 0;
    if (!file.commit())
        out.fail(errno);
}
