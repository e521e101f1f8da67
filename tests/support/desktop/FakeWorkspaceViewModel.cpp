#include "support/desktop/FakeWorkspaceViewModel.h"

namespace halcyon::test {

FakeWorkspaceViewModel::FakeWorkspaceViewModel(std::filesystem::path directory)
    : directory_(std::move(directory))
{}

void FakeWorkspaceViewModel::accept(const char* command, bool allowed)
{
    if (allowed)
        commands.emplace_back(command);
}

void FakeWorkspaceViewModel::start()
{
    accept("start", idle());
}

void FakeWorkspaceViewModel::shutdown()
{
    accept("shutdown", machine_ != nullptr && active_);
}

void FakeWorkspaceViewModel::forceStop()
{
    accept("forceStop", machine_ != nullptr && active_ && !busy_);
}

void FakeWorkspaceViewModel::chooseInstaller()
{
    accept("chooseInstaller", true);
}

void FakeWorkspaceViewModel::chooseSharedFolder()
{
    accept("chooseSharedFolder", idle());
}

void FakeWorkspaceViewModel::downloadTemplate()
{
    accept("downloadTemplate", idle());
}

void FakeWorkspaceViewModel::importTemplate()
{
    accept("importTemplate", idle());
}

void FakeWorkspaceViewModel::cancelDownload()
{
    accept("cancelDownload", downloadProgress_.has_value());
}

void FakeWorkspaceViewModel::cancelImport()
{
    accept("cancelImport", importProgress_.has_value());
}

void FakeWorkspaceViewModel::openWorkspace()
{
    accept("openWorkspace", idle());
}

void FakeWorkspaceViewModel::saveSettings(const std::optional<QString>& message)
{
    commands.emplace_back("saveSettings");
    if (message)
        QMetaObject::invokeMethod(
            this, [this, line = *message] { record(line); }, Qt::QueuedConnection);
}

void FakeWorkspaceViewModel::record(const QString& message)
{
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
    change(*this, installer_, std::move(installer), &FakeWorkspaceViewModel::installerChanged);
}

void FakeWorkspaceViewModel::setMachine(platform::Machine* machine)
{
    change(*this, machine_, machine, &FakeWorkspaceViewModel::machineChanged);
}

void FakeWorkspaceViewModel::setStatus(const QString& status)
{
    change(*this, status_, status, &FakeWorkspaceViewModel::statusChanged);
}

void FakeWorkspaceViewModel::setError(std::optional<QString> error)
{
    change(*this, error_, std::move(error), &FakeWorkspaceViewModel::errorChanged);
}

void FakeWorkspaceViewModel::setBusy(bool busy)
{
    change(*this, busy_, busy, &FakeWorkspaceViewModel::busyChanged);
}

void FakeWorkspaceViewModel::setActive(bool active)
{
    change(*this, active_, active, &FakeWorkspaceViewModel::activeChanged);
}

void FakeWorkspaceViewModel::setDownloadProgress(std::optional<double> progress)
{
    change(*this, downloadProgress_, progress, &FakeWorkspaceViewModel::downloadProgressChanged);
}

void FakeWorkspaceViewModel::setImportProgress(std::optional<double> progress)
{
    change(*this, importProgress_, progress, &FakeWorkspaceViewModel::importProgressChanged);
}

void FakeWorkspaceViewModel::setDirectory(std::filesystem::path directory)
{
    change(*this, directory_, std::move(directory), &FakeWorkspaceViewModel::directoryChanged);
}

} // namespace halcyon::test
