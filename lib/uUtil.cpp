#include "uUtil.h"

#include "platform/CodePage.h"

#include <QCollator>

namespace uUtil {

int64_t PerfFrequency = 0;
QString ProgramPath;
double StartTime = 0;
QString ProgramTempDir;
long double ScreenScale = 1.0L;
tEncoding* Win1251Encoding = nullptr;

QByteArray tEncoding::GetBytes(const QString& text) const
{
    return platform::toAnsi(text);
}

QString tEncoding::GetString(const QByteArray& bytes) const
{
    return platform::fromAnsi(bytes);
}

tStringArray ToStringArray(std::initializer_list<QByteArray> items)
{
    return tStringArray(items);
}

int IndexOfText(const tStringArray& list, const QByteArray& text, bool caseSensitive)
{
    QString wide;
    QCollator collator;
    if (!caseSensitive) {
        wide = platform::fromAnsi(text);
        collator.setCaseSensitivity(Qt::CaseInsensitive);
    }
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i] == text)
            return int(i);
        if (!caseSensitive && collator.compare(platform::fromAnsi(list[i]), wide) == 0)
            return int(i);
    }
    return -1;
}

QString WithTrailingChar(const QString& text, QChar c)
{
    if (text.isEmpty() || text.back() == c)
        return text;
    return text + c;
}

void start(double logicalDpi)
{
    ScreenScale = static_cast<long double>(logicalDpi) / 96.0L;
}

void finish() {}

} // namespace uUtil
