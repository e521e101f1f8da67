#include "platform/linux/vm/QemuVirtualizationHost.h"

#include <map>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <tuple>

#include <QProcess>
#include <QString>
#include <QStringList>

namespace halcyon::platform {
namespace fs = std::filesystem;
namespace {

bool regularFile(const fs::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The emulator's own list of accelerators, asked once per installed binary (path, size and
// time): starting it costs a tenth of a second.
std::string acceleratorHelp(const fs::path& executable)
{
    struct stat info {};
    if (::stat(executable.c_str(), &info) != 0)
        return {};
    using Key = std::tuple<std::string, off_t, std::int64_t, long>;
    static std::mutex mutex;
    static std::map<Key, std::string> answers;
    const Key key{executable.string(), info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
    {
        const std::lock_guard guard(mutex);
        if (const auto known = answers.find(key); known != answers.end())
            return known->second;
    }
    QProcess emulator;
    emulator.setProcessChannelMode(QProcess::MergedChannels);
    emulator.start(QString::fromStdString(executable.string()),
                   {QStringLiteral("-accel"), QStringLiteral("help")});
    std::string answer;
    if (emulator.waitForFinished(10000) && emulator.exitStatus() == QProcess::NormalExit &&
        emulator.exitCode() == 0)
        answer = emulator.readAll().toStdString();
    else
        emulator.kill(); // no answer is no accelerator; ask again next time
    if (!answer.empty()) {
        const std::lock_guard guard(mutex);
        answers[key] = answer;
    }
    return answer;
}

} // namespace

bool QemuVirtualizationHost::acceleratorUsable(const std::string& help, bool kvm)
{
    std::istringstream lines(help);
    bool listed = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Accelerators supported", 0) == 0) {
            listed = true;
        } else if (listed && (line == "tcg" || (line == "kvm" && kvm))) {
            return true;
        }
    }
    return false;
}

QemuVirtualizationHost::QemuVirtualizationHost(QemuInstallation installation)
    : installation_(std::move(installation))
{}

std::vector<std::string> QemuVirtualizationHost::missing() const
{
    std::vector<std::string> lines;
    const std::optional<fs::path>& executable = installation_.executable;
    if (!executable)
        lines.emplace_back(
            "缺少 QEMU 模拟器 qemu-system-aarch64：请安装 Debian 软件包 qemu-system-arm。");
    for (const fs::path& firmware : {firmwareCode(), firmwareVariables()}) {
        if (!regularFile(firmware))
            lines.push_back("缺少 ARM64 UEFI 固件 " + firmware.string() +
                            "：请安装 Debian 软件包 qemu-efi-aarch64。");
    }
    if (executable && !acceleratorUsable(acceleratorHelp(*executable), installation_.kvm))
        lines.push_back("QEMU 模拟器 " + executable->string() +
                        " 没有可用的加速器（TCG，或 ARM64 主机上的 KVM）：请安装 Debian 软件包 "
                        "qemu-system-arm。");
    return lines;
}

fs::path QemuVirtualizationHost::firmwareCode() const
{
    return installation_.firmwareCode;
}

fs::path QemuVirtualizationHost::firmwareVariables() const
{
    return installation_.firmwareVariables;
}

} // namespace halcyon::platform
