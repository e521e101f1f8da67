#pragma once

#include "core/workspace/VMState.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace halcyon {

// What the window shows of the workspace: its status line, the last error, whether an operation
// holds it (busy) or the VM runs (active), and the progress of template work. It changes only
// through transition(); the controller carries out what each transition asks for.
struct WorkspaceState {
    // The template work under way; a late report of another kind changes nothing.
    enum class TemplateWork { none, download, import };

    std::string status = "尚未启动";
    std::optional<std::string> error = std::nullopt;
    bool busy = false;
    bool active = false;
    // A start is building the VM configuration (busy meanwhile).
    bool preparingStart = false;
    // Fraction 0…1 of the template download; none when no download runs.
    std::optional<double> downloadProgress = std::nullopt;
    // Fraction 0…1 of the disk a downloaded template's import has written; none otherwise.
    std::optional<double> importProgress = std::nullopt;
    TemplateWork templateWork = TemplateWork::none;

    // Nothing holds the workspace: it may be started, opened anew or filled from a template.
    bool idle() const { return !busy && !active; }
    // Installing an update ends the application, which would cut the running VM or work short.
    bool blocksUpdateInstall() const { return !idle(); }

    bool operator==(const WorkspaceState&) const = default;
};

// What happens to the workspace. Descriptions are the user-facing texts of failures.
namespace WorkspaceEvents {

// The user asks for a start.
struct StartAsked {
    bool operator==(const StartAsked&) const = default;
};
// The workspace lock is held by the VM keeper of an earlier run, whose guest is still shutting
// down (after the application ended without stopping it): the start waits for it to let go.
struct StartWaitsForLastRun {
    bool operator==(const StartWaitsForLastRun&) const = default;
};
// The locks are held; the configuration is being built.
struct PreparationBegan {
    bool operator==(const PreparationBegan&) const = default;
};
// The configuration is built; notes are the log lines of its building.
struct ConfigurationPrepared {
    std::vector<std::string> notes;
    bool operator==(const ConfigurationPrepared&) const = default;
};
// Taking the locks, building the configuration or making the VM failed.
struct StartFailed {
    std::vector<std::string> notes;
    std::string description;
    bool operator==(const StartFailed&) const = default;
};
// The VM is made and its guest bridge listens: it is to be started.
struct MachineLaunched {
    bool fromInstaller = false;
    bool operator==(const MachineLaunched&) const = default;
};
// The VM's start completed; failure is its description when it failed.
struct StartFinished {
    std::optional<std::string> failure;
    bool operator==(const StartFinished&) const = default;
};
struct MachineReported {
    VMState state = VMState::stopped;
    bool operator==(const MachineReported&) const = default;
};
struct GuestStopped {
    bool operator==(const GuestStopped&) const = default;
};
struct MachineStoppedWithError {
    std::string description;
    bool operator==(const MachineStoppedWithError&) const = default;
};
// The guest was asked to power off.
struct ShutdownRequested {
    bool operator==(const ShutdownRequested&) const = default;
};
// The user asks for a hard stop of a VM that can be stopped.
struct ForceStopAsked {
    bool operator==(const ForceStopAsked&) const = default;
};
struct ForceStopFinished {
    std::optional<std::string> failure;
    bool operator==(const ForceStopFinished&) const = default;
};
// An operation failed (settings, opening a workspace, the shutdown request).
struct Failed {
    std::string description;
    bool operator==(const Failed&) const = default;
};
// A choice in a dialog cannot be taken; the message says why and goes to no log.
struct ChoiceRefused {
    std::string message;
    bool operator==(const ChoiceRefused&) const = default;
};
// Another existing workspace, named name, is now current.
struct WorkspaceOpened {
    std::string name;
    bool operator==(const WorkspaceOpened&) const = default;
};
// The workspace a template made, named name, is now current.
struct TemplateAdopted {
    std::string name;
    bool operator==(const TemplateAdopted&) const = default;
};
struct DownloadBegan {
    bool operator==(const DownloadBegan&) const = default;
};
// The feed named the release whose template is downloaded.
struct DownloadReleaseFound {
    std::string version;
    bool operator==(const DownloadReleaseFound&) const = default;
};
// Bytes of the download; done reaching total finishes it and begins its import.
struct DownloadProgressed {
    std::int64_t done = 0;
    std::int64_t total = 0;
    bool operator==(const DownloadProgressed&) const = default;
};
struct DownloadPaused {
    bool operator==(const DownloadPaused&) const = default;
};
// The import of a template folder begins.
struct ImportBegan {
    bool operator==(const ImportBegan&) const = default;
};
// Disk bytes written by the import that follows a download.
struct ImportProgressed {
    std::uint64_t written = 0;
    std::uint64_t total = 0;
    bool operator==(const ImportProgressed&) const = default;
};
// The template's download, its import or adopting its workspace failed.
struct ImportFailed {
    std::string description;
    bool operator==(const ImportFailed&) const = default;
};
// The download or import has ended, whatever its outcome (a cancelled import says nothing
// else).
struct TemplateWorkEnded {
    bool operator==(const TemplateWorkEnded&) const = default;
};

} // namespace WorkspaceEvents

