/*
 * Replaces an installed application folder with a staged one, and finishes or undoes a replacement
 * that was cut short. An install waits for the application to end, takes the folder lock and
 * settles what an earlier journal describes; then it copies, verifies, start-checks and exchanges
 * names. The journal is written ahead of the copy, the check and the exchange, so a later run can
 * tell from its phase and the build numbers on disk how far things got. When one of those steps
 * fails, keepOld removes the copy and the installed bundle stays.
 */
#include "BundleInstaller.h"

#include "BundleCopy.h"
#include "core/common/ErrorDescription.h"
#include "core/update/BundleInfo.h"
#include "core/update/BundleSeal.h"
#include "core/update/InstallFolder.h"
#include "core/update/NameExchange.h"

#include <cerrno>
#include <csignal>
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
    // The status is taken without following links, so a link at path counts as no bundle and gives
    // 0.
    if (!fs::is_directory(fs::symlink_status(path, error)))
        return 0;
    const auto info = BundleInfo::read(path);
    return info ? info->currentBuild() : 0;
}

// Flushes the file system holding path through its parent folder. A failure is passed over: swapIn
// calls this after the exchange, when there is nothing left to call off.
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
    // These pointers lead into the strings of texts, which must not change or go away before
    // posix_spawn returns.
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
    // The program starts with no signal blocked and default actions for them, whatever the
    // installer itself blocks or ignores.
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
    // WNOHANG makes this a poll that returns 0 while the child runs. ECHILD counts as ended too,
    // since there is no child left to wait for.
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

BundleInstaller::BundleInstaller(fs::path workFolder, std::chrono::seconds grace)
    : folder_(std::move(workFolder))
    , grace_(grace)
    , log_(::open((folder_ / InstallFolder::logName).c_str(),
                  O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600))
{}

void BundleInstaller::log(const std::string& line) const
{
    // Without a log file the install goes on silently.
    if (!log_)
        return;
    const std::string text = line + "\n";
    // One write per line, so that a kill never leaves half of one.
    [[maybe_unused]] const ssize_t written = ::write(log_.get(), text.data(), text.size());
}

// Blocks until another installer lets go of the folder. The kernel drops the lock when the
// descriptor closes, also when the process is killed, so a lock file left behind holds nobody up.
// O_CLOEXEC keeps the programs started from here from inheriting the descriptor and holding the
// lock after the installer has ended.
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

// What the installer removes is the staged bundle (inside the work folder) and the copy beside
// the installed bundle: a journal or a request that names anything else is not one of its own.
bool BundleInstaller::confined(const InstallJournal& journal) const
{
    // The name needs something before its ending: "A.app" has five characters and passes, ".app"
    // has four and is refused.
    const std::string name = journal.target.filename().string();
    if (!journal.target.is_absolute() || name.size() <= 4 || !name.ends_with(".app"))
        return false;
    std::error_code error;
    // Links and ".." are resolved on both sides first, so that the comparison is between real
    // locations and not spellings.
    const fs::path folder = fs::weakly_canonical(folder_, error);
    const fs::path staged = error ? fs::path() : fs::weakly_canonical(journal.staged, error);
    if (error || !journal.staged.is_absolute())
        return false;
    // With the work folder /w/updates, a staged path /w/updates/new/A.app gives new/A.app and
    // passes; /w/other gives ../other and is refused, and the work folder itself gives "." and is
    // refused as well.
    const fs::path inside = staged.lexically_relative(folder);
    return !inside.empty() && *inside.begin() != ".." && inside != ".";
}

