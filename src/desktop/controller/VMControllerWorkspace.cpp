// Opening another existing workspace directory.
#include "core/common/Errors.h"
#include "core/common/FileSystem.h"
#include "desktop/controller/Dialogs.h"
#include "desktop/controller/VMController.h"
#include "platform/HostInfo.h"
#include "platform/Preferences.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace halcyon {
namespace fs = std::filesystem;

namespace {

// The same folder, written differently: "a/./b/" and "a/b" are one workspace.
fs::path standardized(const fs::path& path)
{
    fs::path normal = path.lexically_normal();
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path())
        normal = normal.parent_path();
    return normal;
}

void requireReadableDisk(const fs::path& folder)
{
    const fs::path disk = folder / VMController::diskFileName;
    struct stat info {};
    if (::stat(disk.c_str(), &info) != 0)
        throw fs::filesystem_error("stat", disk, std::error_code(errno, std::generic_category()));
    if (!S_ISREG(info.st_mode) || ::access(disk.c_str(), R_OK) != 0)
        throw SettingsError("目录中没有可读的 disk.raw。请先运行模板导入程序。");
}

} // namespace

void VMController::openWorkspace()
{
    if (busy() || active())
        return;
    const auto chosen = dialogs().open({.title = QStringLiteral("打开已导入的工作空间目录"),
                                        .message = {},
                                        .prompt = {},
                                        .files = false,
                                        .folders = true,
                                        .canCreateFolders = false});
    if (!chosen || chosen->empty())
        return;

    VMSettings chosenSettings;
    std::unique_ptr<WorkspaceLock> lock;
    try {
        requireReadableDisk(*chosen);
        chosenSettings = VMSettings::fromJson(readFile(*chosen / settingsFileName));
        chosenSettings.validate(host().logicalProcessors(), host().physicalMemory());
        if (!(workspaceLock_ && standardized(*chosen) == standardized(directory())))
            lock = std::make_unique<WorkspaceLock>(*chosen);
    } catch (...) {
        fail(std::current_exception());
        return;
    }

    dropMachine();
    if (lock)
        workspaceLock_ = std::move(lock);
    setDirectory(*chosen);
    setSettings(chosenSettings);
    setInstaller(std::nullopt);
    preferences().setString(platform::Preferences::workspaceDirectoryKey, chosen->string());
    setError(std::nullopt);
    setStatus(QStringLiteral("已打开预装工作空间"));
    record(QStringLiteral("打开工作空间：") +
           QString::fromStdString(standardized(*chosen).filename().string()));
}

} // namespace halcyon
