/*
 * Moves the workspace state on by events. apply() queues an event, applyPending() asks
 * transition() for the next state and its effects, publish() stores that state and signals what
 * changed, and carryOut() then performs the effects. Reports of the machine session and failures
 * take the same way, so they wait for a transition under way. The constructor checks its
 * dependencies before it builds the sessions from them.
 */
#include "desktop/controller/VMController.h"

#include "core/common/ErrorDescription.h"
#include "desktop/controller/Dialogs.h"
#include "platform/Preferences.h"

#include <stdexcept>

namespace halcyon {
namespace fs = std::filesystem;
using namespace WorkspaceEvents;

namespace {

// Start and force stop report success as a null pointer, which becomes nullopt in their event; a
// failure becomes its text.
std::optional<std::string> failureOf(const std::exception_ptr& error)
{
    if (!error)
        return std::nullopt;
    return describeError(error);
}

} // namespace

// Runs inside the initialiser list, so a missing part throws before any session is built instead
// of at its first use, perhaps in the middle of a start.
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

// Members initialise in the header's order, whatever this list says: parts_ and state_ must stay
// declared ahead of what is built from them.
VMController::VMController(const std::optional<fs::path>& storageDirectory,
                           Dependencies dependencies, QObject* parent)
    : WorkspaceViewModel(parent)
    , parts_(checked(std::move(dependencies)))
    , status_(QString::fromStdString(state_.status))
    , workspace_({parts_.preferences, parts_.host, parts_.defaultDirectory})
    , templates_(std::make_unique<TemplateFlow>(
          static_cast<TemplateFlow::Target&>(*this),
          TemplateFlow::Parts{parts_.dialogs, parts_.preferences, parts_.deployment,
                              [&preferences = parts_.preferences] {
                                  return preferences.string(platform::Preferences::updateChannelKey)
                                      .value_or(std::string());
                              },
                              parts_.systemProxy, parts_.templateImport}))
    , machines_({parts_.makeMachine, parts_.makePathMonitor, parts_.makeGuestListener},
                machineEvents())
{
    // begin() hands its failure back, so the controller is still built and keeps the error. No
    // window can be connected yet: it has to read error() rather than wait for the signal.
    if (const std::exception_ptr failure = workspace_.begin(storageDirectory))
        fail(failure);
}

VMController::~VMController()
{
    // A stop_source does not request a stop when destroyed, so without this the worker could go on
    // waiting for up to lastRunWait.
    lastRunWait_.request_stop();
}

VMRunner::Events VMController::machineEvents()
{
    return {[this](platform::MachineState state) { apply(MachineReported{state}); },
            [this] { apply(GuestStopped{}); },
            [this](const std::exception_ptr& error) {
                apply(MachineStoppedWithError{describeError(error)});
            },
            [this](const std::exception_ptr& error) { apply(StartFinished{failureOf(error)}); },
            [this](const std::exception_ptr& error) { apply(ForceStopFinished{failureOf(error)}); },
            [this](const QString& message) { record(message); }};
}

bool VMController::diskExists() const
{
    return WorkspaceStore::diskExists(workspace_.directory());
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

// A nested call returns before its event is applied: if a slot of busyChanged calls apply(), that
// event waits until the outer transition's effects are done, so the caller must not expect state_
// to have changed.
void VMController::apply(const WorkspaceEvent& event)
{
    pending_.push_back(event);
    if (applying_)
        return; // the transition under way takes it up once its effects are carried out
    applying_ = true;
    try {
        applyPending();
    } catch (...) {
        // With applying_ left set, later events would queue up and never be applied. The events
        // still waiting are dropped, while a state already published stays.
        applying_ = false;
        pending_.clear();
        throw;
    }
    applying_ = false;
}

void VMController::applyPending()
{
    while (!pending_.empty()) {
        const WorkspaceEvent event = std::move(pending_.front());
        pending_.pop_front();
        WorkspaceTransition next = transition(state_, event);
        // Published first, so the effects act on the new state; only next.state is moved out, and
        // next.effects stays whole for the loop.
        publish(std::move(next.state));
        for (const WorkspaceEffect& effect : next.effects)
            carryOut(effect);
    }
}

void VMController::carryOut(const WorkspaceEffect& effect)
{
    switch (effect.kind) {
    case WorkspaceEffect::Kind::log:
        record(QString::fromStdString(effect.text));
        break;
    case WorkspaceEffect::Kind::closeGuestListener:
        machines_.closeGuestListener();
        break;
    case WorkspaceEffect::Kind::beginStart:
        beginStart();
        break;
    case WorkspaceEffect::Kind::startMachine:
        machines_.start();
        break;
    case WorkspaceEffect::Kind::forceStopMachine:
        machines_.forceStop();
        break;
    }
}

void VMController::publish(WorkspaceState next)
{
    // state_ is complete before the first signal, but status_ and error_ are refreshed just ahead
    // of their own: a slot of statusChanged still reads the old error() text.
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
    if (workspace_.setSettings(settings))
        Q_EMIT settingsChanged();
}

void VMController::setInstaller(std::optional<fs::path> installer)
{
    if (installer_ == installer)
        return;
    installer_ = std::move(installer);
    Q_EMIT installerChanged();
}

} // namespace halcyon
