/*
 * Works out how the workspace's displayed state changes on an event and which effects must follow,
 * doing no I/O itself. transition() copies the state and std::visit picks the apply() overload for
 * the event's type, which edits the copy and appends effects in the order they are to be carried
 * out. Handlers that ignore an event under some condition test the state before it. A normal start
 * passes through StartAsked, PreparationBegan, ConfigurationPrepared, MachineLaunched and
 * StartFinished; template work ends with TemplateWorkEnded, which releases busy.
 */
#include "core/workspace/WorkspaceState.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace halcyon {
namespace {

using Effect = WorkspaceEffect;
using namespace WorkspaceEvents;

// One decimal, as the status line shows gigabytes; the same in every locale.
std::string oneDecimal(double value)
{
    // The largest std::int64_t byte count divided by 1e9 gives about 9223372036.9, twelve
    // characters, so 32 hold whatever downloadStatus() passes.
    std::array<char, 32> buffer{};
    const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                       std::chars_format::fixed, 1);
    // to_chars writes no terminating NUL, so the returned end pointer bounds the text.
    return {buffer.data(), written.ptr};
}

std::string downloadStatus(std::int64_t done, std::int64_t total)
{
    // Gigabytes are decimal here: 2500000000 of 8000000000 bytes reads "2.5 / 8.0 GB".
    return "正在下载模板 " + oneDecimal(static_cast<double>(done) / 1e9) + " / " +
           oneDecimal(static_cast<double>(total) / 1e9) + " GB";
}

void logNotes(std::vector<Effect>& effects, const std::vector<std::string>& notes)
{
    for (const std::string& note : notes)
        effects.push_back(Effect::log(note));
}

// The VM is gone: nothing holds the workspace any more.
void machineEnded(WorkspaceTransition& next, const char* status)
{
    // Queued whatever the earlier state, so a stopped report followed by GuestStopped asks for it
    // twice.
    next.effects.push_back({Effect::Kind::closeGuestListener, {}});
    next.state.status = status;
    next.state.active = false;
    next.state.busy = false;
}

void failWith(WorkspaceTransition& next, const std::string& description)
{
    // Replaces an earlier error rather than adding to it; the log keeps both.
    next.state.error = description;
    next.effects.push_back(Effect::log(description));
}

void machineReported(WorkspaceTransition& next, VMState state)
{
    // Only running, stopped and error touch active and busy. The other states change just the
    // status line, so a VM that was active stays active while paused and idle() remains false.
    switch (state) {
    case VMState::stopped:
        machineEnded(next, "已停止");
        break;
    case VMState::running:
        next.state.status = "运行中";
        next.state.active = true;
        next.state.busy = false;
        break;
    case VMState::error:
        // The report carries no description, so error is left as it is; MachineStoppedWithError
        // supplies the text.
        machineEnded(next, "虚拟机错误");
        break;
    case VMState::starting:
        next.state.status = "正在启动";
        break;
    case VMState::stopping:
        next.state.status = "正在关机";
        break;
    case VMState::paused:
    case VMState::pausing:
    case VMState::resuming:
    case VMState::saving:
    case VMState::restoring:
        next.state.status = "状态变更中";
        break;
    }
}

// One step per kind of event: each reads the state before the event (before) and changes
// next, which starts as a copy of it.

// Starting the VM.

void apply(WorkspaceTransition& next, const WorkspaceState& before, const StartAsked&)
{
    if (!before.idle())
        return;
    next.state.error.reset();
    // busy is not set yet: PreparationBegan or StartWaitsForLastRun does that as beginStart
    // proceeds.
    next.effects.push_back({Effect::Kind::beginStart, {}});
}

void apply(WorkspaceTransition& next, const WorkspaceState&, const StartWaitsForLastRun&)
{
    next.state.busy = true;
    // This text also serves as a marker: StartFailed compares the status with the same constant to
    // see whether the wait was still showing.
    next.state.status = waitingForLastRunStatus;
    next.effects.push_back(Effect::log(waitingForLastRunMessage));
}

