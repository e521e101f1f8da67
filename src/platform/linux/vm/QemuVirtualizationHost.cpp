#include "platform/linux/vm/QemuVirtualizationHost.h"

#include "core/common/FileSystem.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

extern char** environ; // NOLINT(readability-redundant-declaration): for posix_spawn

namespace halcyon::platform {
namespace fs = std::filesystem;
namespace {

// What the program at arguments[0] writes to its standard output and error, if it ends with
// code 0 within the timeout; empty otherwise. Through posix_spawn, not QProcess: ThreadSanitizer
// follows this start but loses track of the starting thread after a QProcess one (see
// tests/tsan.supp).
std::string outputOf(std::vector<std::string> arguments, std::chrono::milliseconds timeout)
{
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0)
        return {};
    const UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDERR_FILENO);
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        return {};
    writeEnd.reset();

    std::string output;
    bool complete = false; // read to its end
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (std::array<char, 4096> buffer{};;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{readEnd.get(), POLLIN, 0};
        const int polled = left.count() > 0 ? ::poll(&ready, 1, static_cast<int>(left.count())) : 0;
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            break;
        const ssize_t got = ::read(readEnd.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        complete = got == 0;
        if (got <= 0)
            break;
        output.append(buffer.data(), static_cast<std::size_t>(got));
    }
    if (!complete)
        ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return complete && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? output : std::string();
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
    // No answer is no accelerator; it is asked again next time.
    std::string answer =
        outputOf({executable.string(), "-accel", "help"}, std::chrono::seconds(10));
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
    : source_(std::make_shared<const QemuInstallationSource>(std::move(installation)))
{}

QemuVirtualizationHost::QemuVirtualizationHost(std::shared_ptr<const QemuInstallationSource> source)
    : source_(std::move(source))
{}

std::vector<std::string> QemuVirtualizationHost::missing() const
{
    std::vector<std::string> lines;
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
    if (executable && !acceleratorUsable(acceleratorHelp(*executable), installation.kvm))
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
