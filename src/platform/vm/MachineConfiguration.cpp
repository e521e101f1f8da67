#include "platform/vm/MachineConfiguration.h"

#include "core/common/FileSystem.h"
#include "platform/vm/VirtualMachineError.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halcyon::platform {
namespace fs = std::filesystem;
namespace {

bool isDirectory(const fs::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

[[noreturn]] void invalid(const std::string& problem)
{
    throw VirtualMachineError("虚拟机配置无效：" + problem);
}

} // namespace

DiskImageStorageDeviceAttachment::DiskImageStorageDeviceAttachment(fs::path url, bool readOnly)
    : url_(std::move(url))
    , readOnly_(readOnly)
{
    const UniqueFd fd(::open(url_.c_str(), (readOnly_ ? O_RDONLY : O_RDWR) | O_CLOEXEC));
    if (!fd)
        throwFileError("open", url_, errno);
}

void MachineConfiguration::validate(const MachineLimits& limits) const
{
    if (cpuCount < minimumCPUCount || cpuCount > limits.maximumCPUCount)
        invalid("处理器数量超出允许范围。");
    // Whole MiB only, because the command line passes memorySize >> 20: 128 MiB plus 512 KiB would
    // silently become 128M.
    if (memorySize < minimumMemorySize || memorySize > limits.maximumMemorySize ||
        memorySize % (1ULL << 20) != 0)
        invalid("内存大小超出允许范围。");
    if (!platform)
        invalid("缺少平台配置。");
    if (!bootLoader)
        invalid("缺少引导程序。");
    if (!isRegularFile(limits.firmware))
        invalid("找不到 UEFI 固件：" + limits.firmware.string());
    if (!bootLoader->variableStore || !isRegularFile(bootLoader->variableStore->url()))
        invalid("找不到 EFI 变量存储。");
    if (storageDevices.empty())
        invalid("没有可启动的磁盘。");
    for (const auto& device : storageDevices) {
        if (!isRegularFile(device.attachment.url()))
            invalid("找不到磁盘映像：" + device.attachment.url().string());
    }
    for (const auto& device : graphicsDevices) {
        for (const auto& scanout : device.scanouts) {
            if (scanout.widthInPixels <= 0 || scanout.heightInPixels <= 0)
                invalid("显示分辨率无效。");
        }
    }
    for (const auto& device : directorySharingDevices) {
        // A 9p mount tag is at most 31 bytes and names one share.
        if (device.tag.empty() || device.tag.size() > 31 ||
            device.tag.find_first_of(",= \n") != std::string::npos)
            invalid("共享标签无效。");
        if (!isDirectory(device.share.directory.url))
            invalid("找不到共享目录：" + device.share.directory.url.string());
    }
    for (const auto& device : audioDevices) {
        // At most two streams, as the command line knows just an output codec and a duplex one.
        if (device.streams.empty() || device.streams.size() > 2)
            invalid("声音设备配置无效。");
    }
    if (socketDevices.size() > 1 || entropyDevices.size() > 1 || memoryBalloonDevices.size() > 1)
        invalid("设备数量超出允许范围。");
}

} // namespace halcyon::platform
