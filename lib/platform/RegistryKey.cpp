#include "platform/Registry.h"

// What a key read from either system answers: its values are kept by case-folded name, since
// registry names ignore case.

namespace platform {

bool RegistryKey::valueExists(const QString& name) const
{
    return m_values.contains(name.toCaseFolded());
}

bool RegistryKey::readBool(const QString& name) const
{
    const auto it = m_values.constFind(name.toCaseFolded());
    if (it == m_values.cend() || it->type != ValueType::DWord)
        throw ERegistryException(QStringLiteral("Invalid data type for '%1'").arg(name));
    return it->dword != 0;
}

} // namespace platform
