#include "desktop/controller/ConfigurationJob.h"

#include "core/common/Errors.h"
#include "core/common/FileSystem.h"
#include "core/workspace/WorkspaceFolder.h"
#include "desktop/controller/ConfigurationBuilder.h"
#include "desktop/controller/WorkspaceFiles.h"

namespace halcyon {
namespace fs = std::filesystem;
using namespace platform;

PreparedConfiguration prepareConfiguration(const ConfigurationRequest& request,
                                           std::vector<std::string>& notes)
{
    if (request.virtualizationMissing) {
        const std::vector<std::string> missing = request.virtualizationMissing();
        if (!missing.empty()) {
            notes.insert(notes.end(), missing.begin(), missing.end());
            throw SettingsError("此电脑不支持虚拟化。");
        }
    }
    const VMSettings& settings = request.settings;
    settings.validate(request.hostProcessors, request.hostMemory);
    if (request.installer)
        WorkspaceFiles::checkInstaller(*request.installer);
    const fs::path& directory = request.directory;
    checkWorkspaceFolder(directory);
    if (!entryExists(directory / WorkspaceFiles::diskFileName)) {
        if (!request.installer)
            throw SettingsError("首次使用请先选择 ARM64 Linux 安装 ISO。");
        WorkspaceFiles::createDisk(directory, settings.diskGiB, request.freeSpace);
    }
    WorkspaceFiles::checkDisk(directory);

    // In this order, so a failure leaves the same files behind as it always has.
    MachineIdentifier identifier = WorkspaceFiles::loadOrCreateMachineIdentifier(directory);
    EFIVariableStore store =
        WorkspaceFiles::loadOrCreateVariableStore(directory, request.firmwareVariables);
    DiskImageStorageDeviceAttachment disk(directory / WorkspaceFiles::diskFileName, false);
    std::optional<DiskImageStorageDeviceAttachment> installer;
    if (request.installer)
        installer.emplace(*request.installer, true);
    const MACAddress address = WorkspaceFiles::loadOrCreateMACAddress(directory);

    PreparedConfiguration prepared;
    bool sharedFolderPresent = false;
    if (const auto& folder = settings.sharedFolder) {
        std::error_code ignored;
        sharedFolderPresent = fs::is_directory(*folder, ignored);
        if (!sharedFolderPresent)
            notes.push_back("共享文件夹不存在，本次不共享：" + *folder);
    }
    prepared.configuration = buildConfiguration(
        settings, {identifier, store, disk, installer, address, sharedFolderPresent});

    prepared.fromInstaller = request.installer.has_value();
    prepared.configuration.validate(
        {request.hostProcessors, request.hostMemory, request.firmwareCode});
    writeFileAtomically(directory / WorkspaceFolder::settingsFileName, settings.toJson());
    return prepared;
}

} // namespace halcyon
