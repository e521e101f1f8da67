/*
 * Answers what the host still lacks to run an ARM64 guest and where its firmware lies. Both
 * constructors end with an installation source, and each query asks it again, so answers may
 * change between calls. The accelerator check runs the text of the emulator's help through a
 * parser, and only when there is an executable to ask.
 */
#include "platform/linux/vm/QemuVirtualizationHost.h"

#include "core/common/FileSystem.h"

#include <sstream>

namespace halcyon::platform {
namespace fs = std::filesystem;

bool QemuVirtualizationHost::acceleratorUsable(const std::string& help, bool kvm)
{
    std::istringstream lines(help);
    bool listed = false;
    for (std::string line; std::getline(lines, line);) {
        // Accelerator names count only below this heading, so an error message yields false. With
        // "kvm" as the sole name listed, the result depends on the kvm argument; "tcg" is enough
        // by itself.
        if (line.rfind("Accelerators supported", 0) == 0) {
            listed = true;
        } else if (listed && (line == "tcg" || (line == "kvm" && kvm))) {
            return true;
        }
    }
    return false;
}

QemuVirtualizationHost::QemuVirtualizationHost(QemuInstallation installation)
    : QemuVirtualizationHost(
          std::make_shared<const QemuInstallationSource>(std::move(installation)))
{}

QemuVirtualizationHost::QemuVirtualizationHost(std::shared_ptr<const QemuInstallationSource> source)
    : source_(std::move(source))
    , accelerators_(std::make_unique<QemuAccelerators>())
{}

std::vector<std::string> QemuVirtualizationHost::missing() const
{
    std::vector<std::string> lines;
    // One copy serves the whole answer, so executable, firmware and KVM state belong together; the
    // reference below points into it.
    const QemuInstallation installation = source_->current();
    const std::optional<fs::path>& executable = installation.executable;
    if (!executable)
        lines.emplace_back(
            "缺少 QEMU 模拟器 qemu-system-aarch64：请安装 Debian 软件包 qemu-system-arm。");
    for (const fs::path& firmware : {installation.firmwareCode, installation.firmwareVariables}) {
        if (!isRegularFile(firmware))
            lines.push_back("缺少 ARM64 UEFI 固件 " + firmware.string() +
                            "：请安装 Debian 软件包 qemu-efi-aarch64。");
    }
    if (executable && !acceleratorUsable(accelerators_->help(*executable), installation.kvm))
        lines.push_back("QEMU 模拟器 " + executable->string() +
                        " 没有可用的加速器（TCG，或 ARM64 主机上的 KVM）：请安装 Debian 软件包 "
                        "qemu-system-arm。");
    return lines;
}

fs::path QemuVirtualizationHost::firmwareCode() const
{
    return source_->current().firmwareCode;
}

fs::path QemuVirtualizationHost::firmwareVariables() const
{
    return source_->current().firmwareVariables;
}

} // namespace halcyon::platform
