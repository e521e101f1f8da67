/*
 * Serves the window a state made up by the test. Commands check that state through accept() and
 * leave only their name in the list, so a test reads there what the window asked for. Setters
 * store a value and then send its signal, which is skipped when nothing changed. Log lines go
 * through record(), at once or, from saveSettings(), by way of the event loop.
 */
#include "support/desktop/FakeWorkspaceViewModel.h"

namespace halcyon::test {

FakeWorkspaceViewModel::FakeWorkspaceViewModel(std::filesystem::path directory)
    : directory_(std::move(directory))
{}

// A command that is not allowed leaves no trace and raises no error; a test sees it only as a
// missing name.
void FakeWorkspaceViewModel::accept(const char* command, bool allowed)
{
    if (allowed)
        commands.emplace_back(command);
}

void FakeWorkspaceViewModel::start()
{
    accept("start", state_.idle());
}

void FakeWorkspaceViewModel::shutdown()
{
    accept("shutdown", machine_ != nullptr && state_.active);
}

void FakeWorkspaceViewModel::forceStop()
{
    // Stricter than shutdown(): with a machine set and both active and busy true, shutdown is
    // recorded and forceStop is dropped.
    accept("forceStop", machine_ != nullptr && state_.active && !state_.busy);
}

void FakeWorkspaceViewModel::chooseInstaller()
{
    // Accepted in every state, unlike the other choosers, which need an idle one.
    accept("chooseInstaller", true);
}

void FakeWorkspaceViewModel::chooseSharedFolder()
{
    accept("chooseSharedFolder", state_.idle());
}

void FakeWorkspaceViewModel::downloadTemplate()
{
    accept("downloadTemplate", state_.idle());
}

void FakeWorkspaceViewModel::importTemplate()
{
    accept("importTemplate", state_.idle());
}

void FakeWorkspaceViewModel::cancelDownload()
{
    // Having a value is what counts, so a progress of 0.0 is already a download that can be
    // cancelled.
    accept("cancelDownload", state_.downloadProgress.has_value());
}

void FakeWorkspaceViewModel::cancelImport()
{
    accept("cancelImport", state_.importProgress.has_value());
}

void FakeWorkspaceViewModel::openWorkspace()
{
    accept("openWorkspace", state_.idle());
}

void FakeWorkspaceViewModel::saveSettings(const std::optional<QString>& message)
{
    commands.emplace_back("saveSettings");
    // The text is copied into the lambda because the caller's string may be gone when it runs.
    // With this object as the context, Qt drops the call if the model is destroyed first.
    if (message)
        QMetaObject::invokeMethod(
            this, [this, line = *message] { record(line); }, Qt::QueuedConnection);
}

void FakeWorkspaceViewModel::record(const QString& message)
{
    // The log holds the line before either signal goes out, so a slot that reads log() finds it
    // there.
    const QString line = log_.append(message);
    Q_EMIT logAppended(line);
    Q_EMIT logChanged();
}

namespace {

// Sets field to value and sends changed when they differ.
template <typename T, typename Signal>
void change(FakeWorkspaceViewModel& model, T& field, T value, Signal changed)
{
    if (field == value)
        return;
    // Stored before the signal, since slots read the new value back through the getters.
    field = std::move(value);
    Q_EMIT(model.*changed)();
}

} // namespace

void FakeWorkspaceViewModel::setSettings(const VMSettings& settings)
{
    change(*this, settings_, settings, &FakeWorkspaceViewModel::settingsChanged);
}

void FakeWorkspaceViewModel::setInstaller(std::optional<std::filesystem::path> installer)
{
    // Sets the value as a command from the window would, but adds no name to commands.
    change(*this, installer_, std::move(installer), &FakeWorkspaceViewModel::installerChanged);
}

void FakeWorkspaceViewModel::setMachine(platform::Machine* machine)
{
    change(*this, machine_, machine, &FakeWorkspaceViewModel::machineChanged);
}

void FakeWorkspaceViewModel::setStatus(const QString& status)
{
    if (status_ == status)
        return;
    // The status is kept twice, as a QString for the getter and as a std::string in the state.
    // Both copies are set before the signal so that a slot cannot see them disagree; this is why
    // change() is not used here.
    status_ = status;
    state_.status = status.toStdString();
    Q_EMIT statusChanged();
}

void FakeWorkspaceViewModel::setError(std::optional<QString> error)
{
    if (error_ == error)
        return;
    error_ = std::move(error);
    // An empty error clears the state's copy too, and the signal still goes out when there was one
    // before.
    state_.error = error_ ? std::optional(error_->toStdString()) : std::nullopt;
    Q_EMIT errorChanged();
}

void FakeWorkspaceViewModel::setBusy(bool busy)
{
    change(*this, state_.busy, busy, &FakeWorkspaceViewModel::busyChanged);
}

void FakeWorkspaceViewModel::setActive(bool active)
{
    change(*this, state_.active, active, &FakeWorkspaceViewModel::activeChanged);
}

void FakeWorkspaceViewModel::setDownloadProgress(std::optional<double> progress)
{
    // Going from no value to 0.0 is a change and sends the signal; setting 0.5 twice sends it
    // once.
    change(*this, state_.downloadProgress, progress,
           &FakeWorkspaceViewModel::downloadProgressChanged);
}

void FakeWorkspaceViewModel::setImportProgress(std::optional<double> progress)
{
    change(*this, state_.importProgress, progress, &FakeWorkspaceViewModel::importProgressChanged);
}

void FakeWorkspaceViewModel::setDirectory(std::filesystem::path directory)
{
    change(*this, directory_, std::move(directory), &FakeWorkspaceViewModel::directoryChanged);
}

} // namespace halcyon::test
