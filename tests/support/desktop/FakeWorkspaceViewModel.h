#pragma once

#include "desktop/controller/EventLog.h"
#include "desktop/controller/WorkspaceViewModel.h"

#include <string>
#include <vector>

namespace halcyon::test {

// A view-model whose state the test sets directly, to show the window in states a real
// controller reaches only through long operations (a download half-way, a stop under way).
// Its commands record their names and change nothing, save those that set a value (settings,
// installer); a command the state forbids is dropped as the real controller drops it.
class FakeWorkspaceViewModel final : public WorkspaceViewModel {
    Q_OBJECT

public:
    explicit FakeWorkspaceViewModel(std::filesystem::path directory);

    const VMSettings& settings() const override { return settings_; }
    platform::Machine* machine() const override { return machine_; }
    const WorkspaceState& state() const override { return state_; }
    const QString& status() const override { return status_; }
    const std::optional<QString>& error() const override { return error_; }
    bool busy() const override { return state_.busy; }
    bool active() const override { return state_.active; }
    const std::optional<std::filesystem::path>& installer() const override { return installer_; }
    const QString& log() const override { return log_.text(); }
    std::optional<double> downloadProgress() const override { return state_.downloadProgress; }
    std::optional<double> importProgress() const override { return state_.importProgress; }
    const std::filesystem::path& directory() const override { return directory_; }
    bool diskExists() const override { return diskExists_; }

    void start() override;
    void shutdown() override;
    void forceStop() override;
    void chooseInstaller() override;
    void setInstaller(std::optional<std::filesystem::path> installer) override;
    void chooseSharedFolder() override;
    void downloadTemplate() override;
    void importTemplate() override;
    void cancelDownload() override;
    void cancelImport() override;
    void openWorkspace() override;
    void setSettings(const VMSettings& settings) override;
    // Logs message on the next turn of the event loop, as a write on a worker would.
    void saveSettings(const std::optional<QString>& message) override;

    // What the test does to it; each sends its signal when the value changes.
    void setMachine(platform::Machine* machine);
    void setStatus(const QString& status);
    void setError(std::optional<QString> error);
    void setBusy(bool busy);
    void setActive(bool active);
    void setDownloadProgress(std::optional<double> progress);
    void setImportProgress(std::optional<double> progress);
    void setDirectory(std::filesystem::path directory);
    // Has no signal, as with the real controller: the window sees it when busy next changes.
    void setDiskExists(bool exists) { diskExists_ = exists; }
    void record(const QString& message);

    // The commands it acted on, by name, in order.
    std::vector<std::string> commands;

private:
    // Records command when allowed, as the real controller acts only then.
    void accept(const char* command, bool allowed);

    VMSettings settings_{2, 4, 40};
    platform::Machine* machine_ = nullptr;
    WorkspaceState state_;
    // The state's texts as the getters hand them out.
    QString status_ = QString::fromStdString(state_.status);
    std::optional<QString> error_;
    std::optional<std::filesystem::path> installer_;
    EventLog log_;
    std::filesystem::path directory_;
    bool diskExists_ = false;
};

} // namespace halcyon::test
