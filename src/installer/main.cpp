// kelda-installer: installs a staged update once the application has quit. The application
// copies it from its bundle to "<name>.updating-installer" beside the installed bundle (on the
// bundle's own file system, which can run programs) and starts it there; its log, journal and
// lock are in the update work folder. The copy removes itself when it ends.
//
//   kelda-installer WORK_FOLDER PUBLIC_KEY PID STAGED_BUNDLE INSTALLED_BUNDLE RELAUNCH
//                   [GRACE_SECONDS [WAIT_POLLS]]
//       waits for process PID to end (WAIT_POLLS x 0.2 s, 600 by default), copies the staged
//       bundle beside the installed one, checks the copy against its seal under PUBLIC_KEY and
//       runs its headless start check (GRACE_SECONDS, 30 by default), then swaps the two; with
//       RELAUNCH "1" it starts the bundle in place afterwards.
//   kelda-installer --resume WORK_FOLDER [GRACE_SECONDS]
//       finishes an install that was cut short (the application runs it when it starts).
//
// Exit status 0 when the new bundle is in place (or nothing was left to do), 1 otherwise, 2 for
// wrong arguments.
#include "BundleInstaller.h"
#include "core/update/InstallFolder.h"

#include <charconv>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace halcyon;

std::optional<long long> number(std::string_view text)
{
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

int usage()
{
    std::cerr << "usage: kelda-installer WORK_FOLDER PUBLIC_KEY PID STAGED_BUNDLE "
                 "INSTALLED_BUNDLE 0|1 [GRACE_SECONDS [WAIT_POLLS]]\n"
                 "       kelda-installer --resume WORK_FOLDER [GRACE_SECONDS]\n";
    return 2;
}

// The copy beside the bundle is this run's alone; the bundle's own program is never removed.
void removeOwnCopy(const fs::path& self)
{
    if (self.filename().string().ends_with(".updating-installer"))
        ::unlink(self.c_str());
}

int run(const std::vector<std::string_view>& arguments)
{
    const auto graceAt = [&](std::size_t index) -> std::optional<long long> {
        if (arguments.size() <= index)
            return InstallFolder::defaultHealthGraceSeconds;
        return number(arguments[index]);
    };
    if (arguments.size() >= 2 && arguments[0] == "--resume") {
        const auto grace = graceAt(2);
        if (!grace || arguments.size() > 3)
            return usage();
        installer::BundleInstaller installer{fs::path(arguments[1]), std::chrono::seconds(*grace)};
        return installer.resume();
    }
    if (arguments.size() < 6 || arguments.size() > 8)
        return usage();
    const auto pid = number(arguments[2]);
    const auto grace = graceAt(6);
    const auto polls = arguments.size() > 7 ? number(arguments[7]) : std::optional<long long>(600);
    if (!pid || *pid <= 0 || !grace || !polls || (arguments[5] != "0" && arguments[5] != "1"))
        return usage();
    installer::BundleInstaller installer{fs::path(arguments[0]), std::chrono::seconds(*grace)};
    return installer.install({.processId = static_cast<pid_t>(*pid),
                              .staged = fs::path(arguments[3]),
                              .target = fs::path(arguments[4]),
                              .publicKey = std::string(arguments[1]),
                              .relaunch = arguments[5] == "1"},
                             static_cast<int>(*polls));
}

} // namespace

int main(int argc, char** argv)
{
    // The application's session may end (logout, power-off) while the install runs.
    ::setsid();
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);

    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    const int status = run(std::vector<std::string_view>(argv + 1, argv + argc));
    if (!error)
        removeOwnCopy(self);
    return status;
}
