#include "platform/Registry.h"

#include "Exceptions.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"

#include <QDir>
#include <QStringDecoder>
#include <QStringList>

#include <new>

namespace platform {
namespace {

const QString hiveRoot = QStringLiteral("HKEY_CURRENT_USER");

// Larger files count as missing: far more than an export of the few keys this program reads (a
// 4 MiB binary value exports to about 27 MiB of UTF-16), and a bound on what a stray file can make
// the start of the program hold.
constexpr qint64 maxHiveBytes = qint64(64) << 20;

// The whole file, or nothing when it is missing, unreadable, larger than maxHiveBytes or not a
// regular file: a named pipe or a device would block or never end, and must not hold up start-up.
// Read through the file layer, as every file of the program is.
std::optional<QByteArray> readHiveFile(const QString& path)
{
    FileSystem& files = fileSystem();
    if (!files.isFile(path) || files.fileSize(path) > uint64_t(maxHiveBytes)) return std::nullopt;
    try {
        const std::shared_ptr<const FileView> view = files.openForReading(path);
        if (view->size() > uint64_t(maxHiveBytes)) return std::nullopt; // grown meanwhile
        QByteArray bytes(qsizetype(view->size()), Qt::Uninitialized);
        bytes.truncate(qsizetype(view->copyOut(0, bytes.data(), size_t(bytes.size()))));
        return bytes;
    } catch (const EInOutError&) {
        return std::nullopt;
    }
}

// The file's text: regedit writes UTF-16LE with a mark; older exports and hand-written files are
// 8-bit, UTF-8 if they decode as such, else the Cyrillic ANSI code page of the machines they come
// from.
QString decodeHive(const QByteArray& bytes)
{
    if (bytes.startsWith("\xFF\xFE"))
        return QStringDecoder(QStringDecoder::Utf16LE,
                              QStringDecoder::Flag::Stateless)(QByteArrayView(bytes).sliced(2));
    if (bytes.startsWith("\xFE\xFF"))
        return QStringDecoder(QStringDecoder::Utf16BE,
                              QStringDecoder::Flag::Stateless)(QByteArrayView(bytes).sliced(2));
    if (bytes.startsWith("\xEF\xBB\xBF")) return QString::fromUtf8(QByteArrayView(bytes).sliced(3));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (!utf8.hasError()) return text;
    text = QString(); // before the second decoding, so the two never exist at once
    return fromAnsi(bytes);
}

QStringView trimmedRight(QStringView s)
{
    qsizetype end = s.size();
    while (end > 0 && s[end - 1].isSpace())
        --end;
    return s.first(end);
}

// Hands out the file's lines one at a time, trimmed, with their ends (LF or CR LF) removed and
// '\'-continued lines joined, as regedit wraps long hex data. A continued line is built in one
// buffer that only grows, so joining takes time and memory in proportion to the text.
class LogicalLines
{
public:
    explicit LogicalLines(QStringView text) : m_text(text) {}

