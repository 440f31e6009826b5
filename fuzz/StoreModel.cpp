#include "StoreModel.h"

#include "FuzzSupport.h"
#include "MatrixStore.h"
#include "platform/CodePage.h"

namespace fuzz {
namespace {

// Lines of a text file: byte 26 ends the file, a line ends at a line feed, and every carriage
// return is dropped. A file that ends with a line feed has no empty line after it.
QStringList textLines(const QByteArray& bytes)
{
    QByteArray text = bytes;
    const qsizetype z = text.indexOf(char(26));
    if (z >= 0) text.truncate(z);
    QStringList lines;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype lf = text.indexOf('\n', start);
        const qsizetype end = lf < 0 ? text.size() : lf;
        QByteArray line = text.mid(start, end - start);
        line.replace("\r", "");
        lines << platform::fromAnsi(line);
        start = end + 1;
    }
    return lines;
}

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
    if (a < 0 || size_t(a) >= rows.size() || b < 0 || b >= rows[size_t(a)].size()) return QString();
    return rows[size_t(a)][b];
}

QByteArray StoreModel::converted() const
{
    QByteArray out;
    for (int i = 0; i < keys.size(); ++i)
        out += platform::toAnsi(keys[i]) + ';' + platform::toAnsi(names.value(i)) + "\r\n";
    out += "\r\n";
    const int n = int(keys.size());
    for (int a = 0; a < n; ++a) {
        for (int b = 0; b < n; ++b) {
            if (b > 0) out += ';';
            out += platform::toAnsi(cell(a, b));
        }
        out += "\r\n";
    }
    return out;
}

StoreModel modelPairList(const QByteArray& bytes)
{
    StoreModel m;
    for (const QString& line : textLines(bytes)) {
        if (line.isEmpty()) break;
        const QStringList f = line.split(QLatin1Char(';'));
        if (f.size() < 3) {
            m.error = QStringLiteral("List index out of bounds (2)");
            break;
        }
        if (f.size() < 6) {
            m.error = QStringLiteral("List index out of bounds (5)");
            break;
        }
        const int a = lookUpOrAppend(m, f[2]);
        const int b = lookUpOrAppend(m, f[5]);
        const int n = int(m.keys.size());
        while (m.names.size() < n)
            m.names << QString();
        m.names[a] = f[1];
        m.names[b] = f[4];
        m.rows.resize(size_t(n));
        while (m.rows[size_t(a)].size() < n)
            m.rows[size_t(a)] << QString();
        if (f.size() < 8) {
            m.error = QStringLiteral("List index out of bounds (7)");
            break;
        }
        m.rows[size_t(a)][b] = f[7];
    }
    m.rows.resize(size_t(m.keys.size()));
    return m;
}

StoreModel modelConverted(const QByteArray& bytes)
{
    StoreModel m;
    const QStringList lines = textLines(bytes);
    qsizetype i = 0;
    bool sawEmpty = false;
    for (; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if (line.isEmpty()) {
            sawEmpty = true;
            ++i;
            break;
        }
        const qsizetype sep = line.indexOf(QLatin1Char(';'));
        m.keys << (sep < 0 ? QString() : line.left(sep));
        m.names << (sep < 0 ? line : line.mid(sep + 1));
    }
    const int n = int(m.keys.size());
    m.rows.resize(size_t(n));
    for (int row = 0; sawEmpty && i < lines.size() && !lines[i].isEmpty(); ++i, ++row)
        if (row < n) m.rows[size_t(row)] = lines[i].split(QLatin1Char(';')).mid(0, n);
    return m;
}

void checkSameStore(const MatrixStore& store, const StoreModel& model, const char* what)
{
    const int n = int(model.keys.size());
    FUZZ_CHECK(store.Keys == model.keys, "%s: keys differ (%d in the store, %d in the model)", what,
               int(store.Keys.size()), n);
    FUZZ_CHECK(store.Objects == model.names, "%s: names differ", what);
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
