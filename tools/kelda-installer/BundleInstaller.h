#pragma once

#include "InstallJournal.h"
#include "core/common/FileSystem.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>

namespace halcyon::installer {

// Replaces the installed application bundle with a staged one after the application has quit,
// so that the installed path always names a complete bundle: the staged bundle is copied beside
// the installed one and the two are swapped with one exchange of names (RENAME_EXCHANGE); the
// replaced bundle stays beside the new one under "<name>.updating-old.app" until the new build
// has shown that it starts, and goes back by the same exchange when it does not. Every step is
// journalled in the work folder, so an installer killed at any point is finished by the next
// one (resume). Each outcome is a line of "install.log" in the work folder.
class BundleInstaller {
public:
    struct Request {
        pid_t processId = 0; // the application; the install starts once it has ended
        std::filesystem::path staged;
        std::filesystem::path target;
        bool relaunch = false;
    };

    // folder: the work folder, where this program, its log, journal, lock and the health mark
    // are. grace: how long a new version has to show that it starts.
    BundleInstaller(std::filesystem::path folder, std::chrono::seconds grace);

    // The install; returns the exit status (0 installed, 1 not installed or rolled back).
    // waitPolls: how many times (every 0.2 s) to look whether the application has ended.
    int install(const Request& request, int waitPolls = 600);
    // Finishes an install that was cut short, if the journal names one: forwards when the new
    // bundle is in place and passes the start check, back otherwise. Returns 1 when the old
    // bundle was put back, else 0.
    int resume();

private:
    void log(const std::string& line) const;
    void takeLock();
    void writeJournal(const InstallJournal& journal) const;
    void clearJournal() const;
    int repair(InstallJournal journal);
    // The new bundle is in place: keeps it when it passes the headless start check (or has
    // already written its health mark), else puts the old one back.
    int proveByStartCheck(const InstallJournal& journal);
    int proveByRelaunch(const InstallJournal& journal);
    // Puts the old bundle back in place of the new one; logs line.
    int rollBack(InstallJournal journal, const std::string& line);
    bool markNames(std::int64_t build) const;
    bool startCheckPasses(const InstallJournal& journal) const;

    std::filesystem::path folder_;
    std::chrono::seconds grace_;
    UniqueFd log_;
    UniqueFd lock_;
};

} // namespace halcyon::installer
