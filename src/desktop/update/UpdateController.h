#pragma once

#include "core/http/ProxyLookup.h"
#include "core/update/BundleInfo.h"
#include "core/update/InstallFolder.h"
#include "core/update/UpdateInstaller.h"
#include "core/update/UpdateRelease.h"
#include "desktop/update/InstallerLauncher.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>

#include <QObject>
#include <QString>
#include <QTimer>

namespace halcyon {

// Keeps the application up to date without replacing it while it runs: checks the update feed
// shortly after start and then periodically (or when asked), has UpdateInstaller download and
// stage a newer build in a private work folder, and on request writes and starts the installer
// program that swaps the bundles once the application has quit. Main thread only; the
// installer's steps run on worker threads and report back here.
class UpdateController : public QObject, public InstallerLauncher {
    Q_OBJECT

public:
    struct State {
        enum class Kind { idle, checking, upToDate, downloading, ready, failed };
        Kind kind = Kind::idle;
        QString text;                         // downloading: the version; failed: the message
        std::optional<UpdateRelease> release; // ready: the staged release

        bool operator==(const State&) const = default;
        static State idle() { return {}; }
        static State checking() { return {Kind::checking, {}, {}}; }
        static State upToDate() { return {Kind::upToDate, {}, {}}; }
        static State downloading(QString version)
        {
            return {Kind::downloading, std::move(version), {}};
        }
        static State ready(UpdateRelease release) { return {Kind::ready, {}, std::move(release)}; }
        static State failed(QString message) { return {Kind::failed, std::move(message), {}}; }
    };

    using Deployment = UpdateInstaller::Source;

    // What the entry hands over from the host.
    struct Host {
        // The bundle this process runs from (platform::currentBundle() in the application).
        BundleInfo bundle;
        // Where archives are unpacked and the installer written (defaultWorkFolder(bundle) in
        // the application).
        std::filesystem::path workFolder;
        // The host's proxy settings (noProxy() for direct connections).
        ProxyLookup systemProxy;
    };

    struct Options {
        std::chrono::milliseconds firstCheckDelay = std::chrono::seconds(20);
        std::chrono::milliseconds checkInterval = std::chrono::hours(6);
        // The process the installer waits for; this one when 0.
        qint64 processId = 0;
        // How long the new build's headless start check may take at an install before it counts
        // as failed.
        std::chrono::seconds healthGrace{InstallFolder::defaultHealthGraceSeconds};
    };

    static constexpr const char* notInstalledMessage =
        "当前运行的不是已安装的应用（例如构建目录中的程序），无法自动更新。";
    static constexpr const char* notWritableMessage =
        "当前账户无权替换此位置的应用，无法自动更新。";
    static constexpr const char* noExchangeMessage =
        "应用所在的文件系统不支持一步替换文件夹，无法自动更新。";

    // Throws SettingsError for an unusable deployment (Deployment::validate), and
    // std::invalid_argument for a host without a proxy lookup or a work folder. A build whose
    // start check failed at an install shows once as the failed state "新版本 v<version> 未能启动，
    // 已恢复原版本。" and is not offered again until a newer one is published; a manual check that
    // finds it says so again.
    UpdateController(Deployment deployment, Host host, Options options, QObject* parent = nullptr);
    UpdateController(Deployment deployment, Host host, QObject* parent = nullptr);
    ~UpdateController() override;

    const State& state() const { return state_; }
    // Why this copy cannot replace itself; computed once, at creation.
    const std::optional<QString>& blocked() const { return blocked_; }
    const std::optional<std::filesystem::path>& staged() const { return staged_; }
    bool installerLaunched() const { return installerLaunched_; }
    // The running build (CFBundleVersion; 0 without one).
    std::int64_t currentBuild() const { return host_.bundle.currentBuild(); }

    // Starts the periodic check (first after firstCheckDelay, then every checkInterval) once.
    // A copy that does not run from an installed bundle makes no periodic checks.
    void start();
    // Checks the feed now; returns at once, the outcome shows in state. manual: the user asked,
    // so failures and "up to date" are shown instead of falling back to idle.
    void check(bool manual);
    bool launchInstaller(bool relaunch) override;
    // This version is up (its window is shown): writes its health mark. Nothing for a copy that
    // is not installed.
    void recordHealthy() const;

    // The blocking reason for a bundle (nothing when it can be replaced): not installed, packaged,
    // not writable, or on a file system that cannot swap two folders in one step (probed there).
    static std::optional<QString> blocker(const BundleInfo& bundle);
    // The caches folder, then the bundle identifier (or the development one), then "updates".
    static std::filesystem::path defaultWorkFolder(const BundleInfo& bundle);
    // Writes the health mark of build (this process) into workFolder, atomically.
    static void writeHealthMark(const std::filesystem::path& workFolder, std::int64_t build);
    // Builds whose start check failed at an install: not offered again until a newer build is
    // published. Kept beside the work folder, which every download clears.
    const std::set<std::int64_t>& refusedBuilds() const { return refused_; }

Q_SIGNALS:
    void stateChanged();
    // A check that ran (was not skipped) has ended, whatever its outcome.
    void checkFinished();

private:
    void setState(State state);
    void download(const UpdateRelease& release, bool manual);
    void fail(bool manual, const std::exception_ptr& error);
    void endCheck();
    void periodicCheck();
    void takeRollbackNotice();
    // Whether release is a refused build; a newer one than all of them ends their refusal.
    bool refuses(const UpdateRelease& release);
    static State refusedState(const QString& version);
    std::filesystem::path refusedBuildsFile() const;

    Deployment deployment_;
    Host host_;
    Options options_;
    std::stop_source stop_;
    State state_;
    std::optional<QString> blocked_;
    std::optional<std::filesystem::path> staged_;
    std::set<std::int64_t> refused_;
    bool installerLaunched_ = false;
    bool started_ = false;
    bool periodicRunning_ = false;
    QTimer timer_;
};

} // namespace halcyon
