#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// What the application and the installer program share in the update work folder, and the
// names the installer gives the bundles beside the installed one.
namespace halcyon::InstallFolder {

// The installer program: shipped in the bundle's "Contents/bin" and copied beside the installed
// bundle before it is started (installerCopyPath), so that replacing the bundle never replaces
// the running installer, and it runs from the bundle's own file system: a cache folder may be
// mounted noexec.
inline constexpr const char* installerName = "kelda-installer";
// One line per step and outcome, appended.
inline constexpr const char* logName = "install.log";
// Written at each step of an install and removed once it has ended: when one is found, an
// install was cut short and the next start of the application finishes it.
inline constexpr const char* journalName = "install.state";
// Held (flock) by a running installer.
inline constexpr const char* lockName = "install.lock";
// Written by a version that is up: "build <number>\npid <process id>\n". A new build is put in
// place only once its start check has written it.
inline constexpr const char* healthMarkName = "health";
// Left by an installer that put the old bundle back: "build <number>\nversion <text>\n" of the
// build that failed to start. The application reads and removes it at its next start.
inline constexpr const char* rollbackNoticeName = "rolled-back";
// How long a new build's start check may take before the installer counts it as failed.
inline constexpr int defaultHealthGraceSeconds = 30;
// The application's flag for the headless start check the installer runs on a new bundle.
inline constexpr const char* startCheckFlag = "--check-start";

// "<name>.updating-new.app" beside bundle: the copy of the staged bundle that is checked there and
// swapped in (afterwards the replaced bundle, until it is removed).
std::filesystem::path incomingBundlePath(const std::filesystem::path& bundle);
// "<name>.updating-installer" beside bundle: the copy of the installer program that runs.
std::filesystem::path installerCopyPath(const std::filesystem::path& bundle);

std::string healthMark(std::int64_t build, std::int64_t processId);
// Whether a health mark's text was written by build.
bool healthMarkNames(std::string_view text, std::int64_t build);

struct RollbackNotice {
    std::int64_t build = 0;
    std::string version;

    std::string text() const;
    // Nothing for text that is not one.
    static std::optional<RollbackNotice> parse(std::string_view text);
};

} // namespace halcyon::InstallFolder
