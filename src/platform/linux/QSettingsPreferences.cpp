#include "platform/linux/QSettingsPreferences.h"

#include "core/common/FileSystem.h"

#include <filesystem>
#include <sys/stat.h>

#include <QSettings>
#include <QString>

namespace halcyon::platform {
namespace {

QSettings settings()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("KeldaHalcyon"),
                     QStringLiteral("KeldaHalcyon"));
}

// The preferences name the user's workspaces: their folder is the user's alone (0700) and the
// file too (0600), also where an older version left them open to others.
void makePrivate(const QSettings& store)
{
    const std::filesystem::path file = store.fileName().toStdString();
    createPrivateDirectories(file.parent_path());
    ::chmod(file.parent_path().c_str(), 0700);
    ::chmod(file.c_str(), 0600); // absent before the first write: nothing to do then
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
    makePrivate(store);
    store.setValue(QString::fromStdString(key), QString::fromStdString(value));
    store.sync();
    // A new file is written under a temporary name with the default mode first; later writes
    // keep the mode of the file they replace.
    makePrivate(store);
}

} // namespace halcyon::platform
