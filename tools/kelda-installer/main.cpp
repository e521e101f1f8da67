// kelda-installer: installs a staged update once the application has quit. The application
// copies it from its bundle into the update work folder and starts it there; its log, journal
// and lock are beside it.
//
//   kelda-installer PID STAGED_BUNDLE INSTALLED_BUNDLE RELAUNCH [GRACE_SECONDS [WAIT_POLLS]]
//       waits for process PID to end (WAIT_POLLS × 0.2 s, 600 by default), swaps the bundles
//       and proves the new one starts: with RELAUNCH "1" by starting it and waiting for its
//       health mark, otherwise by its headless start check (GRACE_SECONDS, 30 by default).
//   kelda-installer --resume [GRACE_SECONDS]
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
    std::cerr << "usage: kelda-installer PID STAGED_BUNDLE INSTALLED_BUNDLE 0|1 "
                 "[GRACE_SECONDS [WAIT_POLLS]] | --resume [GRACE_SECONDS]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // The application's session may end (logout, power-off) while the install runs.
    ::setsid();
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);

    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return usage();
    const fs::path folder = self.parent_path();

    const auto graceAt = [&](std::size_t index) -> std::optional<long long> {
        if (arguments.size() <= index)
            return InstallFolder::defaultHealthGraceSeconds;
        return number(arguments[index]);
    };

    if (!arguments.empty() && arguments[0] == "--resume") {
        const auto grace = graceAt(1);
        if (!grace || arguments.size() > 2)
            return usage();
        installer::BundleInstaller installer(folder, std::chrono::seconds(*grace));
        return installer.resume();
    }
    if (arguments.size() < 4 || arguments.size() > 6)
        return usage();
    const auto pid = number(arguments[0]);
    const auto grace = graceAt(4);
    const auto polls = arguments.size() > 5 ? number(arguments[5]) : std::optional<long long>(600);
    if (!pid || *pid <= 0 || !grace || !polls || (arguments[3] != "0" && arguments[3] != "1"))
        return usage();
    installer::BundleInstaller installer(folder, std::chrono::seconds(*grace));
    return installer.install({.processId = static_cast<pid_t>(*pid),
                              .staged = fs::path(arguments[1]),
                              .target = fs::path(arguments[2]),
                              .relaunch = arguments[3] == "1"},
                             static_cast<int>(*polls));
}
