#include "desktop/update/UpdateController.h"

#include "core/common/ErrorDescription.h"
#include "core/common/FileSystem.h"
#include "core/update/NameExchange.h"
#include "desktop/async/MainThread.h"
#include "platform/UserPaths.h"

#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QProcess>

namespace halcyon {
namespace fs = std::filesystem;
namespace {

Q_LOGGING_CATEGORY(updateLog, "halcyon.update")

QString text(const std::string& value)
{
    return QString::fromStdString(value);
}

} // namespace

fs::path UpdateController::defaultWorkFolder(const BundleInfo& bundle)
{
    return platform::cachesDirectory() / bundle.identifierOrDevelopment() / "updates";
}

void UpdateController::writeHealthMark(const fs::path& workFolder, std::int64_t build)
{
    // The work folder may not exist yet, as a download is not the only reason to need it.
    createPrivateDirectories(workFolder);
    writeFileAtomically(workFolder / InstallFolder::healthMarkName,
                        InstallFolder::healthMark(build, QCoreApplication::applicationPid()), 0600);
}

UpdateController::UpdateController(Deployment deployment, Host host, Options options,
                                   QObject* parent)
    : QObject(parent)
    , deployment_(std::move(deployment))
    , host_(std::move(host))
    , options_(options)
    , blocked_(blocker(host_.bundle))
{
    // The entry names both: an empty lookup would mean direct connections without anyone
    // having chosen them, an empty folder the process's current one.
    if (!host_.systemProxy || host_.workFolder.empty())
        throw std::invalid_argument("UpdateController needs the host's proxy and work folder");
    deployment_.validate();
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &UpdateController::periodicCheck);
    takeRollbackNotice();
}

UpdateController::UpdateController(Deployment deployment, Host host, QObject* parent)
    : UpdateController(std::move(deployment), std::move(host), Options{}, parent)
{}

fs::path UpdateController::refusedBuildsFile() const
{
    // Beside the work folder: every download starts that afresh.
    return host_.workFolder.parent_path() / "refused-builds";
}

void UpdateController::takeRollbackNotice()
{
    try {
        std::istringstream lines(readFile(refusedBuildsFile()));
        for (std::int64_t build = 0; lines >> build;)
            refused_.insert(build);
    } catch (const fs::filesystem_error& error) {
        // None refused yet, unless the list is there and cannot be read.
        if (error.code() != std::errc::no_such_file_or_directory)
            qCWarning(updateLog) << "the refused builds cannot be read:" << error.what();
    }
    const fs::path noticeFile = host_.workFolder / InstallFolder::rollbackNoticeName;
    std::optional<InstallFolder::RollbackNotice> notice;
    try {
        notice = InstallFolder::RollbackNotice::parse(readFile(noticeFile));
    } catch (const fs::filesystem_error& error) {
        if (error.code() != std::errc::no_such_file_or_directory)
            qCWarning(updateLog) << "the rollback notice cannot be read:" << error.what();
        return; // nothing was rolled back, as far as can be told
    }
    std::error_code ignored;
    fs::remove(noticeFile, ignored); // shown once
    if (!notice)
        return;
    refused_.insert(notice->build);
    std::string list;
    for (const std::int64_t build : refused_)
        list += std::to_string(build) + "\n";
    try {
        createPrivateDirectories(refusedBuildsFile().parent_path());
        writeFileAtomically(refusedBuildsFile(), list, 0600);
    } catch (...) {
        // Refused for this run only: the build is offered again after the next start.
        qCWarning(updateLog) << "the refused build is not kept for the next start:"
                             << describeError(std::current_exception()).c_str();
    }
    state_ = refusedState(text(notice->version));
}

UpdateController::State UpdateController::refusedState(const QString& version)
{
    return State::failed(QStringLiteral("新版本 v") + version +
                         QStringLiteral(" 未能启动，已恢复原版本。"));
}

bool UpdateController::refuses(const UpdateRelease& release)
{
    if (refused_.contains(release.build))
        return true;
    // A newer build than every refused one is published: their refusal has ended.
    if (!refused_.empty() && release.build > *refused_.rbegin()) {
        refused_.clear();
        std::error_code ignored;
        fs::remove(refusedBuildsFile(), ignored); // else they are only refused for longer
    }
    return false;
}

UpdateController::~UpdateController()
{
    // Asks running workers to stop and does not wait for them. They hold copies of their inputs
    // and a token, not the controller's members.
    stop_.request_stop();
}

std::optional<QString> UpdateController::blocker(const BundleInfo& bundle)
{
    if (!bundle.bundlePath)
        return QString::fromUtf8(notInstalledMessage);
    if (bundle.packageManaged)
        return QString::fromUtf8(notWritableMessage);
    const fs::path& path = *bundle.bundlePath;
    const fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    if (::access(parent.c_str(), W_OK) != 0 || ::access(path.c_str(), W_OK) != 0)
        return QString::fromUtf8(notWritableMessage);
    // Without an exchange of names the installed path would be empty for a moment, and a cut
    // there would leave no application to start.
    if (!NameExchange::supportedIn(parent))
        return QString::fromUtf8(noExchangeMessage);
    return std::nullopt;
}

void UpdateController::start()
{
    // A build-tree copy could never install what it finds: it only checks when asked. The package
    // manager updates a packaged copy.
    if (started_ || !host_.bundle.bundlePath || host_.bundle.packageManaged)
        return;
    started_ = true;
    timer_.start(options_.firstCheckDelay);
}