void apply(WorkspaceTransition& next, const WorkspaceState&, const PreparationBegan&)
{
    next.state.busy = true;
    next.state.preparingStart = true;
}

void apply(WorkspaceTransition& next, const WorkspaceState&, const ConfigurationPrepared& prepared)
{
    next.state.preparingStart = false;
    logNotes(next.effects, prepared.notes);
}

void apply(WorkspaceTransition& next, const WorkspaceState&, const StartFailed& failed)
{
    WorkspaceState& s = next.state;
    s.preparingStart = false;
    s.busy = false;
    // The wait is over: the last run's guest is not shutting down any more.
    if (s.status == waitingForLastRunStatus)
        s.status = "已停止";
    // Notes go before the failure, so the log ends with the reason the start stopped.
    logNotes(next.effects, failed.notes);
    failWith(next, failed.description);
}

void apply(WorkspaceTransition& next, const WorkspaceState&, const MachineLaunched& launched)
{
    next.state.busy = true;
    // Set before the start has succeeded, so the workspace counts as held from here; a failed
    // StartFinished takes it back.
    next.state.active = true;
    next.state.status = "正在启动";
    next.effects.push_back({Effect::Kind::startMachine, {}});
    next.effects.push_back(
        Effect::log(launched.fromInstaller ? "挂载安装镜像并启动" : "从磁盘启动"));
}

void apply(WorkspaceTransition& next, const WorkspaceState&, const StartFinished& finished)
{
    // On success nothing else changes: active was set at launch, and the running status comes from
    // MachineReported.
    next.state.busy = false;
    if (finished.failure) {
        next.effects.push_back({Effect::Kind::closeGuestListener, {}});
        next.state.active = false;
        failWith(next, *finished.failure);
    }
}

// The running VM and its stop.

void apply(WorkspaceTransition& next, const WorkspaceState&, const MachineReported& reported)
{
    machineReported(next, reported.state);
}

void apply(WorkspaceTransition& next, const WorkspaceState&, const GuestStopped&)
{
    machineEnded(next, "已停止");
    next.effects.push_back(Effect::log("客户机已关机"));
}

void apply(WorkspaceTransition& next, const WorkspaceState&, const MachineStoppedWithError& stopped)
{
    machineEnded(next, "虚拟机错误");
    failWith(next, stopped.description);
}

void apply(WorkspaceTransition& next, const WorkspaceState&, const ShutdownRequested&)
{
    // Leaves busy alone, so a force stop can still be asked for while the guest shuts down.
    next.effects.push_back(Effect::log("已发送正常关机请求，请等待客户机退出。"));
}

void apply(WorkspaceTransition& next, const WorkspaceState& before, const ForceStopAsked&)
{
    // Tests busy alone, not active; it keeps a second request from queuing another stop while the
    // first is under way.
    if (before.busy)
        return;
    next.state.busy = true;
    next.effects.push_back({Effect::Kind::forceStopMachine, {}});
}

void apply(WorkspaceTransition& next, const WorkspaceState&, const ForceStopFinished& finished)
{
    // active keeps its value whatever the outcome; the VM's own end events clear it through
    // machineEnded().
    next.state.busy = false;
    if (finished.failure)
        failWith(next, *finished.failure);
}

// Failures, refusals and the choice of workspace.

void apply(WorkspaceTransition& next, const WorkspaceState&, const Failed& failed)
{
    failWith(next, failed.description);
}

void apply(WorkspaceTransition& next, const WorkspaceState&, const ChoiceRefused& refused)
{
    next.state.error = refused.message;
}

void apply(WorkspaceTransition& next, const WorkspaceState&, const WorkspaceOpened& opened)
{
    next.state.error.reset();
    next.state.status = "已打开预装工作空间";
    next.effects.push_back(Effect::log("打开工作空间：" + opened.name));
}

