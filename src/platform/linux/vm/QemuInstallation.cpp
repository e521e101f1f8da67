/*
 * Gathers what a QEMU run needs from this host: programs on a search path, firmware paths, KVM,
 * and the parts of a PulseAudio setup. A program that find() misses becomes an empty optional,
 * while the firmware paths are filled in unchecked, so complete() must be asked before they are
 * used. The audio choice is split: find() records the module and where a server would be, and
 * audioBackend() tries the recorded socket at each call.
 */
#include "platform/linux/vm/QemuInstallation.h"

#include "core/common/FileSystem.h"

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

std::optional<fs::path> onPath(const std::string& path, const std::string& name)
{
    // The folders are tried in order and the first executable regular file wins. For "/a::/b" the
    // empty middle entry, which a shell would take as the current directory, is skipped.
    std::string_view rest = path;
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (folder.empty())
            continue;
        fs::path candidate = fs::path(folder) / name;
        if (isRegularFile(candidate) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> keeperProgram(const std::string& path)
{
    // A link that cannot be read is no failure here: the search then goes on along PATH.
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        fs::path beside = self.parent_path() / "kelda-vm-keeper";
        if (isRegularFile(beside) && ::access(beside.c_str(), X_OK) == 0)
            return beside;
    }
    return onPath(path, "kelda-vm-keeper");
}

bool unixSocketAnswers(const std::string& path)
{
    sockaddr_un address{};
    // The terminating zero must fit too: with Linux's 108-byte sun_path, 107 characters pass and
    // 108 count as no answer.
    if (path.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Connecting, rather than looking for the file, tells a listening server from a socket file
    // left behind by one that has ended.
    return fd &&
           ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool pulseModuleInstalled()
{
    std::error_code error;
    // If /usr/lib cannot be opened, error is set and the loop has nothing to visit, which gives
    // false.
    for (const auto& entry : fs::directory_iterator("/usr/lib", error)) {
        if (isRegularFile(entry.path() / "qemu" / "audio-pa.so"))
            return true;
    }
    return false;
}

bool kvmUsable()
{
    utsname host{};
    if (::uname(&host) != 0 || std::strcmp(host.machine, "aarch64") != 0)
        return false;
    // Opening the device tests this user's actual access; the descriptor is closed again on
    // return.
    const UniqueFd fd(::open("/dev/kvm", O_RDWR | O_CLOEXEC));
    return static_cast<bool>(fd);
}

} // namespace

QemuInstallation QemuInstallation::find(const Environment& variable)
{
    // Without this filter an empty XDG_RUNTIME_DIR would give the relative path "pulse/native",
    // and an empty PATH would hide the default folders.
    const Environment environment = [&variable](std::string_view name) {
        auto value = variable(name);
        return value && !value->empty() ? value : std::nullopt;
    };
    const std::string path = environment("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    const fs::path firmware = environment("KELDA_FIRMWARE_DIR").value_or("/usr/share/AAVMF");
    const std::optional<std::string> runtime = environment("XDG_RUNTIME_DIR");
    return {.executable = onPath(path, "qemu-system-aarch64"),
            .firmwareCode = firmware / "AAVMF_CODE.fd",
            .firmwareVariables = firmware / "AAVMF_VARS.fd",
            .passt = onPath(path, "passt"),
            .keeper = keeperProgram(path),
            .kvm = kvmUsable(),
            .pulseModule = pulseModuleInstalled(),
            .pulseServer = environment("PULSE_SERVER"),
            .pulseSocket =
                runtime ? std::optional(fs::path(*runtime) / "pulse/native") : std::nullopt};
}

bool QemuInstallation::complete() const
{
    return executable && isRegularFile(firmwareCode) && isRegularFile(firmwareVariables);
}

std::string QemuInstallation::audioBackend() const
{
    if (!pulseModule)
        return "spice";
    // A set PULSE_SERVER is enough by itself; only the socket path is tried by connecting.
    if (pulseServer || (pulseSocket && unixSocketAnswers(pulseSocket->string())))
        return "pa";
    return "spice";
}

bool vhostVsockPresent()
{
    struct stat info {};
    return ::stat("/dev/vhost-vsock", &info) == 0 && S_ISCHR(info.st_mode);
}

} // namespace halcyon::platform
