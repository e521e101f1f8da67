#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// What the application and the installer program share in the update work folder, and the
// names the installer gives the bundles beside the installed one.
namespace halcyon::InstallFolder {

// The installer program: shipped in the bundle's "Contents/bin" and copied into the work folder
// before it is started, so that replacing the bundle never replaces the running installer.
inline constexpr const char* installerName = "kelda-installer";
// One line per step and outcome, appended.
inline constexpr const char* logName = "install.log";
// Written at each step of an install and removed once it has ended: when one is found, an
// install was cut short and the next start of the application finishes it.
inline constexpr const char* journalName = "install.state";
// Held (flock) by a running installer.
inline constexpr const char* lockName = "install.lock";
// Written by a version that is up: "build <number>\npid <process id>\n". Until it names the new
// build, the replaced bundle is kept beside the new one.
inline constexpr const char* healthMarkName = "health";
// Left by an installer that put the old bundle back: "build <number>\nversion <text>\n" of the
// build that failed to start. The application reads and removes it at its next start.
inline constexpr const char* rollbackNoticeName = "rolled-back";
// How long a new version has to prove that it starts before the installer decides.
inline constexpr int defaultHealthGraceSeconds = 30;
// The application's flag for the headless start check the installer runs on a new bundle.
inline constexpr const char* startCheckFlag = "--check-start";

// "<name>.updating-old.app" beside bundle: the replaced bundle until the new one has started.
std::filesystem::path oldBundlePath(const std::filesystem::path& bundle);
// "<name>.updating-new.app" beside bundle: the copy of the staged bundle being swapped in.
std::filesystem::path incomingBundlePath(const std::filesystem::path& bundle);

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