int BundleInstaller::install(const Request& request, int waitPolls)
{
    // Signal 0 delivers nothing and only asks whether the process is there. The wait goes in steps
    // of 200 ms, so a waitPolls of 50 allows about 10 s.
    log(dateText() + " start " + request.target.string());
    // Both bundles stay untouched while the application runs, a cut install's included.
    for (int poll = 0; poll < waitPolls && ::kill(request.processId, 0) == 0; ++poll)
        std::this_thread::sleep_for(pollInterval);
    // Asked once more because the loop also ends when its polls run out. Returning here leaves the
    // lock untaken and starts nothing, as the application is still up.
    if (::kill(request.processId, 0) == 0) {
        log("app still running");
        return 1;
    }
    takeLock();
    // This has to come before putInPlace, which overwrites the journal and deletes the copy that a
    // cut install may still need. It may also change the installed bundle, so the builds are read
    // afterwards.
    if (const auto cut = InstallJournal::read(folder_ / InstallFolder::journalName))
        repair(*cut);

    InstallJournal journal;
    journal.target = request.target;
    journal.staged = request.staged;
    journal.publicKey = request.publicKey;
    const auto staged = BundleInfo::read(request.staged);
    journal.newBuild = staged ? staged->currentBuild() : 0;
    journal.oldBuild = buildOf(request.target);
    // A staged bundle without a version text is named by its build, so build 42 becomes "42".
    journal.newVersion = staged ? staged->version.value_or(std::to_string(journal.newBuild)) : "";
    // A refusal here comes before any journal is written. The path check is first because the
    // later steps delete what the journal names.
    int result = 1;
    if (!confined(journal))
        log("request names paths outside the install, nothing installed");
    else if (journal.newBuild <= 0)
        log("staged bundle unusable, old app kept");
    else if (!BundleInfo::read(request.target))
        log("no app at the installed path, nothing installed");
    else if (!NameExchange::supportedIn(request.target.parent_path()))
        log("file system cannot swap folders in one step, old app kept");
    else
        result = putInPlace(journal);
    // Done whatever the result, so that the user gets an application back: the new one after a
    // swap, else the old one. The build is read again to log which it is.
    if (request.relaunch) {
        const std::int64_t build = buildOf(request.target);
        if (spawnDetached(programOf(request.target), {}) != 0)
            log("started build " + std::to_string(build));
    }
    return result;
}

int BundleInstaller::putInPlace(InstallJournal journal)
{
    const fs::path incoming = InstallFolder::incomingBundlePath(journal.target);
    // The old version's mark must not count for the new one.
    removeAll(folder_ / InstallFolder::healthMarkName);
    // The journal is on file before the copy begins, so that a cut during the copy is found and
    // undone by repair.
    journal.phase = InstallJournal::Phase::copy;
    writeJournal(journal);
    // BundleCopy needs a path that does not exist yet; what an earlier install left there would
    // make it fail.
    removeAll(incoming);
    try {
        BundleCopy::copy(journal.staged, incoming);
    } catch (const fs::filesystem_error& error) {
        log(std::string("copy: ") + error.what());
        return keepOld(journal, "copy failed, old app kept");
    }
    try {
        // The copy is verified and not the staged bundle, because the copy is what gets run and
        // swapped in. It must pass before the start check executes it.
        BundleSeal::verify(incoming, journal.publicKey);
    } catch (...) {
        log("seal: " + describeError(std::current_exception()));
        return keepOld(journal, "copy differs from its seal, old app kept");
    }

    journal.phase = InstallJournal::Phase::prove;
    writeJournal(journal);
    if (!startCheckPasses(incoming, journal.newBuild)) {
        // Read by the old version when it next starts: this build is not offered again.
        const InstallFolder::RollbackNotice notice{journal.newBuild, journal.newVersion};
        writeFileAtomically(folder_ / InstallFolder::rollbackNoticeName, notice.text(), 0600);
        return keepOld(journal, "new version failed its start check, old app kept");
    }
    // This write is the turning point: a cut before it is undone by repair, a cut after it is
    // carried forward.
    journal.phase = InstallJournal::Phase::swap;
    writeJournal(journal);
    return swapIn(journal);
}

