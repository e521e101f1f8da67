#include "BundleInstaller.h"

#include "core/update/BundleInfo.h"
#include "core/update/InstallFolder.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ; // NOLINT(readability-redundant-declaration): for posix_spawn

namespace halcyon::installer {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace {

constexpr auto pollInterval = 200ms;

void removeAll(const fs::path& path)
{
    std::error_code ignored;
    fs::remove_all(path, ignored); // what cannot be removed is left for the next install
}

// The build number of the bundle at path; 0 when there is none or it cannot be read.
std::int64_t buildOf(const fs::path& path)
{
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(path, error)))
        return 0;
    const auto info = BundleInfo::read(path);
    return info ? info->currentBuild() : 0;
}

bool renamed(const fs::path& from, const fs::path& to)
{
    return ::rename(from.c_str(), to.c_str()) == 0;
}

// Swaps the names a and b in one step. Returns 0 or the error number; a file system that
// cannot exchange names answers EINVAL (or ENOSYS, EOPNOTSUPP).
int exchangeNames(const fs::path& a, const fs::path& b)
{
    // Lets the tests take the path of a file system without exchanges.
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read-only environment, one thread
    if (const char* refuse = std::getenv("KELDA_INSTALLER_NO_EXCHANGE"); refuse && *refuse)
        return EINVAL;
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0)
        return 0;
    return errno;
}

bool cannotExchange(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// Puts incoming at target's name and what was there at aside's (which must be free). Where the
// file system cannot exchange names, target is renamed aside and incoming renamed in: between
// the two there is nothing at target, which the next installer run repairs. Returns false when
// target could not be moved (nothing changed then); the old bundle is back at target when the
// second rename fails.
bool swapIn(const fs::path& incoming, const fs::path& target, const fs::path& aside, bool& inPlace)
{
    inPlace = false;
    const int error = exchangeNames(incoming, target);
    if (error == 0) {
        inPlace = true;
        // Under its own name for the health mark; the journal's repair finishes a cut rename.
        if (!renamed(incoming, aside))
            removeAll(incoming);
        return true;
    }
    if (!cannotExchange(error) || !renamed(target, aside))
        return false;
    if (renamed(incoming, target)) {
        inPlace = true;
        return true;
    }
    renamed(aside, target);
    return true;
}

void syncFolderOf(const fs::path& path)
{
    const UniqueFd folder(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder)
        ::syncfs(folder.get());
}

// Starts program with arguments in a session of its own, its standard streams on the null
// device. Returns its process id, or 0 when it could not be started.
pid_t spawnDetached(const fs::path& program, const std::vector<std::string>& arguments)
{
    std::vector<std::string> texts{program.string()};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(texts.size() + 1);
    for (std::string& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int result =
        ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return result == 0 ? pid : 0;
}

// Whether the child pid has ended (reaped here); status gets its wait status.
bool childEnded(pid_t pid, int& status)
{
    const pid_t result = ::waitpid(pid, &status, WNOHANG);
    return result == pid || (result < 0 && errno == ECHILD);
}

fs::path programOf(const fs::path& bundle)
{
    return bundle / "Contents/bin/kelda-halcyon";
}

std::string dateText()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[64] = {};
    std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Z %Y", &local);
    return text;
}

} // namespace

BundleInstaller::BundleInstaller(fs::path folder, std::chrono::seconds grace)
    : folder_(std::move(folder))
    , grace_(grace)
    , log_(::open((folder_ / InstallFolder::logName).c_str(),
                  O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600))
{}

void BundleInstaller::log(const std::string& line) const
{
    if (!log_)
        return;
    const std::string text = line + "\n";
    // One write per line, so that a kill never leaves half of one.
    [[maybe_unused]] const ssize_t written = ::write(log_.get(), text.data(), text.size());
}

