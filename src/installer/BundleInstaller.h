#pragma once

#include "InstallJournal.h"
#include "core/common/FileSystem.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>

namespace halcyon::installer {

// Replaces the installed application bundle with a staged one after the application has quit,
// so that the installed path always names a complete bundle that has shown it starts: the
// staged bundle is copied beside the installed one with its exact modes, checked against its
// seal, and its headless start check runs there; only then are the two swapped with one
// exchange of names (RENAME_EXCHANGE) and the replaced one removed. A file system that cannot
// exchange names gets no install at all: renaming the old bundle aside and the new one in would
// leave the installed path empty in between. Every step is journalled in the work folder, so an
// installer killed at any point is finished by the next one (resume), which the build at the
// installed path, old or new, runs when it starts. Each outcome is a line of "install.log" in
// the work folder. Only entries beside the installed bundle and inside the work folder are ever
// removed.
class BundleInstaller {
public:
    struct Request {
        pid_t processId = 0; // the application; the install starts once it has ended
        std::filesystem::path staged;
        std::filesystem::path target;
        std::string publicKey; // the feed key the seal is checked with
        bool relaunch = false; // start the bundle in place afterwards
    };

    // workFolder: where the log, journal, lock, health mark and staged bundles are. grace: how
    // long a new build's start check may take.
    BundleInstaller(std::filesystem::path workFolder, std::chrono::seconds grace);

    // The install; returns the exit status (0 installed, 1 not installed).
    // waitPolls: how many times (every 0.2 s) to look whether the application has ended.
    int install(const Request& request, int waitPolls = 600);
    // Finishes an install that was cut short, if the journal names one: forwards when the new
    // bundle had passed its start check, back otherwise. Returns 1 for a journal that names
    // paths this installer would not touch (it is dropped), else 0.
    int resume();

private:
    void log(const std::string& line) const;
    void takeLock();
    void writeJournal(const InstallJournal& journal) const;
    void clearJournal() const;
    bool confined(const InstallJournal& journal) const;
    int repair(const InstallJournal& journal);
    int putInPlace(InstallJournal journal);
    int swapIn(const InstallJournal& journal);
    // Leaves the installed bundle as it is: removes the copy beside it and the journal.
    int keepOld(const InstallJournal& journal, const std::string& line);
    bool markNames(std::int64_t build) const;
    bool startCheckPasses(const std::filesystem::path& bundle, std::int64_t build) const;

    std::filesystem::path folder_;
    std::chrono::seconds grace_;
    UniqueFd log_;
    UniqueFd lock_;
};

} // namespace halcyon::installer
