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

// A dword written "dword:0000002a": at most eight hexadecimal digits, no sign.
RegistryKey::Value parseDword(QStringView digits)
{
    RegistryKey::Value v;
    bool ok = false;
    const uint n = digits.toUInt(&ok, 16);
    if (ok && !digits.isEmpty() && digits.size() <= 8 && !digits.startsWith(u'+') &&
        !digits.startsWith(u'-')) {
        v.type = RegistryKey::ValueType::DWord;
        v.dword = n;
    }
    return v;
}

// A dword written as its four bytes, least significant first: "hex(4):2a,00,00,00".
RegistryKey::Value parseDwordBytes(QStringView data)
{
    RegistryKey::Value v;
    // Counted before splitting: a long value of this type is not a dword anyway.
    if (data.count(u',') != 3) return v;
    const QStringList bytes = data.toString().split(u',');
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
    return v;
}

// The value written after '=': a text, a dword in either of its spellings, or any other type.
RegistryKey::Value parseData(QStringView data)
{
    if (data.startsWith(u'"')) {
        RegistryKey::Value v;
        qsizetype pos = 0;
        if (readQuoted(data, pos, v.text)) v.type = RegistryKey::ValueType::String;
        return v;
    }
    if (data.startsWith(u"dword:", Qt::CaseInsensitive)) return parseDword(data.mid(6).trimmed());
    if (data.startsWith(u"hex(4):", Qt::CaseInsensitive)) return parseDwordBytes(data.mid(7));
    return RegistryKey::Value();
}

// Splits a value line, "Name"=data or @=data (the default value, whose name is empty), into its name
// and its data; false when the line is no value line.
bool splitValueLine(QStringView line, QString& name, QStringView& data)
{
    qsizetype pos = 0;
    name.clear();
    if (line.startsWith(u'@')) {
        pos = 1;
    } else if (!line.startsWith(u'"') || !readQuoted(line, pos, name)) {
        return false;
    }
    skipBlanks(line, pos);
    if (pos >= line.size() || line[pos] != u'=') return false;
    ++pos;
    skipBlanks(line, pos);
    data = line.mid(pos);
    return true;
}

// The hive's lines, taken in order, and what they leave of one key's values: sections name the key
// whose values the lines after them set, and a removal of the key or of a key above it forgets what
// earlier lines set.
class KeyValues
{
public:
    // target: the key's full path in normal form (normalKeyPath).
    explicit KeyValues(QString target) : m_target(std::move(target)) {}

    // Takes the next logical line; false when the text turns out to be no registry export.
    bool take(QStringView line)
    {
        if (line.isEmpty() || line.startsWith(u';')) return true;
        if (!m_headerSeen) {
            m_headerSeen = line == u"Windows Registry Editor Version 5.00" || line == u"REGEDIT4";
            return m_headerSeen;
        }
        if (line.startsWith(u'['))
            takeSection(line);
        else if (m_inTarget)
            takeValue(line);
        return true;
    }

    // The key's values once every line was taken; nothing when no section named the key since it was
    // last removed.
    std::optional<QHash<QString, RegistryKey::Value>> result() &&
    {
        if (!m_found) return std::nullopt;
        return std::move(m_values);
    }

private:
    void takeSection(QStringView line)
    {
        const qsizetype close = line.lastIndexOf(u']');
        if (close < 0) {
            // Not a key line: what follows belongs to no key, not to the one before it.
            m_inTarget = false;
            return;
        }
        const QStringView path = line.sliced(1, close - 1);
        if (path.startsWith(u'-')) {
            removeKey(path.mid(1));
            m_inTarget = false;
            return;
        }
        m_inTarget = normalKeyPath(path) == m_target;
        m_found = m_found || m_inTarget;
    }

    // Removing a key removes its subkeys too.
    void removeKey(QStringView path)
    {
        const QString removed = normalKeyPath(path);
        if (m_target != removed && !m_target.startsWith(removed + u'\\')) return;
        m_values.clear();
        m_found = false;
    }

    void takeValue(QStringView line)
    {
        QString name;
        QStringView data;
        if (!splitValueLine(line, name, data)) return;
        if (data == u"-")
            m_values.remove(name.toCaseFolded());
        else
            m_values.insert(name.toCaseFolded(), parseData(data));
    }

    const QString m_target;
    QHash<QString, RegistryKey::Value> m_values; // keyed by the case-folded value name
    bool m_headerSeen = false;
    bool m_inTarget = false;
    bool m_found = false;
};

// The hive file's text, or nothing when it cannot be read (readHiveFile). Its bytes are let go once
// decoded.
std::optional<QString> readHiveText(const QString& path)
{
    const std::optional<QByteArray> bytes = readHiveFile(path);
    if (!bytes) return std::nullopt;
    return decodeHive(*bytes);
}

// The full path in normal form of keyPath under HKEY_CURRENT_USER, whose leading backslashes are
// optional.
QString fullKeyPath(const QString& keyPath)
{
    QStringView relative = keyPath;
    while (relative.startsWith(u'\\'))
        relative = relative.mid(1);
    return normalKeyPath(QString(hiveRoot + u'\\' + relative.toString()));
}

// The values of the key at target (normal form) in the hive's text; nothing when the text is no
// registry export or does not name the key.
std::optional<QHash<QString, RegistryKey::Value>> valuesOfKey(const QString& text, const QString& target)
{
    KeyValues key(target);
    LogicalLines lines(text);
    for (QStringView line; lines.next(line);)
        if (!key.take(line)) return std::nullopt;
    return std::move(key).result();
}

} // namespace

QString currentUserHivePath()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/kolvane/registry.reg");
}

std::optional<RegistryKey> RegistryKey::openCurrentUser(const QString& keyPath)
{
    try {
        const std::optional<QString> text = readHiveText(currentUserHivePath());
        if (!text) return std::nullopt;
        std::optional<QHash<QString, Value>> values = valuesOfKey(*text, fullKeyPath(keyPath));
        if (!values) return std::nullopt;
        RegistryKey key;
        key.m_values = std::move(*values);
        return key;
    } catch (const std::bad_alloc&) {
        // A file too big for the memory there is: the debug flags it might hold are not worth ending
        // the program for.
        return std::nullopt;
    }
}

} // namespace platform