using WorkspaceEvent =
    std::variant<WorkspaceEvents::StartAsked, WorkspaceEvents::StartWaitsForLastRun,
                 WorkspaceEvents::PreparationBegan, WorkspaceEvents::ConfigurationPrepared,
                 WorkspaceEvents::StartFailed, WorkspaceEvents::MachineLaunched,
                 WorkspaceEvents::StartFinished, WorkspaceEvents::MachineReported,
                 WorkspaceEvents::GuestStopped, WorkspaceEvents::MachineStoppedWithError,
                 WorkspaceEvents::ShutdownRequested, WorkspaceEvents::ForceStopAsked,
                 WorkspaceEvents::ForceStopFinished, WorkspaceEvents::Failed,
                 WorkspaceEvents::ChoiceRefused, WorkspaceEvents::WorkspaceOpened,
                 WorkspaceEvents::TemplateAdopted, WorkspaceEvents::DownloadBegan,
                 WorkspaceEvents::DownloadReleaseFound, WorkspaceEvents::DownloadProgressed,
                 WorkspaceEvents::DownloadPaused, WorkspaceEvents::ImportBegan,
                 WorkspaceEvents::ImportProgressed, WorkspaceEvents::ImportFailed,
                 WorkspaceEvents::TemplateWorkEnded>;

// What the controller must do after a transition, in this order.
struct WorkspaceEffect {
    enum class Kind {
        // Append text to the log.
        log,
        // Nobody may answer on the guest bridge's port once the VM it served has stopped.
        closeGuestListener,
        // Drop the last VM, take the locks and build the configuration.
        beginStart,
        startMachine,
        forceStopMachine
    };

    Kind kind = Kind::log;
    std::string text;

    static WorkspaceEffect log(std::string text) { return {Kind::log, std::move(text)}; }
    bool operator==(const WorkspaceEffect&) const = default;
};

struct WorkspaceTransition {
    WorkspaceState state;
    std::vector<WorkspaceEffect> effects;

    bool operator==(const WorkspaceTransition&) const = default;
};

// What a start says while it waits for the last run's keeper (StartWaitsForLastRun), and when the
// keeper still holds the workspace after that wait.
inline constexpr const char* waitingForLastRunStatus = "等待上次的客户机关机…";
inline constexpr const char* waitingForLastRunMessage =
    "上次运行的客户机仍在关机（最多约需 20 秒），关机完成后会自动启动。";
inline constexpr const char* lastRunStillHoldsMessage =
    "上次运行的客户机仍未关机完成，工作空间仍被占用。请稍后再点「启动工作台」。";

// The state after event, and what is then to be done. Pure.
WorkspaceTransition transition(const WorkspaceState& state, const WorkspaceEvent& event);

} // namespace halcyon
