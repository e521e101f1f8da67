/*
 * Turns the argument list into one mode with the paths it needs, and builds the help and version
 * texts; nothing here prints or touches the disk. The two template checks are tried first and
 * return from inside their own branches, since they alone take operands. The other flags form a
 * chain, and when none matches the mode keeps its initial value. Both texts come back as whole
 * strings that already end in a line break.
 */
#include "desktop/app/CommandLine.h"

#include "core/common/Deployment.h"
#include "core/update/BundleInfo.h"
#include "core/update/InstallFolder.h"

#include <algorithm>

namespace halcyon {
namespace fs = std::filesystem;

namespace {

// Joins text only: the path need not exist, and ".." parts stay as written. With /home/u as
// working directory, "a/b" gives /home/u/a/b, while "/a/b" is kept.
fs::path resolve(const std::string& operand, const fs::path& workingDirectory)
{
    const fs::path path(operand);
    return path.is_absolute() ? path : workingDirectory / path;
}

} // namespace

CommandLine CommandLine::parse(const std::vector<std::string>& arguments,
                               const fs::path& workingDirectory)
{
    // Matches a whole argument exactly, so a flag written as "--flag=value" is not found.
    const auto find = [&](const char* flag) {
        return std::find(arguments.begin(), arguments.end(), flag);
    };

    CommandLine result;
    if (auto flag = find("--check-template-import"); flag != arguments.end()) {
        const auto index = static_cast<size_t>(flag - arguments.begin());
        // Both operands must exist before they are read below: with the flag at index 0 and one
        // operand the size is 2, and 0 + 2 >= 2 ends here. An operand that itself looks like a
        // flag is accepted as a path.
        if (index + 2 >= arguments.size()) {
            result.mode = Mode::MissingOperand;
            return result;
        }
        result.mode = Mode::ImportCheck;
        result.source = resolve(arguments[index + 1], workingDirectory);
        result.destination = resolve(arguments[index + 2], workingDirectory);
        return result;
    }
    if (auto flag = find("--check-template-download"); flag != arguments.end()) {
        const auto index = static_cast<size_t>(flag - arguments.begin());
        if (index + 1 >= arguments.size()) {
            result.mode = Mode::MissingOperand;
            return result;
        }
        result.mode = Mode::DownloadCheck;
        result.destination = resolve(arguments[index + 1], workingDirectory);
        return result;
    }
    if (find("--check-vm-config") != arguments.end())
        result.mode = Mode::VMConfigCheck;
    else if (find(InstallFolder::startCheckFlag) != arguments.end())
        result.mode = Mode::StartCheck;
    else if (find("--help") != arguments.end())
        result.mode = Mode::Help;
    else if (find("--version") != arguments.end())
        result.mode = Mode::Version;
    return result;
}

std::string CommandLine::usage(const Deployment& defaults)
{
    // The flag comes from the same constant that parse compares with, so the help cannot name a
    // different one. It is wrapped in std::string because two plain literals cannot be added with
    // +.
    return "用法：kelda-halcyon [选项]\n"
           "\n"
           "不带选项时打开岚桥澄明AI的窗口；它已在运行时，把已打开的窗口带到前面。\n"
           "\n"
           "自检（不打开窗口，输出一行 PASS，或在标准错误输出一行 “FAIL: ”）：\n"
           "  --check-template-import 来源 目标\n"
           "                     校验模板文件夹“来源”，并导入为新工作空间“目标”\n"
           "  --check-template-download 目标\n"
           "                     下载当前模板，校验后导入为新工作空间“目标”\n"
           "  --check-vm-config  在临时工作空间上构建两份虚拟机配置并检查\n"
           "  " +
           std::string(InstallFolder::startCheckFlag) +
           "      在屏幕外构建窗口（不显示、不联网）并写入此版本的启动标记；\n"
           "                     更新安装程序用它检查新版本能否启动\n"
           "  退出码：0 通过，1 失败，2 缺少参数。\n"
           "\n"
           "  --help             显示本说明\n"
           "  --version          显示版本和构建号\n"
           "\n"
           "环境变量（部署设置；未设置时用括号中的内置值）：\n"
           "  KELDA_SERVICE_BASE_URL   节点服务的 https 地址（" +
           defaults.serviceBaseUrl +
           "）\n"
           "  KELDA_TEMPLATE_BASE_URL  模板信息的 https 地址，以 /templates/ 结尾（" +
           defaults.templateBaseUrl +
           "）\n"
           "  KELDA_UPDATE_BASE_URL    更新信息的 https 地址，以 /updates/ 结尾（" +
           defaults.updateBaseUrl +
           "）\n"
           "  KELDA_FEED_PUBLIC_KEY    模板和更新信息的签名公钥，base64url（" +
           defaults.feedPublicKey +
           "）\n"
           "  SSL_CERT_FILE            代替系统证书库信任的 PEM 证书文件\n";
}

std::string CommandLine::versionText(const BundleInfo& bundle, std::string_view builtVersion)
{
    if (!bundle.bundlePath)
        return "岚桥澄明AI " + std::string(builtVersion) +
               "（从构建目录运行，没有应用包和构建号）\n";
    // Each part falls back by itself: a bundle without a version shows builtVersion, one without a
    // build number shows "未知".
    return "岚桥澄明AI " + bundle.version.value_or(std::string(builtVersion)) + "（构建 " +
           bundle.buildVersion.value_or("未知") + "）\n";
}

} // namespace halcyon
