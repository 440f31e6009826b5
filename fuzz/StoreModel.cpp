/*
 * Works out from raw bytes the keys, names and matrix a store should hold, and aborts in
 * checkSameStore at the first difference from a real MatrixStore. modelPairList reads one pair of
 * keys per line; modelConverted reads the layout that StoreModel::converted writes. Both settle
 * the encoding with isUtf8File first, cut lines with byteLines, and decode fields only after
 * splitting. rows holds decoded cells and raw the same cells as bytes.
 */
#include "StoreModel.h"

#include "FuzzSupport.h"
#include "MatrixStore.h"
#include "platform/CodePage.h"

#include <QStringDecoder>

namespace fuzz {
namespace {

const QByteArray kBom = "\xEF\xBB\xBF";

// The file's text: up to its first byte 26, without a byte-order mark.
QByteArray textOf(const QByteArray& bytes)
{
    QByteArray text = bytes.startsWith(kBom) ? bytes.mid(3) : bytes;
    const qsizetype z = text.indexOf(char(26));
    if (z >= 0) text.truncate(z);
    return text;
}

// Lines of a text file as bytes: a line ends at a line feed, and every carriage return is dropped.
// A file that ends with a line feed has no empty line after it.
QByteArrayList byteLines(const QByteArray& bytes)
{
    const QByteArray text = textOf(bytes);
    QByteArrayList lines;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype lf = text.indexOf('\n', start);
        const qsizetype end = lf < 0 ? text.size() : lf;
        QByteArray line = text.mid(start, end - start);
        line.replace("\r", "");
        lines << line;
        start = end + 1;
    }
    return lines;
}

// A field's text. A field that begins with the bytes of U+FEFF keeps it: only the file's first three
// bytes can be its byte-order mark.
QString decode(const QByteArray& bytes, bool utf8)
{
    if (!utf8) return platform::fromAnsi(bytes);
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

QByteArray encode(const QString& text, bool utf8)
{
    return utf8 ? text.toUtf8() : platform::toAnsi(text);
}

// The code point of the well-formed UTF-8 sequence at text[i], moving i past it; -1 when there is
// none there. Well-formed: the shortest form, no surrogate, nothing past U+10FFFF.
int nextCodePoint(const QByteArray& text, qsizetype& i)
{
    const uchar b = uchar(text[i]);
    int length = b < 0x80 ? 1 : b >= 0xF8 ? 0 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (length == 0 || i + length > text.size()) return -1;
    // The mask keeps the lead byte's payload bits. For C3 A9, 0xC3 & 0x1F is 3, and the loop makes
    // 3 << 6 | 0x29 = 0xE9.
    int cp = length == 1 ? b : b & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        const uchar c = uchar(text[i + k]);
        if ((c & 0xC0) != 0x80) return -1;
        cp = cp << 6 | (c & 0x3F);
    }
    // Rejects overlong forms: C0 80 yields 0, which needs one byte, not two. On failure i has not
    // moved.
    const int shortest = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    if (shortest != length || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return -1;
    i += length;
    return cp;
}

// Keys match without regard to case and the first spelling is kept: after "ab", "AB" returns the
// same index.
int lookUpOrAppend(StoreModel& m, const QString& id)
{
    for (int i = 0; i < m.keys.size(); ++i)
        if (QString::compare(m.keys[i], id, Qt::CaseInsensitive) == 0) return i;
    m.keys << id;
    return int(m.keys.size()) - 1;
}

} // namespace

QString StoreModel::cell(int a, int b) const
{
    // The column is checked against the row's own length, since a row may be shorter than the key
    // count.
    if (a < 0 || size_t(a) >= rows.size() || b < 0 || b >= rows[size_t(a)].size()) return QString();
    return rows[size_t(a)][b];
}

QByteArray StoreModel::converted() const
{
    QByteArray out = utf8 ? kBom : QByteArray();
    for (int i = 0; i < keys.size(); ++i)
        out += encode(keys[i], utf8) + ';' + encode(names.value(i), utf8) + "\r\n";
    out += "\r\n";
    const int n = int(keys.size());
    for (int a = 0; a < n; ++a) {
        for (int b = 0; b < n; ++b) {
            if (b > 0) out += ';';
            // Takes the original bytes, so a cell that would not survive decoding is kept. Short
            // rows are padded: one cell 5 among three keys gives 5;;
            if (size_t(a) < raw.size()) out += raw[size_t(a)].value(b);
        }
        out += "\r\n";
    }
    return out;
}

// A byte-order mark settles it whatever follows. Otherwise the text must be well-formed throughout
// and go beyond ASCII: C3 A9 gives true, a lone E9 or plain ASCII false.
bool isUtf8File(const QByteArray& bytes)
{
    if (bytes.startsWith(kBom)) return true;
    const QByteArray text = textOf(bytes);
    bool beyondAscii = false;
    for (qsizetype i = 0; i < text.size();) {
        const int cp = nextCodePoint(text, i);
        if (cp < 0) return false;
        beyondAscii = beyondAscii || cp >= 0x80;
    }
    return beyondAscii;
}

StoreModel modelPairList(const QByteArray& bytes)
{
    StoreModel m;
    m.utf8 = isUtf8File(bytes);
    for (const QByteArray& line : byteLines(bytes)) {
        if (line.isEmpty()) break;
        const QByteArrayList f = line.split(';');
        // A line with too few fields ends the read but keeps earlier lines. Fewer than six fields
        // add no key; six or seven still add keys and names before the error for index 7.
        if (f.size() < 3) {
            m.error = QStringLiteral("List index out of bounds (2)");
            break;
        }
        if (f.size() < 6) {
            m.error = QStringLiteral("List index out of bounds (5)");
            break;
        }
        const int a = lookUpOrAppend(m, decode(f[2], m.utf8));
        const int b = lookUpOrAppend(m, decode(f[5], m.utf8));
        const int n = int(m.keys.size());
        while (m.names.size() < n)
            m.names << QString();
        m.names[a] = decode(f[1], m.utf8);
        m.names[b] = decode(f[4], m.utf8);
        m.rows.resize(size_t(n));
        m.raw.resize(size_t(n));
        // Only row a grows to the current key count, which also makes index b valid. If the first
        // line adds two keys, row 0 gets two cells and row 1 none.
        while (m.rows[size_t(a)].size() < n) {
            m.rows[size_t(a)] << QString();
            m.raw[size_t(a)] << QByteArray();
        }
        if (f.size() < 8) {
            m.error = QStringLiteral("List index out of bounds (7)");
            break;
        }
        m.rows[size_t(a)][b] = decode(f[7], m.utf8);
        m.raw[size_t(a)][b] = f[7];
    }
    m.rows.resize(size_t(m.keys.size()));
    m.raw.resize(size_t(m.keys.size()));
    return m;
}

StoreModel modelConverted(const QByteArray& bytes)
{
    StoreModel m;
    m.utf8 = isUtf8File(bytes);
    const QByteArrayList lines = byteLines(bytes);
    qsizetype i = 0;
    bool sawEmpty = false;
    for (; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        if (line.isEmpty()) {
            sawEmpty = true;
            ++i;
            break;
        }
        const qsizetype sep = line.indexOf(';');
        // Without a semicolon the whole line is the name and the key is empty. Only the first
        // semicolon splits, so a name may contain more; repeated keys stay separate entries.
        m.keys << (sep < 0 ? QString() : decode(line.left(sep), m.utf8));
        m.names << decode(sep < 0 ? line : line.mid(sep + 1), m.utf8);
    }
    const int n = int(m.keys.size());
    m.rows.resize(size_t(n));
    m.raw.resize(size_t(n));
    // Rows are read only after an empty line and stop at the next one. Surplus rows are skipped
    // and surplus cells cut, but short rows are not padded.
    for (int row = 0; sawEmpty && i < lines.size() && !lines[i].isEmpty(); ++i, ++row) {
        if (row >= n) continue;
        m.raw[size_t(row)] = lines[i].split(';').mid(0, n);
        for (const QByteArray& c : m.raw[size_t(row)])
            m.rows[size_t(row)] << decode(c, m.utf8);
    }
    return m;
}

void checkSameStore(const MatrixStore& store, const StoreModel& model, const char* what)
{
    const int n = int(model.keys.size());
    FUZZ_CHECK(store.Keys == model.keys, "%s: keys differ (%d in the store, %d in the model)", what,
               int(store.Keys.size()), n);
    FUZZ_CHECK(store.Objects == model.names, "%s: names differ", what);
    FUZZ_CHECK(store.utf8 == model.utf8, "%s: read as %s, should be %s", what,
               store.utf8 ? "UTF-8" : "Windows-1251", model.utf8 ? "UTF-8" : "Windows-1251");
    FUZZ_CHECK(store.count() == n && store.Dists.rowCount() == n, "%s: %d keys but %d rows", what,
               store.count(), store.Dists.rowCount());
    auto same = [&](int a, int b) {
        const QString got = store.Dists.cell(a, b);
        const QString want = model.cell(a, b);
        FUZZ_CHECK(got == want, "%s: cell [%d][%d] is '%s', should be '%s'", what, a, b,
                   printable(got.toUtf8()).constData(), printable(want.toUtf8()).constData());
    };
    // Outside the matrix every cell reads empty.
    for (int x : {-1, n, n + 1}) {
        same(x, 0);
        same(0, x);
    }
    // Up to 64 keys, every cell is compared. At 65 there are 4225, so larger matrices get the
    // first column, the diagonal, the last column and the model's non-empty cells. The 64-bit
    // product cannot overflow.
    if (qint64(n) * n <= 4096) {
        for (int a = 0; a < n; ++a)
            for (int b = 0; b < n; ++b)
                same(a, b);
        return;
    }
    for (int a = 0; a < n; ++a) {
        same(a, 0);
        same(a, a);
        same(a, n - 1);
        const QStringList& row = model.rows[size_t(a)];
        for (int b = 0; b < row.size(); ++b)
            if (!row[b].isEmpty()) same(a, b);
    }
}

} // namespace fuzz