void UpdateController::periodicCheck()
{
    if (state_.kind == State::Kind::ready || state_.kind == State::Kind::checking ||
        state_.kind == State::Kind::downloading) {
        // The timer has just run out, so it is armed again even when this round is skipped.
        timer_.start(options_.checkInterval);
        return;
    }
    // Tells endCheck to arm the timer again. The early returns in check cannot leave the flag set:
    // the states they test were ruled out above, and start does not arm the timer for a packaged
    // copy.
    periodicRunning_ = true;
    check(false);
}

void UpdateController::setState(State state)
{
    // Setting an equal state emits nothing, so listeners hear of real changes only.
    if (state_ == state)
        return;
    state_ = std::move(state);
    Q_EMIT stateChanged();
}

void UpdateController::check(bool manual)
{
    // The package manager updates a packaged copy: a user who asks is told so, nothing is fetched.
    if (host_.bundle.packageManaged) {
        if (manual) {
            setState(State::failed(*blocked_));
            Q_EMIT checkFinished();
        }
        return;
    }
    if (state_.kind == State::Kind::checking || state_.kind == State::Kind::downloading)
        return;
    if (state_.kind == State::Kind::ready && !manual)
        return;
    const State previous = state_;
    setState(State::checking());

    const std::stop_token stop = stop_.get_token();
    inBackground(
        this,
        [source = deployment_, build = currentBuild(), proxy = host_.systemProxy, stop] {
            return UpdateInstaller::check(source, build, proxy, stop);
        },
        [manual, previous](UpdateController& self,
                           const Outcome<std::optional<UpdateRelease>>& outcome) {
            if (outcome.error) {
                self.fail(manual, outcome.error);
                return;
            }
            const std::optional<UpdateRelease>& release = *outcome.value;
            if (!release) {
                self.setState(manual ? State::upToDate() : State::idle());
                self.endCheck();
            } else if (self.refuses(*release)) {
                // Said again to a user who asks, so that it never reads as "up to date".
                self.setState(manual ? refusedState(text(release->version)) : State::idle());
                self.endCheck();
            } else if (previous == State::ready(*release)) {
                self.setState(previous);
                self.endCheck();
            } else {
                self.download(*release, manual);
            }
        });
}

void UpdateController::download(const UpdateRelease& release, bool manual)
{
    setState(State::downloading(text(release.version)));
    // A quit ends the worker at its next look at stop; staging then removes its folder.
    const auto work = [source = deployment_, release, folder = host_.workFolder,
                       proxy = host_.systemProxy, identifier = host_.bundle.identifier,
                       stop = stop_.get_token()] {
        const fs::path archive =
            UpdateInstaller::download(source, release, folder, {}, proxy, stop);
        return UpdateInstaller::stage(source, release, archive, identifier, stop);
    };
    inBackground(this, work,
                 [manual, release](UpdateController& self, const Outcome<fs::path>& outcome) {
                     if (outcome.error) {
                         self.fail(manual, outcome.error);
                         return;
                     }
                     self.staged_ = *outcome.value;
                     self.setState(State::ready(release));
                     self.endCheck();
                 });
}

// A check the user asked for shows the error; a periodic one falls back to idle without a message.
void UpdateController::fail(bool manual, const std::exception_ptr& error)
{
    setState(manual ? State::failed(text(describeError(error))) : State::idle());
    endCheck();
}

void UpdateController::endCheck()
{
    // The interval counts from the end of a periodic check, download included. A manual check
    // leaves the timer as it is.
    if (periodicRunning_) {
        periodicRunning_ = false;
        timer_.start(options_.checkInterval);
    }
    Q_EMIT checkFinished();
}

bool UpdateController::launchInstaller(bool relaunch)
{
    if (installerLaunched_ || blocked_ || state_.kind != State::Kind::ready || !staged_ ||
        !entryExists(*staged_))
        return false;
    // A copy runs, so that replacing the bundle never replaces the running installer; beside the
    // bundle, on a file system that runs programs (the cache folder may not).
    const fs::path installer = InstallFolder::installerCopyPath(*host_.bundle.bundlePath);
    try {
        writeFileAtomically(
            installer,
            readFile(*host_.bundle.bundlePath / "Contents/bin" / InstallFolder::installerName),
            0700);
    } catch (...) {
        setState(State::failed(QStringLiteral("无法启动更新：") +
                               text(describeError(std::current_exception()))));
        return false;
    }
    const qint64 pid =
        options_.processId != 0 ? options_.processId : QCoreApplication::applicationPid();
    const QStringList arguments = {text(host_.workFolder.string()),
                                   text(deployment_.feedPublicKey),
                                   QString::number(pid),
                                   text(staged_->string()),
                                   text(host_.bundle.bundlePath->string()),
                                   relaunch ? QStringLiteral("1") : QStringLiteral("0"),
                                   QString::number(options_.healthGrace.count())};
    if (!QProcess::startDetached(text(installer.string()), arguments)) {
        // Qt does not say why a detached start failed; the program is all there is to name.
        setState(State::failed(QStringLiteral("无法启动更新：无法运行 ") +
                               text(installer.string()) + QStringLiteral("。")));
        return false;
    }
    installerLaunched_ = true;
    return true;
}

void UpdateController::recordHealthy() const
{
    if (!host_.bundle.bundlePath || host_.bundle.packageManaged)
        return;
    try {
        writeHealthMark(host_.workFolder, currentBuild());
    } catch (...) {
        // The mark only tells that this build came up: nothing waits for it.
        qCWarning(updateLog) << "the health mark was not written:"
                             << describeError(std::current_exception()).c_str();
    }
}

} // namespace halcyon
