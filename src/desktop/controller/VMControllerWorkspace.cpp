// The workspace: opening another one, adopting a new one, the installer, the shared folder and
// the settings file.
#include "desktop/controller/Dialogs.h"
#include "desktop/controller/VMController.h"

namespace halcyon {
namespace fs = std::filesystem;
using namespace WorkspaceEvents;

// The switch is asynchronous, so the old directory and settings are captured now: when the
// callback runs after a success the session already holds the new ones, and workspaceSwitched()
// needs both sides to decide which signals to emit. On failure the callback only reports, and the
// controller keeps its VM and its chosen installer.
void VMController::openWorkspace()
{
    if (!idle())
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
    workspace_.open(*chosen, [this, chosen = *chosen, before = directory(),
                              settingsBefore = settings()](const std::exception_ptr& failure) {
        if (failure) {
            fail(failure);
            return;
        }
        workspaceSwitched(
            before, settingsBefore,
            WorkspaceOpened{WorkspaceStore::standardized(chosen).filename().string()});
    });
}

// Success updates the controller through workspaceSwitched() before settled runs, so the caller's
// continuation meets the new workspace. A failure is not reported here: it goes to settled, and
// the caller has to deal with it.
void VMController::adoptImported(const fs::path& directory,
                                 std::function<void(const std::exception_ptr&)> settled)
{
    // The parameter directory hides the method of the same name, hence this->directory() for the
    // path in use before the switch.
    workspace_.adopt(directory,
                     [this, directory, before = this->directory(), settingsBefore = settings(),
                      settled = std::move(settled)](const std::exception_ptr& failure) {
                         if (!failure)
                             workspaceSwitched(before, settingsBefore,
                                               TemplateAdopted{directory.filename().string()});
                         settled(failure);
                     });
}

// Runs after the session has committed, so directory() and settings() are already the new values.
// Reopening the current workspace with equal settings emits neither signal, yet still drops the
// VM, clears the installer and applies the event.
void VMController::workspaceSwitched(const fs::path& before, const VMSettings& settingsBefore,
                                     const WorkspaceEvent& event)
{
    dropMachine();
    if (directory() != before)
        Q_EMIT directoryChanged();
    if (settings() != settingsBefore)
        Q_EMIT settingsChanged();
    setInstaller(std::nullopt);
    apply(event);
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
    // The filter for all files lets anything through the dialog, so the extension is tested here,
    // in any case: "a.ISO" passes, "a.iso.part" has the extension ".part" and is refused. A
    // refusal leaves the earlier installer in place.
    if (QString::fromStdString(chosen->extension().string()).toLower() != QStringLiteral(".iso")) {
        apply(ChoiceRefused{"请选择 ISO 安装镜像。"});
        return;
    }
    setInstaller(*chosen);
}

void VMController::chooseSharedFolder()
{
    if (!idle())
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
    // Starting from a copy keeps the other settings. setSettings() must come before
    // saveSettings(), which takes no settings and has the session write the ones it holds at that
    // moment.
    VMSettings changed = settings();
    changed.sharedFolder = chosen->string();
    setSettings(changed);
    saveSettings(QStringLiteral("已设置共享文件夹：") + QString::fromStdString(chosen->string()));
}

// Returns before the write is done. The message is recorded only once the write has succeeded, and
// without one a success stays silent. The QPointer covers a controller destroyed before the result
// arrives.
void VMController::saveSettings(const std::optional<QString>& message)
{
    workspace_.saveSettings(
        [self = QPointer<VMController>(this), message](const std::exception_ptr& failure) {
            if (!self)
                return;
            if (failure)
                self->fail(failure);
            else if (message)
                self->record(*message);
        });
}

} // namespace halcyon