int BundleInstaller::swapIn(const InstallJournal& journal)
{
    const fs::path incoming = InstallFolder::incomingBundlePath(journal.target);
    // With build 41 installed and 42 copied, the installed path goes to 42 and incoming to 41 in
    // one step. From here on incoming names the old bundle.
    const int error = NameExchange::exchange(incoming, journal.target);
    if (error != 0)
        return keepOld(journal, NameExchange::unsupported(error)
                                    ? "file system cannot swap folders in one step, old app kept"
                                    : "cannot swap bundles, old app kept");
    // The exchange should reach the disk before the old bundle is deleted, or a power loss could
    // keep the deletion and lose the exchange.
    syncFolderOf(journal.target);
    removeAll(incoming); // the replaced bundle
    removeAll(journal.staged);
    // Cleared last: after a cut during the removals, repair still finds the journal and does them
    // again.
    clearJournal();
    log("installed");
    return 0;
}

// Ends an install without a swap. The staged bundle stays where it is, unlike after a success, and
// the result is 1, which repair does not pass on.
int BundleInstaller::keepOld(const InstallJournal& journal, const std::string& line)
{
    removeAll(InstallFolder::incomingBundlePath(journal.target));
    clearJournal();
    log(line);
    return 1;
}

bool BundleInstaller::startCheckPasses(const fs::path& bundle, std::int64_t build) const
{
    const pid_t check = spawnDetached(programOf(bundle), {InstallFolder::startCheckFlag});
    if (check == 0)
        return false;
    int status = 0;
    bool ended = false;
    // The sleeps are counted, not the clock: a grace of 30 s gives 150 rounds of 200 ms. A grace
    // of 0 gives none, and the check is killed at once.
    for (auto waited = 0ms; waited < grace_; waited += pollInterval) {
        if ((ended = childEnded(check, status)))
            break;
        std::this_thread::sleep_for(pollInterval);
    }
    // The process is killed and reaped before returning, because keepOld then deletes the bundle
    // it runs from.
    if (!ended) {
        ::kill(check, SIGKILL);
        ::waitpid(check, &status, 0);
        return false;
    }
    // A clean exit alone is not enough: the health mark must name this build too. putInPlace
    // removed the earlier mark, so one found now was written since.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && markNames(build);
}

int BundleInstaller::resume()
{
    // The journal is read only after the wait for the lock, since another installer may have
    // finished the work and removed it meanwhile; the result is then 0.
    if (!lock_)
        takeLock();
    const auto journal = InstallJournal::read(folder_ / InstallFolder::journalName);
    if (journal)
        return repair(*journal);
    // read gives nothing both for a missing journal and for an unusable one; this tells them
    // apart.
    if (!entryExists(folder_ / InstallFolder::journalName))
        return 0;
    // Nothing in it can be acted on; kept, it would have every start run this again.
    clearJournal();
    log("journal unreadable, ignored");
    return 1;
}

int BundleInstaller::repair(const InstallJournal& journal)
{
    log(dateText() + " resume " + journal.target.string());
    if (!confined(journal)) {
        // Only the journal goes; the paths it names are left alone.
        clearJournal();
        log("journal names paths outside the install, ignored");
        return 1;
    }
    const fs::path incoming = InstallFolder::incomingBundlePath(journal.target);
    // Only a copy that had passed its start check goes in; a half-made or unproven one goes.
    if (journal.phase != InstallJournal::Phase::swap) {
        keepOld(journal, "cut install undone, old app kept");
        return 0;
    }
    // In the swap phase the builds on disk show which side of the exchange the cut fell on. Going
    // from 41 to 42, a 42 at the installed path means that it happened and only the cleanup is
    // left; a 42 at incoming means that it is still to be done. With 42 at neither, the installed
    // bundle stays.
    if (buildOf(journal.target) == journal.newBuild) {
        removeAll(incoming); // the replaced bundle
        removeAll(journal.staged);
        clearJournal();
        log("cut install finished, new app kept");
        return 0;
    }
    if (buildOf(incoming) == journal.newBuild)
        swapIn(journal); // the exchange had not happened yet
    else
        keepOld(journal, "cut install undone, old app kept");
    // The result is 0 whether the swap went through or not: the cut install is settled, and the
    // log tells how.
    return 0;
}

} // namespace halcyon::installer
