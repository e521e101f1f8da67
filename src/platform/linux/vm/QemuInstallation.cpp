#include "platform/linux/vm/QemuInstallation.h"

#include "core/common/FileSystem.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace halcyon::platform {
namespace fs = std::filesystem;
namespace {

const char* environment(const char* name)
{
    const char* value = std::getenv(name); // NOLINT(concurrency-mt-unsafe): read-only environment
    return value != nullptr && *value != '\0' ? value : nullptr;
}

bool regularFile(const fs::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::optional<fs::path> onPath(const std::string& name)
{
    const char* path = environment("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (folder.empty())
            continue;
        fs::path candidate = fs::path(folder) / name;
        if (regularFile(candidate) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> keeperProgram()
{
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        fs::path beside = self.parent_path() / "kelda-vm-keeper";
        if (regularFile(beside) && ::access(beside.c_str(), X_OK) == 0)
            return beside;
    }
    return onPath("kelda-vm-keeper");
}

bool unixSocketAnswers(const std::string& path)
{
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return fd &&
           ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool pulseModuleInstalled()
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/usr/lib", error)) {
        if (regularFile(entry.path() / "qemu" / "audio-pa.so"))
            return true;
    }
    return false;
}

} // namespace

fs::path QemuInstallation::firmwareDirectory()
{
    if (const char* folder = environment("KELDA_FIRMWARE_DIR"))
        return folder;
    return "/usr/share/AAVMF";
}

std::optional<fs::path> QemuInstallation::emulator()
{
    return onPath("qemu-system-aarch64");
}

std::optional<QemuInstallation> QemuInstallation::find()
{
    auto executable = emulator();
    const fs::path folder = firmwareDirectory();
    QemuInstallation installation{executable.value_or(fs::path()), folder / "AAVMF_CODE.fd",
                                  folder / "AAVMF_VARS.fd", onPath("passt"), keeperProgram()};
    if (!executable || !regularFile(installation.firmwareCode) ||
        !regularFile(installation.firmwareVariables))
        return std::nullopt;
    return installation;
}

bool virtualizationSupported()
{
    return QemuInstallation::find().has_value();
}

bool kvmUsable()
{
    utsname host{};
    if (::uname(&host) != 0 || std::strcmp(host.machine, "aarch64") != 0)
        return false;
    const UniqueFd fd(::open("/dev/kvm", O_RDWR | O_CLOEXEC));
    return static_cast<bool>(fd);
}

bool vhostVsockPresent()
{
    struct stat info {};
    return ::stat("/dev/vhost-vsock", &info) == 0 && S_ISCHR(info.st_mode);
}

std::string audioBackend()
{
    if (!pulseModuleInstalled())
        return "spice";
    if (environment("PULSE_SERVER") != nullptr)
        return "pa";
    const char* runtime = environment("XDG_RUNTIME_DIR");
    if (runtime != nullptr && unixSocketAnswers(std::string(runtime) + "/pulse/native"))
        return "pa";
    return "spice";
}

} // namespace halcyon::platform