void BundleInstaller::takeLock()
{
    lock_.reset(
        ::open((folder_ / InstallFolder::lockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock_)
        ::flock(lock_.get(), LOCK_EX);
}

void BundleInstaller::writeJournal(const InstallJournal& journal) const
{
    journal.write(folder_ / InstallFolder::journalName);
}

void BundleInstaller::clearJournal() const
{
    std::error_code ignored;
    fs::remove(folder_ / InstallFolder::journalName, ignored);
}

bool BundleInstaller::markNames(std::int64_t build) const
{
    try {
        return InstallFolder::healthMarkNames(readFile(folder_ / InstallFolder::healthMarkName),
                                              build);
    } catch (const fs::filesystem_error&) {
        return false; // no mark yet
    }
}

int BundleInstaller::install(const Request& request, int waitPolls)
{
    log(dateText() + " start " + request.target.string());
    takeLock();
    // An earlier install that was cut short is finished first.
    if (InstallJournal::read(folder_ / InstallFolder::journalName))
        resume();

    for (int poll = 0; poll < waitPolls && ::kill(request.processId, 0) == 0; ++poll)
        std::this_thread::sleep_for(pollInterval);
    if (::kill(request.processId, 0) == 0) {
        log("app still running");
        return 1;
    }

    const fs::path& target = request.target;
    const fs::path incoming = InstallFolder::incomingBundlePath(target);
    const fs::path old = InstallFolder::oldBundlePath(target);
    const auto staged = BundleInfo::read(request.staged);
    if (!staged || buildOf(request.staged) <= 0) {
        log("restored old app");
        return 1;
    }
    InstallJournal journal;
    journal.target = target;
    journal.staged = request.staged;
    journal.newBuild = staged->currentBuild();
    journal.oldBuild = buildOf(target);
    journal.newVersion = staged->version.value_or(std::to_string(journal.newBuild));
    // The old version's mark must not count for the new one.
    removeAll(folder_ / InstallFolder::healthMarkName);

    journal.phase = InstallJournal::Phase::copy;
    writeJournal(journal);
    removeAll(incoming);
    try {
        fs::copy(request.staged, incoming,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    } catch (const fs::filesystem_error&) {
        removeAll(incoming);
        clearJournal();
        log("restored old app");
        return 1;
    }
    syncFolderOf(incoming);
    removeAll(old);

    journal.phase = InstallJournal::Phase::swap;
    writeJournal(journal);
    bool inPlace = false;
    if (!swapIn(incoming, target, old, inPlace)) {
        removeAll(incoming);
        clearJournal();
        log("cannot move old app");
        return 1;
    }
    if (!inPlace) {
        removeAll(incoming);
        clearJournal();
        log("restored old app");
        return 1;
    }
    syncFolderOf(target);

    journal.phase = InstallJournal::Phase::prove;
    writeJournal(journal);
    if (request.relaunch)
        return proveByRelaunch(journal);
    return proveByStartCheck(journal);
}

int BundleInstaller::proveByRelaunch(const InstallJournal& journal)
{
    log("installed");
    removeAll(journal.staged);
    const pid_t app = spawnDetached(programOf(journal.target), {});
    int status = 0;
    bool ended = app == 0;
    for (auto waited = 0ms; !ended && waited < grace_; waited += pollInterval) {
        if (markNames(journal.newBuild))
            break;
        if (childEnded(app, status)) {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(pollInterval);
    }
    if (markNames(journal.newBuild)) {
        removeAll(InstallFolder::oldBundlePath(journal.target));
        clearJournal();
        log("healthy");
        return 0;
    }
    if (!ended && !childEnded(app, status)) {
        // Still starting: the new version removes the old bundle once its window is up.
        clearJournal();
        log("no health mark yet, old app kept");
        return 0;
    }
    const int result = rollBack(journal, "new version ended without health mark, restored old app");
    spawnDetached(programOf(journal.target), {});
    return result;
}

bool BundleInstaller::startCheckPasses(const InstallJournal& journal) const
{
    const pid_t check = spawnDetached(programOf(journal.target), {InstallFolder::startCheckFlag});
    if (check == 0)
        return false;
    int status = 0;
    bool ended = false;
    for (auto waited = 0ms; waited < grace_; waited += pollInterval) {
        if ((ended = childEnded(check, status)))
            break;
        std::this_thread::sleep_for(pollInterval);
    }
    if (!ended) {
        ::kill(check, SIGKILL);
        ::waitpid(check, &status, 0);
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && markNames(journal.newBuild);
}

int BundleInstaller::proveByStartCheck(const InstallJournal& journal)
{
    if (markNames(journal.newBuild) || startCheckPasses(journal)) {
        removeAll(InstallFolder::oldBundlePath(journal.target));
        removeAll(journal.staged);
        clearJournal();
        log("installed");
        return 0;
    }
    return rollBack(journal, "restored old app");
}

int BundleInstaller::rollBack(InstallJournal journal, const std::string& line)
{
    journal.phase = InstallJournal::Phase::rollback;
    writeJournal(journal);
    // Before the old bundle is back: the old version reads it when it next starts.
    const InstallFolder::RollbackNotice notice{journal.newBuild, journal.newVersion};
    writeFileAtomically(folder_ / InstallFolder::rollbackNoticeName, notice.text(), 0600);
    const fs::path& target = journal.target;
    const fs::path old = InstallFolder::oldBundlePath(target);
    const fs::path incoming = InstallFolder::incomingBundlePath(target);
    removeAll(incoming);
    bool inPlace = false;
    // The failed bundle ends under the incoming name and is removed.
    if (!swapIn(old, target, incoming, inPlace) || !inPlace) {
        log("cannot restore old app");
        return 1;
    }
    removeAll(incoming);
    removeAll(old);
    syncFolderOf(target);
    clearJournal();
    log(line);
    return 1;
}

int BundleInstaller::resume()
{
    if (!lock_)
        takeLock();
    const auto journal = InstallJournal::read(folder_ / InstallFolder::journalName);
    if (!journal)
        return 0;
    log(dateText() + " resume " + journal->target.string());
    return repair(*journal);
}

int BundleInstaller::repair(InstallJournal journal)
{
    const fs::path& target = journal.target;
    const fs::path incoming = InstallFolder::incomingBundlePath(target);
    const fs::path old = InstallFolder::oldBundlePath(target);
    if (journal.phase == InstallJournal::Phase::copy) {
        removeAll(incoming); // perhaps half copied; the installed bundle was never touched
        clearJournal();
        log("restored old app");
        return 0;
    }
    // Cut between the two renames of a file system without exchanges: the old bundle goes back.
    if (!entryExists(target)) {
        if (buildOf(old) == journal.oldBuild)
            renamed(old, target);
        else if (buildOf(incoming) == journal.oldBuild)
            renamed(incoming, target);
    }
    // Cut between the exchange and naming the old bundle.
    if (buildOf(target) == journal.newBuild && buildOf(incoming) == journal.oldBuild) {
        removeAll(old);
        renamed(incoming, old);
    }
    removeAll(incoming);
    if (buildOf(target) != journal.newBuild) {
        // The old bundle is in place: what is left of the new one goes.
        if (buildOf(old) == journal.newBuild)
            removeAll(old);
        syncFolderOf(target);
        clearJournal();
        if (journal.phase == InstallJournal::Phase::rollback) {
            const InstallFolder::RollbackNotice notice{journal.newBuild, journal.newVersion};
            writeFileAtomically(folder_ / InstallFolder::rollbackNoticeName, notice.text(), 0600);
            log("restored old app");
            return 1;
        }
        log("restored old app");
        return 0;
    }
    syncFolderOf(target);
    if (journal.phase == InstallJournal::Phase::rollback)
        return rollBack(journal, "restored old app");
    journal.phase = InstallJournal::Phase::prove;
    writeJournal(journal);
    return proveByStartCheck(journal);
}

} // namespace halcyon::installer
