#include "Exceptions.h"
#include "uUtil.h"

namespace uUtil {

bool TryTextToFloat(const QString& text, long double& value)
{
    bool ok = false;
    QString t = text.trimmed();
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    value = t.toDouble(&ok);
    return ok;
}

long double TextToFloat(const QString& text)
{
    long double v = 0;
    if (!TryTextToFloat(text, v))
        throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
    return v;
}

QString FloatToFixed(int32_t digits, long double value)
{
    return QString::number(double(value), 'f', digits < 0 ? 0 : digits);
}

} // namespace uUtil
