/*
 * Holds the current workspace's directory, settings and lock, and sends its slow file work to a
 * pool with a single thread. begin() sets the state at startup; after that open() and adopt()
 * differ only in how they prepare, and both run through switchTo() and commit(). Background tasks
 * work on copies taken on the main thread, and their results come back there, so the members need
 * no mutex. Saves, switches and sweeps share one queue and run in the order they were requested.
 */
#include "desktop/controller/WorkspaceSession.h"

#include "core/common/ErrorDescription.h"
#include "core/workspace/LeftoverSweep.h"
#include "desktop/async/MainThread.h"
#include "desktop/controller/ControllerLog.h"
#include "platform/HostInfo.h"

#include <system_error>
#include <vector>

namespace halcyon {
namespace fs = std::filesystem;

namespace {

// Gives the parent folder in one normal form, such as "/a/vms" for "/a/vms/new".
// templateWorkBegins() and templateWorkEnds() both use it, so the same destination leads to the
// same remembered entry.
fs::path folderOf(const fs::path& destination)
{
    std::error_code ignored;
    return WorkspaceStore::standardized(fs::absolute(destination, ignored)).parent_path();
}

// A sweep is tried again at the next start; what stopped this one is only worth a diagnostic.
void logSweepFailure(const Outcome<void>& outcome)
{
    if (outcome.error)
        qCWarning(controllerLog) << "leftovers not cleared:"
                                 << describeError(outcome.error).c_str();
}

} // namespace

WorkspaceSession::WorkspaceSession(Parts parts, QObject* parent)
    : QObject(parent)
    , parts_(std::move(parts))
    , store_(parts_.preferences, parts_.defaultDirectory)
{
    // With one thread the queue order is the running order: an older settings write cannot finish
    // after a newer one and overwrite it.
    writer_.setMaxThreadCount(1);
}

WorkspaceSession::~WorkspaceSession()
{
    writer_.waitForDone();
}

std::exception_ptr WorkspaceSession::begin(const std::optional<fs::path>& storageDirectory)
{
    const WorkspaceStore::Choice choice = store_.choose(storageDirectory);
    // Set before loading, so directory() names the chosen place even when its settings cannot be
    // read. The sweeps below are queued in that case too.
    directory_ = choice.directory;
    std::exception_ptr failure;
    try {
        const auto loaded = WorkspaceStore::load(choice);
        settings_ = loaded ? *loaded
                           : VMSettings::recommended(parts_.host.logicalProcessors(),
                                                     parts_.host.physicalMemory(), 40);
    } catch (...) {
        failure = std::current_exception();
    }
    sweepLeftovers(directory_);
    sweepWorkFolders();
    return failure;
}

bool WorkspaceSession::setSettings(const VMSettings& settings)
{
    // False for equal settings lets the caller skip its follow-up work. Only the copy in memory
    // changes here; saveSettings() writes it to disk.
    if (settings_ == settings)
        return false;
    settings_ = settings;
    return true;
}

void WorkspaceSession::lock()
{
    // A repeated call does nothing. If the constructor throws, lock_ stays empty and holdsLock()
    // remains false.
    if (!lock_)
        lock_ = std::make_unique<WorkspaceLock>(directory_);
}

void WorkspaceSession::open(const fs::path& chosen, Settled settled)
{
    // Worked out here because lock_ and directory_ belong to the main thread. It tells the
    // preparation that the chosen workspace is already locked by this session. The host's figures
    // are likewise taken as values before the writer starts.
    const bool holdsCurrent = lock_ && WorkspaceStore::sameWorkspace(chosen, directory_);
    switchTo(
        chosen,
        [chosen, holdsCurrent, host = WorkspaceStore::figuresOf(parts_.host)] {
            return WorkspaceStore::prepareOpen(chosen, holdsCurrent, host);
        },
        std::move(settled));
}

void WorkspaceSession::adopt(const fs::path& directory, Settled settled)
{
    switchTo(
        directory,
        [directory, host = WorkspaceStore::figuresOf(parts_.host)] {
            return WorkspaceStore::prepareAdoption(directory, host);
        },
        std::move(settled));
}

void WorkspaceSession::switchTo(const fs::path& directory, Prepare prepare, Settled settled)
{
    switching_ = true;
    inBackground(
        this,
        // Shared: the hand-over to the main thread copies what it carries.
        [prepare = std::move(prepare)] {
            return std::make_shared<WorkspaceStore::Prepared>(prepare());
        },
        [directory, settled = std::move(settled)](
            WorkspaceSession& self,
            const Outcome<std::shared_ptr<WorkspaceStore::Prepared>>& prepared) {
            // Cleared before settled runs on either outcome, so a callback that asks switching()
            // or starts another switch finds this one ended.
            self.switching_ = false;
            if (prepared.error) {
                settled(prepared.error);
                return;
            }
            // The shared pointer is const here but what it points to is not, so the result, with
            // the lock it owns, can be moved out.
            self.commit(directory, std::move(**prepared.value));
            settled(nullptr);
        },
        &writer_);
}

void WorkspaceSession::commit(const fs::path& directory, WorkspaceStore::Prepared prepared)
{
    // The lock held so far goes only now, when the new one is in hand (or is the same).
    if (prepared.lock)
        lock_ = std::move(prepared.lock);
    // Reached only after a whole preparation, so the remembered folder never points to a workspace
    // that failed to open. An empty prepared.lock has left the held lock in place above.
    directory_ = directory;
    settings_ = std::move(prepared.settings);
    store_.remember(directory);
    sweepLeftovers(directory);
}

// Directory and settings are copied at the call. Saving A and then B leaves B in the file, and a
// switch committed before the write runs does not redirect it to the new directory.
void WorkspaceSession::saveSettings(std::function<void(const std::exception_ptr&)> saved)
{
    // The write (with its fsync) runs on the one writer, in the order of the calls.
    inBackground(
        this,
        [directory = directory_, settings = settings_] {
            WorkspaceStore::saveSettings(directory, settings);
        },
        [saved = std::move(saved)](WorkspaceSession&, const Outcome<void>& outcome) {
            saved(outcome.error);
        },
        &writer_);
}

// Needs a matching templateWorkEnds() with the same destination. An entry still there at the next
// start is what sweepWorkFolders() works from.
void WorkspaceSession::templateWorkBegins(const fs::path& destination)
{
    store_.rememberWorkFolder(folderOf(destination));
}

void WorkspaceSession::templateWorkEnds(const fs::path& destination)
{
    store_.forgetWorkFolder(folderOf(destination));
}

void WorkspaceSession::sweepLeftovers(const fs::path& directory)
{
    inBackground(
        this, [directory] { LeftoverSweep::sweepWorkspace(directory); },
        [](WorkspaceSession&, const Outcome<void>& outcome) { logSweepFailure(outcome); },
        &writer_);
}

void WorkspaceSession::sweepWorkFolders()
{
    // Where template work was under way when the application last ended.
    const std::vector<fs::path> places = store_.workFolders();
    if (places.empty())
        return;
    // The places are forgotten only after the sweep has run, back on the main thread where store_
    // is used. If the application ends before that, they are still remembered at the next start.
    inBackground(
        this,
        [places] {
            for (const fs::path& place : places)
                LeftoverSweep::sweepBeside(place);
        },
        [places](WorkspaceSession& self, const Outcome<void>& outcome) {
            logSweepFailure(outcome);
            for (const fs::path& place : places)
                self.store_.forgetWorkFolder(place);
        },
        &writer_);
}

} // namespace halcyon