void apply(WorkspaceTransition& next, const WorkspaceState&, const TemplateAdopted& adopted)
{
    // busy stays set until TemplateWorkEnded, so the workspace is not yet idle here.
    next.state.status = "模板已导入，可以启动";
    next.effects.push_back(Effect::log("已校验并导入模板：" + adopted.name));
}

// Template work: a download and the import that follows it, or an import alone.

void apply(WorkspaceTransition& next, const WorkspaceState&, const DownloadBegan&)
{
    WorkspaceState& s = next.state;
    s.busy = true;
    s.error.reset();
    s.status = "正在获取模板信息…";
    // Zero rather than empty: DownloadProgressed ignores reports while this has no value.
    s.downloadProgress = 0.0;
    s.templateWork = WorkspaceState::TemplateWork::download;
}

void apply(WorkspaceTransition& next, const WorkspaceState&, const DownloadReleaseFound& found)
{
    next.effects.push_back(Effect::log("开始下载模板 " + found.version));
}

void apply(WorkspaceTransition& next, const WorkspaceState& before,
           const DownloadProgressed& progressed)
{
    // Once the bytes are all here (or the download has ended) the bar is not the download's any
    // more.
    if (!before.downloadProgress)
        return;
    WorkspaceState& s = next.state;
    // 2000000000 of 8000000000 gives 0.25. A total of 0 with done 0 takes the other branch, so
    // nothing is divided by zero.
    if (progressed.done < progressed.total) {
        s.downloadProgress =
            static_cast<double>(progressed.done) / static_cast<double>(progressed.total);
        s.status = downloadStatus(progressed.done, progressed.total);
    } else {
        // Emptying this makes later download reports no-ops, so they cannot set importProgress
        // back to 0.
        s.downloadProgress.reset();
        s.importProgress = 0.0; // the bar stays, now for the import
        s.status = "下载完成，正在校验并导入…";
    }
}

void apply(WorkspaceTransition& next, const WorkspaceState&, const DownloadPaused&)
{
    // Only the status changes; busy and the progress bar last until TemplateWorkEnded.
    next.state.status = "已暂停下载";
    next.effects.push_back(
        Effect::log("模板下载已暂停，再次点「下载并安装模板」并选同一位置会接着下载"));
}

void apply(WorkspaceTransition& next, const WorkspaceState&, const ImportBegan&)
{
    WorkspaceState& s = next.state;
    s.busy = true;
    s.error.reset();
    s.status = "正在校验并导入模板…";
    // With this value ImportProgressed is ignored, so an import alone shows no progress bar.
    s.templateWork = WorkspaceState::TemplateWork::import;
}

void apply(WorkspaceTransition& next, const WorkspaceState& before,
           const ImportProgressed& progressed)
{
    // Only the import after a download shows its progress; a late report after the work ended
    // changes nothing.
    if (before.templateWork != WorkspaceState::TemplateWork::download || progressed.total == 0)
        return;
    // Capped at 1: 9 written of 8 gives 8 / 8 = 1.0, not 1.125.
    next.state.importProgress =
        static_cast<double>(std::min(progressed.written, progressed.total)) /
        static_cast<double>(progressed.total);
}

void apply(WorkspaceTransition& next, const WorkspaceState&, const ImportFailed& failed)
{
    next.state.status = "导入未完成";
    failWith(next, failed.description);
}

void apply(WorkspaceTransition& next, const WorkspaceState&, const TemplateWorkEnded&)
{
    // The status is kept, so the text left by a pause, a failure or an adopted template stays
    // visible after the work ends.
    WorkspaceState& s = next.state;
    s.busy = false;
    s.downloadProgress.reset();
    s.importProgress.reset();
    s.templateWork = WorkspaceState::TemplateWork::none;
}

} // namespace

WorkspaceTransition transition(const WorkspaceState& state, const WorkspaceEvent& event)
{
    WorkspaceTransition next{state, {}};
    // Handlers get the caller's state as before, which edits to next do not affect. An event type
    // added to the variant without an apply() overload fails to compile here.
    std::visit([&](const auto& happened) { apply(next, state, happened); }, event);
    return next;
}

} // namespace halcyon
