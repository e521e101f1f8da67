// The workspace: opening another one, adopting a new one, the installer, the shared folder and
// the settings file.
#include "desktop/async/MainThread.h"
#include "desktop/controller/Dialogs.h"
#include "desktop/controller/VMController.h"

namespace halcyon {
namespace fs = std::filesystem;
using namespace WorkspaceEvents;

void VMController::openWorkspace()
{
    if (!state_.idle())
        return;
    const auto chosen = parts_.dialogs.open({.title = QStringLiteral("打开已导入的工作空间目录"),
                                             .message = {},
                                             .prompt = {},
                                             .files = false,
                                             .folders = true,
                                             .canCreateFolders = false,
                                             .nameFilters = {}});
    if (!chosen || chosen->empty())
        return;

    WorkspaceStore::Opened opened;
    try {
        opened = workspace_.inspect(*chosen, directory_, parts_.host);
    } catch (...) {
        fail(std::current_exception());
        return;
    }

    dropMachine();
    const VMSettings chosenSettings = opened.settings;
    workspace_.open(*chosen, std::move(opened));
    setDirectory(*chosen);
    setSettings(chosenSettings);
    setInstaller(std::nullopt);
    apply(WorkspaceOpened{WorkspaceStore::standardized(*chosen).filename().string()});
    sweepLeftovers(*chosen);
}

void VMController::adoptImported(const fs::path& directory)
{
    dropMachine();
    workspace_.releaseLock();
    setDirectory(directory);
    setSettings(workspace_.adopt(directory, parts_.host));
    setInstaller(std::nullopt);
    apply(TemplateAdopted{directory.filename().string()});
    sweepLeftovers(directory);
}

void VMController::chooseInstaller()
{
    const auto chosen =
        parts_.dialogs.open({.title = QStringLiteral("选择 ARM64 / aarch64 Linux 安装 ISO"),
                             .message = {},
                             .prompt = {},
                             .files = true,
                             .folders = false,
                             .canCreateFolders = false,
                             // The usual choice in one click; any file can still be chosen.
                             .nameFilters = {QStringLiteral("ISO 镜像 (*.iso *.ISO)"),
                                             QStringLiteral("所有文件 (*)")}});
    if (!chosen)
        return;
    if (QString::fromStdString(chosen->extension().string()).toLower() != QStringLiteral(".iso")) {
        apply(ChoiceRefused{"请选择 ISO 安装镜像。"});
        return;
    }
    setInstaller(*chosen);
}

void VMController::chooseSharedFolder()
{
    if (!state_.idle())
        return;
    const auto chosen = parts_.dialogs.open(
        {.title = QStringLiteral("选择要与虚拟机共享的文件夹"),
         .message =
             QStringLiteral("虚拟机里在主目录的「Mac共享」打开。文件直接传给虚拟机，不经过网络。"),
         .prompt = QStringLiteral("共享"),
         .files = false,
         .folders = true,
         .canCreateFolders = true,
         .nameFilters = {}});
    if (!chosen)
        return;
    if (chosen->string() == "/") {
        apply(ChoiceRefused{"不能共享整个磁盘，请选一个文件夹。"});
        return;
    }
    VMSettings changed = settings();
    changed.sharedFolder = chosen->string();
    setSettings(changed);
    saveSettings(QStringLiteral("已设置共享文件夹：") + QString::fromStdString(chosen->string()));
}

void VMController::saveSettings(const std::optional<QString>& message)
{
    // The write (with its fsync) runs on the workspace's one writer, in the order of the calls.
    inBackground(
        this,
        [directory = directory_, settings = settings_] {
            WorkspaceStore::saveSettings(directory, settings);
        },
        [message](VMController& self, const Outcome<void>& outcome) {
            if (outcome.error)
                self.fail(outcome.error);
            else if (message)
                self.record(*message);
        },
        &workspaceWriter_);
}

} // namespace halcyon
