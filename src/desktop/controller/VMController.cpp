#include "desktop/controller/VMController.h"

#include "core/common/ErrorDescription.h"
#include "core/common/FileSystem.h"
#include "desktop/bridge/GuestBridge.h"
#include "platform/HostInfo.h"
#include "platform/Preferences.h"
#include "platform/UserPaths.h"

#include <QTime>

namespace halcyon {
namespace fs = std::filesystem;

VMController::VMController(std::optional<fs::path> storageDirectory, Dependencies dependencies,
                           QObject* parent)
    : QObject(parent)
    , host_(dependencies.host)
    , preferences_(dependencies.preferences)
    , dialogs_(dependencies.dialogs)
    , makeMachine_(std::move(dependencies.makeMachine))
    , freeSpace_(std::move(dependencies.freeSpace))
    , systemProxy_(std::move(dependencies.systemProxy))
    , templateImport_(std::move(dependencies.templateImport))
    , makePathMonitor_(std::move(dependencies.makePathMonitor))
    , makeGuestListener_(std::move(dependencies.makeGuestListener))
    , status_(QStringLiteral("尚未启动"))
{
    bool remembered = false;
    if (storageDirectory) {
        directory_ = *storageDirectory;
    } else if (auto path = preferences_.string(platform::Preferences::workspaceDirectoryKey)) {
        directory_ = *path;
        remembered = true;
    } else {
        directory_ = platform::applicationSupportDirectory() / "KeldaHalcyon" / "default";
    }
    loadWorkspace(remembered);
}

VMController::~VMController() = default;

void VMController::loadWorkspace(bool remembered)
{
    if (remembered && !entryExists(directory_)) {
        // A moved workspace is never silently replaced by a new or default one.
        fail(QString::fromUtf8(WorkspaceLock::missingDirectory.data(),
                               static_cast<qsizetype>(WorkspaceLock::missingDirectory.size())));
        return;
    }
    try {
        createPrivateDirectories(directory_);
    } catch (...) {
        fail(std::current_exception());
        return;
    }
    const fs::path settingsPath = directory_ / settingsFileName;
    if (!entryExists(settingsPath)) {
        setSettings(VMSettings::recommended(host_.logicalProcessors(), host_.physicalMemory(), 40));
        return;
    }
    try {
        setSettings(VMSettings::fromJson(readFile(settingsPath)));
    } catch (...) {
        fail(std::current_exception());
    }
}

bool VMController::diskExists() const
{
    return entryExists(directory_ / diskFileName);
}

void VMController::saveSettings(const std::optional<QString>& message)
{
    try {
        writeFileAtomically(directory_ / settingsFileName, settings_.toJson());
    } catch (...) {
        fail(std::current_exception());
        return;
    }
    if (message)
        record(*message);
}

void VMController::record(const QString& message)
{
    log_ += QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("  ") +
            message + QLatin1Char('\n');
    Q_EMIT logChanged();
}

void VMController::fail(const std::exception_ptr& failure)
{
    fail(QString::fromStdString(describeError(failure)));
}

void VMController::fail(const QString& description)
{
    setError(description);
    record(description);
}

void VMController::setSettings(const VMSettings& settings)
{
    if (settings_ == settings)
        return;
    settings_ = settings;
    Q_EMIT settingsChanged();
}

void VMController::setInstaller(std::optional<fs::path> installer)
{
    if (installer_ == installer)
        return;
    installer_ = std::move(installer);
    Q_EMIT installerChanged();
}

void VMController::setStatus(const QString& status)
{
    if (status_ == status)
        return;
    status_ = status;
    Q_EMIT statusChanged();
}

void VMController::setError(std::optional<QString> error)
{
    if (error_ == error)
        return;
    error_ = std::move(error);
    Q_EMIT errorChanged();
}

void VMController::setBusy(bool busy)
{
    if (busy_ == busy)
        return;
    busy_ = busy;
    Q_EMIT busyChanged();
}

void VMController::setActive(bool active)
{
    if (active_ == active)
        return;
    active_ = active;
    Q_EMIT activeChanged();
}

void VMController::setDownloadProgress(std::optional<double> progress)
{
    if (downloadProgress_ == progress)
        return;
    downloadProgress_ = progress;
    Q_EMIT downloadProgressChanged();
}

void VMController::setDirectory(fs::path directory)
{
    if (directory_ == directory)
        return;
    directory_ = std::move(directory);
    Q_EMIT directoryChanged();
}

} // namespace halcyon
