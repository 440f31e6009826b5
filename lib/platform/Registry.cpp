/*
 * Looks up one key in a text export of the user's hive and collects its values in a hash. The
 * bytes are decoded, joined into logical lines and read in one pass from top to bottom; later
 * lines override or remove what earlier ones set, so their order matters. Key paths and value
 * names are case-folded on both sides of a comparison. Data that cannot be parsed is still stored,
 * with type Other, so the value exists but readBool() throws for it.
 */
#include "platform/Registry.h"

#include "platform/CodePage.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QStringList>

namespace platform {
namespace {

// Put in front of the wanted path, so whole paths are compared and a section under another root,
// such as HKEY_LOCAL_MACHINE, does not match.
const QString hiveRoot = QStringLiteral("HKEY_CURRENT_USER");

// The file's text: regedit writes UTF-16LE with a mark; older exports and hand-written files are
// 8-bit, UTF-8 if they decode as such, else the Cyrillic ANSI code page of the machines they come
// from.
QString decodeHive(const QByteArray& bytes)
{
    if (bytes.startsWith("\xFF\xFE"))
        return QStringDecoder(QStringDecoder::Utf16LE, QStringDecoder::Flag::Stateless)(bytes.mid(2));
    if (bytes.startsWith("\xFE\xFF"))
        return QStringDecoder(QStringDecoder::Utf16BE, QStringDecoder::Flag::Stateless)(bytes.mid(2));
    if (bytes.startsWith("\xEF\xBB\xBF")) return QString::fromUtf8(bytes.mid(3));
    // Stateless makes a sequence cut off at the end count as an error too, so such bytes go to the
    // ANSI fallback instead of being taken as UTF-8.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (!utf8.hasError()) return text;
    return fromAnsi(bytes);
}

// Lines with their ends (LF or CR LF) removed and '\'-continued lines joined, as regedit wraps
// long hex data.
QStringList logicalLines(const QString& text)
{
    QStringList lines;
    QString pending;
    bool continuing = false;
    for (QString line : text.split(u'\n')) {
        while (line.endsWith(u'\r'))
            line.chop(1);
        if (continuing)
            pending += line.trimmed();
        else
            pending = line;
        const QString right = pending.trimmed();
        continuing = right.endsWith(u'\\') && !right.startsWith(u'[');
        if (continuing) {
            // Uses the trimmed text, so that chop() removes the backslash even when blanks follow
            // it: "hex:01,\" and an indented "02" join to "hex:01,02".
            pending = right;
            pending.chop(1);
            continue;
        }
        lines.append(pending);
    }
    // The last line ended in a backslash with nothing after it; what was gathered is kept.
    if (continuing) lines.append(pending);
    return lines;
}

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
        // pos now stands just past the closing quote, where openCurrentUser() goes on to look for
        // '='.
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
        // An unclosed quote leaves the type at Other, whatever part of the text was read.
        if (readQuoted(data, pos, v.text)) v.type = RegistryKey::ValueType::String;
        return v;
    }
    if (data.startsWith(u"dword:", Qt::CaseInsensitive)) {
        const QStringView digits = data.mid(6).trimmed();
        bool ok = false;
        const uint n = digits.toUInt(&ok, 16);
        // Eight hex digits are the most that fit 32 bits. toUInt() would also take a sign, so that
        // is refused separately.
        if (ok && !digits.isEmpty() && digits.size() <= 8 && !digits.startsWith(u'+') &&
            !digits.startsWith(u'-')) {
            v.type = RegistryKey::ValueType::DWord;
            v.dword = n;
        }
        return v;
    }
    if (data.startsWith(u"hex(4):", Qt::CaseInsensitive)) {
        const QStringList bytes = data.mid(7).toString().split(u',');
        uint32_t n = 0;
        if (bytes.size() != 4) return v;
        // The bytes are stored lowest first, so the loop starts at the last one: 2a,01,00,00
        // becomes 0x12a, which is 298. One bad byte leaves the whole value at type Other.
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
{
    QFile file(currentUserHivePath());
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return std::nullopt;

    QStringView relative = keyPath;
    // Leading separators are dropped because exactly one is added after the root; normalKeyPath()
    // removes only trailing ones.
    while (relative.startsWith(u'\\'))
        relative = relative.mid(1);
    const QString target = normalKeyPath(QString(hiveRoot + u'\\' + relative.toString()));

    RegistryKey key;
    bool found = false;
    bool inTarget = false;
    bool headerSeen = false;
    for (const QString& raw : logicalLines(decodeHive(bytes))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u';')) continue;
        if (!headerSeen) {
            if (line != u"Windows Registry Editor Version 5.00" && line != u"REGEDIT4") return std::nullopt;
            headerSeen = true;
            continue;
        }
        if (line.startsWith(u'[')) {
            // The last bracket ends the path, so a key name may itself contain ']'.
            const qsizetype close = line.lastIndexOf(u']');
            QStringView path = QStringView(line).mid(1, close < 0 ? -1 : close - 1);
            if (path.startsWith(u'-')) {
                // Removing a key removes its subkeys too.
                const QString removed = normalKeyPath(path.mid(1));
                // The added separator keeps the match to whole path parts: removing "App" also
                // removes "App\Sub" but leaves "AppData" alone.
                if (target == removed || target.startsWith(removed + u'\\')) {
                    key.m_values.clear();
                    found = false;
                }
                inTarget = false;
                continue;
            }
            inTarget = normalKeyPath(path) == target;
            // Stays true once set, so a key may be spread over several sections whose values
            // merge. A section without values still yields a key, just an empty one.
            found = found || inTarget;
            continue;
        }
        if (!inTarget) continue;

        QString name;
        qsizetype pos = 0;
        if (line.startsWith(u'@')) {
            // The name stays empty, so the default value is stored and looked up under the empty
            // string.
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
        const QStringView data = QStringView(line).mid(pos);
        // Only a bare minus removes the value; a quoted "-" still has its quotes here and is
        // parsed as a text.
        if (data == u"-")
            key.m_values.remove(name.toCaseFolded());
        else
            key.m_values.insert(name.toCaseFolded(), parseData(data));
    }
    if (!found) return std::nullopt;
    return key;
}

bool RegistryKey::valueExists(const QString& name) const
{
    return m_values.contains(name.toCaseFolded());
}

bool RegistryKey::readBool(const QString& name) const
{
    const auto it = m_values.constFind(name.toCaseFolded());
    // A missing value and one of another type give the same exception, so a caller that must tell
    // them apart asks valueExists() first.
    if (it == m_values.cend() || it->type != ValueType::DWord)
        throw ERegistryException(QStringLiteral("Invalid data type for '%1'").arg(name));
    return it->dword != 0;
}

} // namespace platform
