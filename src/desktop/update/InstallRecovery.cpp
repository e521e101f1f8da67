#include "desktop/update/InstallRecovery.h"

#include "core/common/ErrorDescription.h"
#include "core/common/FileSystem.h"
#include "core/update/InstallFolder.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <vector>

#include <QLoggingCategory>

extern char** environ; // NOLINT(readability-redundant-declaration): for posix_spawn

namespace halcyon::InstallRecovery {
namespace fs = std::filesystem;
namespace {

Q_LOGGING_CATEGORY(recoveryLog, "halcyon.update")

// Whether an installer holds the work folder (it keeps the lock from start to end).
bool installerRunning(const fs::path& workFolder)
{
    const UniqueFd lock(
        ::open((workFolder / InstallFolder::lockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    // A lock file that cannot be opened counts as no installer running.
    if (!lock)
        return false;
    // Just EWOULDBLOCK means that another holder exists; other errors count as not running.
    return ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

int runAndWait(const fs::path& program, std::vector<std::string> arguments)
{
    // The program name goes in before the pointers are collected, since inserting moves the
    // strings.
    arguments.insert(arguments.begin(), program.string());
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal gives -1, like a failed start.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

bool finishCutInstall(const BundleInfo& bundle, const fs::path& workFolder,
                      std::chrono::seconds grace)
{
    if (!bundle.bundlePath || installerRunning(workFolder))
        return false;
    // Beside the bundle, like the installer the update started: the work folder may be noexec.
    const fs::path installer = InstallFolder::installerCopyPath(*bundle.bundlePath);
    if (!entryExists(workFolder / InstallFolder::journalName)) {
        // An installer killed before it wrote a journal leaves only its copy; a running one
        // does not need its file any more.
        std::error_code ignored;
        fs::remove(installer, ignored);
        return false;
    }
    try {
        writeFileAtomically(
            installer, readFile(*bundle.bundlePath / "Contents/bin" / InstallFolder::installerName),
            0700);
    } catch (...) {
        // A bundle without the installer: the copy from the cut install, if any, does the work.
        qCWarning(recoveryLog) << "the installer was not copied out of the bundle:"
                               << describeError(std::current_exception()).c_str();
        if (!entryExists(installer))
            return false;
    }
    runAndWait(installer, {"--resume", workFolder.string(), std::to_string(grace.count())});
    const auto installed = BundleInfo::read(*bundle.bundlePath);
    return installed && installed->currentBuild() != bundle.currentBuild();
}

} // namespace halcyon::InstallRecovery
