#include "desktop/controller/VMController.h"

#include "core/common/ErrorDescription.h"
#include "core/workspace/LeftoverSweep.h"
#include "desktop/async/MainThread.h"
#include "desktop/bridge/GuestBridge.h"
#include "desktop/controller/Dialogs.h"
#include "platform/HostInfo.h"
#include "platform/Preferences.h"

#include <stdexcept>

namespace halcyon {
namespace fs = std::filesystem;

VMController::Dependencies VMController::checked(Dependencies dependencies)
{
    const auto require = [](bool present, const char* name) {
        if (!present)
            throw std::invalid_argument(std::string("VMController needs ") + name);
    };
    require(bool(dependencies.makeMachine), "makeMachine");
    require(bool(dependencies.acquireInstanceLock), "acquireInstanceLock");
    require(bool(dependencies.freeSpace), "freeSpace");
    require(bool(dependencies.systemProxy), "systemProxy");
    require(bool(dependencies.makePathMonitor), "makePathMonitor");
    require(bool(dependencies.makeGuestListener), "makeGuestListener");
    require(!dependencies.defaultDirectory.empty(), "defaultDirectory");
    require(dependencies.quitPollInterval.count() > 0, "quitPollInterval");
    dependencies.deployment.validate();
    return dependencies;
}

VMController::VMController(const std::optional<fs::path>& storageDirectory,
                           Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , parts_(checked(std::move(dependencies)))
    , workspace_(parts_.preferences, parts_.defaultDirectory)
    , status_(QStringLiteral("尚未启动"))
{
    workspaceWriter_.setMaxThreadCount(1);
    templates_ = std::make_unique<TemplateFlow>(
        static_cast<TemplateFlow::Target&>(*this),
        TemplateFlow::Parts{parts_.dialogs, parts_.deployment,
                            [&preferences = parts_.preferences] {
                                return preferences.string(platform::Preferences::updateChannelKey)
                                    .value_or(std::string());
                            },
                            parts_.systemProxy, parts_.templateImport});
    runner_ = std::make_unique<VMRunner>(
        parts_.makeMachine,
        VMRunner::Events{[this](platform::MachineState state) { update(state); },
                         [this] { guestDidStop(); },
                         [this](const std::exception_ptr& error) { didStopWithError(error); },
                         [this](const std::exception_ptr& error) {
                             setBusy(false);
                             if (error) {
                                 closeGuestListener();
                                 setActive(false);
                                 fail(error);
                             }
                         },
                         [this](const std::exception_ptr& error) {
                             setBusy(false);
                             if (error)
                                 fail(error);
                         },
                         [this](const QString& message) { record(message); }},
        parts_.quitPollInterval);

    const WorkspaceStore::Choice choice = workspace_.choose(storageDirectory);
    directory_ = choice.directory;
    try {
        const auto loaded = WorkspaceStore::load(choice);
        setSettings(loaded ? *loaded
                           : VMSettings::recommended(parts_.host.logicalProcessors(),
                                                     parts_.host.physicalMemory(), 40));
    } catch (...) {
        fail(std::current_exception());
    }
    sweepLeftovers(directory_);
    // Where template work was under way when the application last ended.
    if (const std::vector<fs::path> places = workspace_.workFolders(); !places.empty()) {
        inBackground(
            this,
            [places] {
                for (const fs::path& place : places)
                    LeftoverSweep::sweepBeside(place);
            },
            [places](VMController& self, const Outcome<void>&) {
                for (const fs::path& place : places)
                    self.workspace_.forgetWorkFolder(place);
            },
            &workspaceWriter_);
    }
}

VMController::~VMController()
{
    // The VM goes first so that none of its callbacks finds the rest half gone.
    runner_.reset();
    workspaceWriter_.waitForDone();
}

void VMController::sweepLeftovers(const fs::path& directory)
{
    inBackground(
        this, [directory] { LeftoverSweep::sweepWorkspace(directory); },
        [](VMController&, const Outcome<void>&) {}, &workspaceWriter_);
}

namespace {

fs::path folderOf(const fs::path& destination)
{
    std::error_code ignored;
    return WorkspaceStore::standardized(fs::absolute(destination, ignored)).parent_path();
}

} // namespace

void VMController::templateWorkBegins(const fs::path& destination)
{
    workspace_.rememberWorkFolder(folderOf(destination));
}

void VMController::templateWorkEnds(const fs::path& destination)
{
    workspace_.forgetWorkFolder(folderOf(destination));
}

bool VMController::diskExists() const
{
    return WorkspaceStore::diskExists(directory_);
}

void VMController::record(const QString& message)
{
    const QString line = log_.append(message);
    Q_EMIT logAppended(line);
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

void VMController::setImportProgress(std::optional<double> progress)
{
    if (importProgress_ == progress)
        return;
    importProgress_ = progress;
    Q_EMIT importProgressChanged();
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
