#include "core/workspace/WorkspaceState.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace halcyon {
namespace {

using Effect = WorkspaceEffect;
using namespace WorkspaceEvents;

template <class... Handlers> struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
template <class... Handlers> Overloaded(Handlers...) -> Overloaded<Handlers...>;

// One decimal, as the status line shows gigabytes; the same in every locale.
std::string oneDecimal(double value)
{
    std::array<char, 32> buffer{};
    const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                       std::chars_format::fixed, 1);
    return {buffer.data(), written.ptr};
}

std::string downloadStatus(std::int64_t done, std::int64_t total)
{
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
    next.effects.push_back({Effect::Kind::closeGuestListener, {}});
    next.state.status = status;
    next.state.active = false;
    next.state.busy = false;
}

void failWith(WorkspaceTransition& next, const std::string& description)
{
    next.state.error = description;
    next.effects.push_back(Effect::log(description));
}

void machineReported(WorkspaceTransition& next, VMState state)
{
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

} // namespace

WorkspaceTransition transition(const WorkspaceState& state, const WorkspaceEvent& event)
{
    WorkspaceTransition next{state, {}};
    WorkspaceState& s = next.state;
    std::vector<Effect>& effects = next.effects;
    std::visit(Overloaded{
                   [&](const StartAsked&) {
                       if (!state.idle())
                           return;
                       s.error.reset();
                       effects.push_back({Effect::Kind::beginStart, {}});
                   },
                   [&](const StartWaitsForLastRun&) {
                       s.busy = true;
                       s.status = waitingForLastRunStatus;
                       effects.push_back(Effect::log(waitingForLastRunMessage));
                   },
                   [&](const PreparationBegan&) {
                       s.busy = true;
                       s.preparingStart = true;
                   },
                   [&](const ConfigurationPrepared& prepared) {
                       s.preparingStart = false;
                       logNotes(effects, prepared.notes);
                   },
                   [&](const StartFailed& failed) {
                       s.preparingStart = false;
                       s.busy = false;
                       // The wait is over: the last run's guest is not shutting down any more.
                       if (s.status == waitingForLastRunStatus)
                           s.status = "已停止";
                       logNotes(effects, failed.notes);
                       failWith(next, failed.description);
                   },
                   [&](const MachineLaunched& launched) {
                       s.busy = true;
                       s.active = true;
                       s.status = "正在启动";
                       effects.push_back({Effect::Kind::startMachine, {}});
                       effects.push_back(Effect::log(launched.fromInstaller ? "挂载安装镜像并启动"
                                                                            : "从磁盘启动"));
                   },
                   [&](const StartFinished& finished) {
                       s.busy = false;
                       if (finished.failure) {
                           effects.push_back({Effect::Kind::closeGuestListener, {}});
                           s.active = false;
                           failWith(next, *finished.failure);
                       }
                   },
                   [&](const MachineReported& reported) { machineReported(next, reported.state); },
                   [&](const GuestStopped&) {
                       machineEnded(next, "已停止");
                       effects.push_back(Effect::log("客户机已关机"));
                   },
                   [&](const MachineStoppedWithError& stopped) {
                       machineEnded(next, "虚拟机错误");
                       failWith(next, stopped.description);
                   },
                   [&](const ShutdownRequested&) {
                       effects.push_back(Effect::log("已发送正常关机请求，请等待客户机退出。"));
                   },
                   [&](const ForceStopAsked&) {
                       if (state.busy)
                           return;
                       s.busy = true;
                       effects.push_back({Effect::Kind::forceStopMachine, {}});
                   },
                   [&](const ForceStopFinished& finished) {
                       s.busy = false;
                       if (finished.failure)
                           failWith(next, *finished.failure);
                   },
                   [&](const Failed& failed) { failWith(next, failed.description); },
                   [&](const ChoiceRefused& refused) { s.error = refused.message; },
                   [&](const WorkspaceOpened& opened) {
                       s.error.reset();
                       s.status = "已打开预装工作空间";
                       effects.push_back(Effect::log("打开工作空间：" + opened.name));
                   },
                   [&](const TemplateAdopted& adopted) {
                       s.status = "模板已导入，可以启动";
                       effects.push_back(Effect::log("已校验并导入模板：" + adopted.name));
                   },
                   [&](const DownloadBegan&) {
                       s.busy = true;
                       s.error.reset();
                       s.status = "正在获取模板信息…";
                       s.downloadProgress = 0.0;
                       s.templateWork = WorkspaceState::TemplateWork::download;
                   },
                   [&](const DownloadReleaseFound& found) {
                       effects.push_back(Effect::log("开始下载模板 " + found.version));
                   },
                   [&](const DownloadProgressed& progressed) {
                       // Once the bytes are all here (or the download has ended) the bar is not the
                       // download's any more.
                       if (!state.downloadProgress)
                           return;
                       if (progressed.done < progressed.total) {
                           s.downloadProgress = static_cast<double>(progressed.done) /
                                                static_cast<double>(progressed.total);
                           s.status = downloadStatus(progressed.done, progressed.total);
                       } else {
                           s.downloadProgress.reset();
                           s.importProgress = 0.0; // the bar stays, now for the import
                           s.status = "下载完成，正在校验并导入…";
                       }
                   },
                   [&](const DownloadPaused&) {
                       s.status = "已暂停下载";
                       effects.push_back(Effect::log(
                           "模板下载已暂停，再次点「下载并安装模板」并选同一位置会接着下载"));
                   },
                   [&](const ImportBegan&) {
                       s.busy = true;
                       s.error.reset();
                       s.status = "正在校验并导入模板…";
                       s.templateWork = WorkspaceState::TemplateWork::import;
                   },
                   [&](const ImportProgressed& progressed) {
                       // Only the import after a download shows its progress; a late report after
                       // the work ended changes nothing.
                       if (state.templateWork != WorkspaceState::TemplateWork::download ||
                           progressed.total == 0)
                           return;
                       s.importProgress =
                           static_cast<double>(std::min(progressed.written, progressed.total)) /
                           static_cast<double>(progressed.total);
                   },
                   [&](const ImportFailed& failed) {
                       s.status = "导入未完成";
                       failWith(next, failed.description);
                   },
                   [&](const TemplateWorkEnded&) {
                       s.busy = false;
                       s.downloadProgress.reset();
                       s.importProgress.reset();
                       s.templateWork = WorkspaceState::TemplateWork::none;
                   },
               },
               event);
    return next;
}

} // namespace halcyon
