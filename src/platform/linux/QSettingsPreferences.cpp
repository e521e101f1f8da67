#include "platform/linux/QSettingsPreferences.h"

#include <QSettings>
#include <QString>

namespace halcyon::platform {
namespace {

QSettings settings()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("KeldaHalcyon"),
                     QStringLiteral("KeldaHalcyon"));
}

} // namespace

std::optional<std::string> QSettingsPreferences::string(const std::string& key) const
{
    const QVariant value = settings().value(QString::fromStdString(key));
    if (!value.isValid() || value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString().toStdString();
}

void QSettingsPreferences::setString(const std::string& key, const std::string& value)
{
    QSettings store = settings();
    store.setValue(QString::fromStdString(key), QString::fromStdString(value));
    store.sync();
}

} // namespace halcyon::platform