    // The next line; false at the end of the text. The view stays valid until the next call.
    bool next(QStringView& line)
    {
        bool continuing = false;
        while (m_pos <= m_text.size()) {
            qsizetype end = m_text.indexOf(u'\n', m_pos);
            if (end < 0) end = m_text.size();
            QStringView physical = m_text.sliced(m_pos, end - m_pos);
            m_pos = end + 1;
            while (physical.endsWith(u'\r'))
                physical.chop(1);
            if (!continuing) {
                const QStringView whole = physical.trimmed();
                if (!whole.endsWith(u'\\') || whole.startsWith(u'[')) {
                    line = whole;
                    return true;
                }
                // A bracket can only open the first part, so the joined line never is a key.
                m_joined.resize(0);
                m_joined.append(whole.chopped(1));
                continuing = true;
            } else {
                m_joined.append(physical.trimmed());
                const qsizetype withoutBlanks = trimmedRight(m_joined).size();
                if (withoutBlanks == 0 || m_joined[withoutBlanks - 1] != u'\\') {
                    line = QStringView(m_joined).trimmed();
                    return true;
                }
                m_joined.truncate(withoutBlanks - 1);
            }
        }
        if (!continuing) return false;
        line = QStringView(m_joined).trimmed();
        return true;
    }

private:
    QStringView m_text;
    qsizetype m_pos = 0;
    QString m_joined;
};

// Normal form of a full key path for comparison: case-folded, no surrounding separators.
QString normalKeyPath(QStringView path)
{
    QString p = path.trimmed().toString();
    while (p.endsWith(u'\\'))
        p.chop(1);
    return p.toCaseFolded();
}

// Reads a quoted text starting at pos (at the opening quote). Inside, '\' takes the next character
// literally (regedit escapes only '\' and '"'). Returns false when the quote is not closed.
bool readQuoted(QStringView line, qsizetype& pos, QString& out)
{
    out.clear();
    ++pos;
    while (pos < line.size()) {
        const QChar c = line[pos++];
        if (c == u'"') return true;
        if (c == u'\\' && pos < line.size())
            out += line[pos++];
        else
            out += c;
    }
    return false;
}

void skipBlanks(QStringView line, qsizetype& pos)
{
    while (pos < line.size() && (line[pos] == u' ' || line[pos] == u'\t'))
        ++pos;
}

// The value written after '=': a text, a dword in either of its spellings, or any other type.
RegistryKey::Value parseData(QStringView data)
{
    RegistryKey::Value v;
    if (data.startsWith(u'"')) {
        qsizetype pos = 0;
        if (readQuoted(data, pos, v.text)) v.type = RegistryKey::ValueType::String;
        return v;
    }
    if (data.startsWith(u"dword:", Qt::CaseInsensitive)) {
        const QStringView digits = data.mid(6).trimmed();
        bool ok = false;
        const uint n = digits.toUInt(&ok, 16);
        if (ok && !digits.isEmpty() && digits.size() <= 8 && !digits.startsWith(u'+') &&
            !digits.startsWith(u'-')) {
            v.type = RegistryKey::ValueType::DWord;
            v.dword = n;
        }
        return v;
    }
    if (data.startsWith(u"hex(4):", Qt::CaseInsensitive)) {
        // Counted before splitting: a long value of this type is not a dword anyway.
        if (data.count(u',') != 3) return v;
        const QStringList bytes = data.mid(7).toString().split(u',');
        uint32_t n = 0;
        if (bytes.size() != 4) return v;
        for (int i = 3; i >= 0; --i) {
            bool ok = false;
            const QString b = bytes[i].trimmed();
            const uint byte = b.toUInt(&ok, 16);
            if (!ok || b.isEmpty() || b.size() > 2) return v;
            n = (n << 8) | byte;
        }
        v.type = RegistryKey::ValueType::DWord;
        v.dword = n;
    }
    return v;
}

} // namespace

QString currentUserHivePath()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/kolvane/registry.reg");
}

std::optional<RegistryKey> RegistryKey::openCurrentUser(const QString& keyPath)
try {
    QString text;
    {
        std::optional<QByteArray> bytes = readHiveFile(currentUserHivePath());
        if (!bytes) return std::nullopt;
        text = decodeHive(*bytes);
    } // the bytes are let go once decoded

    QStringView relative = keyPath;
    while (relative.startsWith(u'\\'))
        relative = relative.mid(1);
    const QString target = normalKeyPath(QString(hiveRoot + u'\\' + relative.toString()));

    RegistryKey key;
    bool found = false;
    bool inTarget = false;
    bool headerSeen = false;
    LogicalLines lines(text);
    for (QStringView line; lines.next(line);) {
        if (line.isEmpty() || line.startsWith(u';')) continue;
        if (!headerSeen) {
            if (line != u"Windows Registry Editor Version 5.00" && line != u"REGEDIT4") return std::nullopt;
            headerSeen = true;
            continue;
        }
        if (line.startsWith(u'[')) {
            const qsizetype close = line.lastIndexOf(u']');
            if (close < 0) {
                // Not a key line: what follows belongs to no key, not to the one before it.
                inTarget = false;
                continue;
            }
            const QStringView path = line.sliced(1, close - 1);
            if (path.startsWith(u'-')) {
                // Removing a key removes its subkeys too.
                const QString removed = normalKeyPath(path.mid(1));
                if (target == removed || target.startsWith(removed + u'\\')) {
                    key.m_values.clear();
                    found = false;
                }
                inTarget = false;
                continue;
            }
            inTarget = normalKeyPath(path) == target;
            found = found || inTarget;
            continue;
        }
        if (!inTarget) continue;

        QString name;
        qsizetype pos = 0;
        if (line.startsWith(u'@')) {
            pos = 1;
        } else if (line.startsWith(u'"')) {
            if (!readQuoted(line, pos, name)) continue;
        } else {
            continue;
        }
        skipBlanks(line, pos);
        if (pos >= line.size() || line[pos] != u'=') continue;
        ++pos;
        skipBlanks(line, pos);
        const QStringView data = line.mid(pos);
        if (data == u"-")
            key.m_values.remove(name.toCaseFolded());
        else
            key.m_values.insert(name.toCaseFolded(), parseData(data));
    }
    if (!found) return std::nullopt;
    return key;
} catch (const std::bad_alloc&) {
    // A file too big for the memory there is: the debug flags it might hold are not worth ending
    // the program for.
    return std::nullopt;
}

} // namespace platform
