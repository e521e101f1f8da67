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
using namespace WorkspaceEvents;

namespace {

std::optional<std::string> failureOf(const std::exception_ptr& error)
{
    if (!error)
        return std::nullopt;
    return describeError(error);
}

} // namespace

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
    require(bool(dependencies.waitForLastRun), "waitForLastRun");
    require(!dependencies.defaultDirectory.empty(), "defaultDirectory");
    dependencies.deployment.validate();
    return dependencies;
}

VMController::VMController(const std::optional<fs::path>& storageDirectory,
                           Dependencies dependencies, QObject* parent)
    : WorkspaceViewModel(parent)
    , parts_(checked(std::move(dependencies)))
    , workspace_(parts_.preferences, parts_.defaultDirectory)
    , status_(QString::fromStdString(state_.status))
{
    workspaceWriter_.setMaxThreadCount(1);
    templates_ = std::make_unique<TemplateFlow>(
        static_cast<TemplateFlow::Target&>(*this),
        TemplateFlow::Parts{parts_.dialogs, parts_.preferences, parts_.deployment,
                            [&preferences = parts_.preferences] {
                                return preferences.string(platform::Preferences::updateChannelKey)
                                    .value_or(std::string());
                            },
                            parts_.systemProxy, parts_.templateImport});
    runner_ = std::make_unique<VMRunner>(
        parts_.makeMachine,
        VMRunner::Events{
            [this](platform::MachineState state) { update(state); }, [this] { guestDidStop(); },
            [this](const std::exception_ptr& error) { didStopWithError(error); },
            [this](const std::exception_ptr& error) { apply(StartFinished{failureOf(error)}); },
            [this](const std::exception_ptr& error) { apply(ForceStopFinished{failureOf(error)}); },
            [this](const QString& message) { record(message); }});

    const WorkspaceStore::Choice choice = workspace_.choose(storageDirectory);
    directory_ = choice.directory;
    try {
        const auto loaded = WorkspaceStore::load(choice);
        setSettings(loaded ? *loaded
                           : VMSettings::recommended(parts_.host.logicalProcessors(),
                                                     parts_.host.physicalMemory(),
                                                     VMSettings::defaultDiskGiB));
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
    lastRunWait_.request_stop();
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
    apply(Failed{describeError(failure)});
}

void VMController::apply(const WorkspaceEvent& event)
{
    WorkspaceTransition next = transition(state_, event);
    publish(std::move(next.state));
    for (const WorkspaceEffect& effect : next.effects)
        carryOut(effect);
}

void VMController::carryOut(const WorkspaceEffect& effect)
{
    switch (effect.kind) {
    case WorkspaceEffect::Kind::log:
        record(QString::fromStdString(effect.text));
        break;
    case WorkspaceEffect::Kind::closeGuestListener:
        closeGuestListener();
        break;
    case WorkspaceEffect::Kind::beginStart:
        beginStart();
        break;
    case WorkspaceEffect::Kind::startMachine:
        runner_->start();
        break;
    case WorkspaceEffect::Kind::forceStopMachine:
        runner_->forceStop();
        break;
    }
}

void VMController::publish(WorkspaceState next)
{
    const WorkspaceState old = std::exchange(state_, std::move(next));
    if (old.status != state_.status) {
        status_ = QString::fromStdString(state_.status);
        Q_EMIT statusChanged();
    }
    if (old.error != state_.error) {
        error_ = state_.error ? std::optional(QString::fromStdString(*state_.error)) : std::nullopt;
        Q_EMIT errorChanged();
    }
    if (old.busy != state_.busy)
        Q_EMIT busyChanged();
    if (old.active != state_.active)
        Q_EMIT activeChanged();
    if (old.downloadProgress != state_.downloadProgress)
        Q_EMIT downloadProgressChanged();
    if (old.importProgress != state_.importProgress)
        Q_EMIT importProgressChanged();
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

void VMController::setDirectory(fs::path directory)
{
    if (directory_ == directory)
        return;
    directory_ = std::move(directory);
    Q_EMIT directoryChanged();
}

} // namespace halcyon
