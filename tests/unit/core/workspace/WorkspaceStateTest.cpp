/*
 * The workspace's state machine is tested as a pure function: transition() takes a state and an
 * event and returns the next state with a list of effects to carry out. Most tests are tables of
 * single transitions handed to expectRows(), which compares the whole state and the ordered
 * effects. run() chains events instead, for late reports and for complete runs from download to
 * shutdown. No VM, download or file is involved, since effects are compared and not performed.
 */
#include "core/workspace/WorkspaceState.h"

#include <gtest/gtest.h>
#include <ostream>

namespace halcyon {

// Readable failures: the state and effects as the window and the controller see them.
void PrintTo(const WorkspaceState& state, std::ostream* out);
// GoogleTest finds PrintTo by argument-dependent lookup, so both overloads have to sit in the
// namespace of their types; in the unnamed namespace below they would not be found.
void PrintTo(const WorkspaceEffect& effect, std::ostream* out);

// An absent error prints as none and a present one in quotes, so an empty text can be told from no
// error. Flags appear when set, and the enum prints as its number.
void PrintTo(const WorkspaceState& state, std::ostream* out)
{
    // std::to_string writes six decimals, so two fractions that differ further down print alike
    // although they compare unequal.
    const auto fraction = [](const std::optional<double>& value) {
        return value ? std::to_string(*value) : std::string("none");
    };
    *out << "{status \"" << state.status << "\", error "
         << (state.error ? "\"" + *state.error + "\"" : std::string("none"))
         << (state.busy ? ", busy" : "") << (state.active ? ", active" : "")
         << (state.preparingStart ? ", preparing" : "") << ", download "
         << fraction(state.downloadProgress) << ", import " << fraction(state.importProgress)
         << ", template work " << static_cast<int>(state.templateWork) << "}";
}

void PrintTo(const WorkspaceEffect& effect, std::ostream* out)
{
    *out << "{" << static_cast<int>(effect.kind) << " \"" << effect.text << "\"}";
}

namespace {

using namespace WorkspaceEvents;
using Work = WorkspaceState::TemplateWork;
using Effects = std::vector<WorkspaceEffect>;

// These effects carry no text; the log effects, made by log(), do.
const WorkspaceEffect closeListener{WorkspaceEffect::Kind::closeGuestListener, {}};
const WorkspaceEffect beginStart{WorkspaceEffect::Kind::beginStart, {}};
const WorkspaceEffect startMachine{WorkspaceEffect::Kind::startMachine, {}};
const WorkspaceEffect forceStopMachine{WorkspaceEffect::Kind::forceStopMachine, {}};
WorkspaceEffect log(std::string text)
{
    return WorkspaceEffect::log(std::move(text));
}

// One transition: from and event go in, to and effects must come out. Both results are given in
// full, so a change to a member the row wasn't about fails as well.
struct Row {
    const char* what;
    WorkspaceState from;
    WorkspaceEvent event;
    WorkspaceState to;
    Effects effects;
};

// Each row starts from its own state, so the order of rows doesn't matter and one failing row
// doesn't hide the next. Effects are compared as a sequence: the same effects in another order
// fail.
void expectRows(const std::vector<Row>& rows)
{
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const WorkspaceTransition next = transition(row.from, row.event);
        EXPECT_EQ(next.state, row.to);
        EXPECT_EQ(next.effects, row.effects);
    }
}

// Runs events from state, collecting every effect in order.
WorkspaceTransition run(WorkspaceState state, const std::vector<WorkspaceEvent>& events)
{
    Effects effects;
    for (const WorkspaceEvent& event : events) {
        // The next state replaces the current one before the following event, so each event sees
        // what the earlier ones left behind.
        WorkspaceTransition next = transition(state, event);
        state = std::move(next.state);
        effects.insert(effects.end(), next.effects.begin(), next.effects.end());
    }
    return {std::move(state), std::move(effects)};
}

// The states a workspace passes through, named for the rows below.
class WorkspaceStateTest : public testing::Test {
protected:
    // A default state is the idle one. The other states name just the members that differ from it,
    // and the rest keep their defaults.
    const WorkspaceState idle{};
    const WorkspaceState failedBefore{.error = "上次的错误"};
    const WorkspaceState preparing{.busy = true, .preparingStart = true};
    // Waiting already makes the workspace busy, which blocks a second start, but preparingStart
    // stays unset until PreparationBegan arrives.
    const WorkspaceState waitingForLastRun{.status = waitingForLastRunStatus, .busy = true};
    const WorkspaceState launching{.status = "正在启动", .busy = true, .active = true};
    const WorkspaceState running{.status = "运行中", .active = true};
    // Differs from launching by its status alone. The text still says the VM runs, because asking
    // for a hard stop doesn't touch the status line.
    const WorkspaceState forceStopping{.status = "运行中", .busy = true, .active = true};
    // The fraction agrees with the status text: 1.0 of 4.0 GB is 0.25.
    const WorkspaceState downloading{.status = "正在下载模板 1.0 / 4.0 GB",
                                     .busy = true,
                                     .downloadProgress = 0.25,
                                     .templateWork = Work::download};
    // The download bar has given way to the import bar, but templateWork is still download: the
    // import that follows a download belongs to the same piece of work.
    const WorkspaceState downloadImporting{.status = "下载完成，正在校验并导入…",
                                           .busy = true,
                                           .importProgress = 0.5,
                                           .templateWork = Work::download};
    // Importing a folder has neither bar, unlike the import after a download.
    const WorkspaceState importing{
        .status = "正在校验并导入模板…", .busy = true, .templateWork = Work::import};

    const std::string pausedLine = "模板下载已暂停，再次点「下载并安装模板」并选同一位置会接着下载";
};

// StartAsked by itself clears the last error and emits beginStart, nothing more; the workspace
// becomes busy with the event that follows, StartWaitsForLastRun or PreparationBegan. A refused
// start returns the same state and no effects.
TEST_F(WorkspaceStateTest, StartsOnlyAnIdleWorkspaceAndReportsEachStepOfTheStart)
{
    // A failure logs the notes gathered so far and then the error, so the log shows how far the
    // build came. On launch, startMachine precedes its log line. StartFinished clears busy but
    // leaves the status at 正在启动, even after a failure, because that text follows the VM's own
    // reports. A failed start also clears active and closes the listener.
    expectRows({
        {"a start on an idle workspace", idle, StartAsked{}, idle, {beginStart}},
        {"a start clears the last error", failedBefore, StartAsked{}, idle, {beginStart}},
        {"no start while the VM runs", running, StartAsked{}, running, {}},
        {"no second start while one prepares", preparing, StartAsked{}, preparing, {}},
        {"no start during a download", downloading, StartAsked{}, downloading, {}},
        {"the last run's keeper holds the workspace",
         idle,
         StartWaitsForLastRun{},
         waitingForLastRun,
         {log(waitingForLastRunMessage)}},
        {"no second start while the last run ends",
         waitingForLastRun,
         StartAsked{},
         waitingForLastRun,
         {}},
        {"the last run has let go",
         waitingForLastRun,
         PreparationBegan{},
         {.status = waitingForLastRunStatus, .busy = true, .preparingStart = true},
         {}},
        {"the last run still holds the workspace after the wait",
         waitingForLastRun,
         StartFailed{{}, lastRunStillHoldsMessage},
         {.status = "已停止", .error = lastRunStillHoldsMessage},
         {log(lastRunStillHoldsMessage)}},
        {"the locks are held", idle, PreparationBegan{}, preparing, {}},
        {"the configuration is built",
         preparing,
         ConfigurationPrepared{{"已创建磁盘", "已写入标识"}},
         {.busy = true},
         {log("已创建磁盘"), log("已写入标识")}},
        {"the build fails after its notes",
         preparing,
         StartFailed{{"已创建磁盘"}, "磁盘空间不足"},
         {.error = "磁盘空间不足"},
         {log("已创建磁盘"), log("磁盘空间不足")}},
        {"the locks are refused before anything holds the workspace",
         idle,
         StartFailed{{}, "另一份正在运行"},
         {.error = "另一份正在运行"},
         {log("另一份正在运行")}},
        {"the VM is made from the installer",
         {.busy = true},
         MachineLaunched{true},
         launching,
         {startMachine, log("挂载安装镜像并启动")}},
        {"the VM is made from the disk",
         {.busy = true},
         MachineLaunched{false},
         launching,
         {startMachine, log("从磁盘启动")}},
        {"the VM's start completes",
         launching,
         StartFinished{},
         {.status = "正在启动", .active = true},
         {}},
        {"the VM's start fails: the status waits for the VM's own report",
         launching,
         StartFinished{"无法启动虚拟机"},
         {.status = "正在启动", .error = "无法启动虚拟机"},
         {closeListener, log("无法启动虚拟机")}},
    });
}

// The listener is closed when the VM is gone, not when a stop is asked for: ShutdownRequested and
// ForceStopAsked leave it open.
TEST_F(WorkspaceStateTest, StopsTheVMAndClosesTheListenerOnceItIsGone)
{
    // An ending may be told twice, first by its own event and then by MachineReported. The second
    // keeps the error text but emits closeListener again, so whoever carries that effect out has
    // to accept a repeat. ForceStopAsked is ignored while busy, which covers both a stop under way
    // and a VM still starting. ForceStopFinished clears busy and leaves active set; the VM's own
    // report is what clears it.
    expectRows({
        {"the guest powers off",
         running,
         GuestStopped{},
         {.status = "已停止"},
         {closeListener, log("客户机已关机")}},
        {"the VM ends with an error",
         running,
         MachineStoppedWithError{"虚拟机意外退出"},
         {.status = "虚拟机错误", .error = "虚拟机意外退出"},
         {closeListener, log("虚拟机意外退出")}},
        {"the observation's report after the error keeps it",
         {.status = "虚拟机错误", .error = "虚拟机意外退出"},
         MachineReported{VMState::error},
         {.status = "虚拟机错误", .error = "虚拟机意外退出"},
         {closeListener}},
        {"the guest is asked to power off",
         running,
         ShutdownRequested{},
         running,
         {log("已发送正常关机请求，请等待客户机退出。")}},
        {"a hard stop", running, ForceStopAsked{}, forceStopping, {forceStopMachine}},
        {"no second hard stop while one runs", forceStopping, ForceStopAsked{}, forceStopping, {}},
        {"no hard stop while the VM starts", launching, ForceStopAsked{}, launching, {}},
        {"the hard stop completes", forceStopping, ForceStopFinished{}, running, {}},
        {"the hard stop fails",
         forceStopping,
         ForceStopFinished{"无法停止"},
         {.status = "运行中", .error = "无法停止", .active = true},
         {log("无法停止")}},
    });
}

TEST_F(WorkspaceStateTest, ShowsEachStateTheVMReports)
{
    const WorkspaceState stoppedWithBusyGone{.status = "已停止"};
    // Copies forceStopping and replaces the status, so the rows using it also prove that busy and
    // active survive.
    const auto changing = [this](const char* status) {
        WorkspaceState state = forceStopping;
        state.status = status;
        return state;
    };
    // Stopped and error clear both busy and active and close the listener, while running clears
    // busy and keeps active. The error report brings no text, so that row expects a status but no
    // error message.
    expectRows({
        {"stopped",
         forceStopping,
         MachineReported{VMState::stopped},
         stoppedWithBusyGone,
         {closeListener}},
        {"running", launching, MachineReported{VMState::running}, running, {}},
        {"error",
         forceStopping,
         MachineReported{VMState::error},
         {.status = "虚拟机错误"},
         {closeListener}},
        // Passing states change only the status line: busy and active stay as they are.
        {"starting", forceStopping, MachineReported{VMState::starting}, changing("正在启动"), {}},
        {"stopping", forceStopping, MachineReported{VMState::stopping}, changing("正在关机"), {}},
        {"paused", forceStopping, MachineReported{VMState::paused}, changing("状态变更中"), {}},
        {"pausing", forceStopping, MachineReported{VMState::pausing}, changing("状态变更中"), {}},
        {"resuming", forceStopping, MachineReported{VMState::resuming}, changing("状态变更中"), {}},
        {"saving", forceStopping, MachineReported{VMState::saving}, changing("状态变更中"), {}},
        {"restoring",
         forceStopping,
         MachineReported{VMState::restoring},
         changing("状态变更中"),
         {}},
    });
}

TEST_F(WorkspaceStateTest, FailuresAndChoicesSetTheErrorAndOnlyFailuresAreLogged)
{
    // Failed leaves status and active alone, since the VM goes on running after an operation
    // fails. ChoiceRefused shows its text without logging it. TemplateAdopted changes the status
    // but keeps busy and templateWork; the workspace is given back by TemplateWorkEnded, not here.
    expectRows({
        {"an operation fails",
         running,
         Failed{"无法写入设置"},
         {.status = "运行中", .error = "无法写入设置", .active = true},
         {log("无法写入设置")}},
        {"a choice is refused",
         idle,
         ChoiceRefused{"请选择 ISO 安装镜像。"},
         {.error = "请选择 ISO 安装镜像。"},
         {}},
        {"another workspace is opened, the last error goes",
         failedBefore,
         WorkspaceOpened{"岚桥澄明AI-工作台"},
         {.status = "已打开预装工作空间"},
         {log("打开工作空间：岚桥澄明AI-工作台")}},
        {"a template's workspace is adopted while its work still holds the workspace",
         importing,
         TemplateAdopted{"岚桥澄明AI-工作台"},
         {.status = "模板已导入，可以启动", .busy = true, .templateWork = Work::import},
         {log("已校验并导入模板：岚桥澄明AI-工作台")}},
    });
}

TEST_F(WorkspaceStateTest, DownloadShowsItsBytesThenItsImport)
{
    // Both fractions are set at once, because the import may start writing while bytes still
    // arrive.
    WorkspaceState pipelined = downloading;
    pipelined.importProgress = 0.5;
    // Sizes are shown in decimal gigabytes with one digit: 1'700'000'000 of 4'100'000'000 bytes
    // reads 1.7 / 4.1, a fraction of about 0.41. When received reaches total, the download
    // fraction is dropped and the import starts at 0.0; 0 of 0 meets that condition too, so
    // nothing is divided by zero. Import reports of 3 of 4 give 0.75, 150 of 100 is capped at 1.0,
    // and a size of 0 is ignored. A byte report after the switch must not bring the download bar
    // back.
    expectRows({
        {"a download begins, the last error goes",
         failedBefore,
         DownloadBegan{},
         {.status = "正在获取模板信息…",
          .busy = true,
          .downloadProgress = 0.0,
          .templateWork = Work::download},
         {}},
        {"the feed names the release",
         downloading,
         DownloadReleaseFound{"2026.12.1"},
         downloading,
         {log("开始下载模板 2026.12.1")}},
        {"bytes arrive",
         downloading,
         DownloadProgressed{1'700'000'000, 4'100'000'000},
         {.status = "正在下载模板 1.7 / 4.1 GB",
          .busy = true,
          .downloadProgress = 1.7e9 / 4.1e9,
          .templateWork = Work::download},
         {}},
        {"nothing has arrived yet",
         downloading,
         DownloadProgressed{0, 4'100'000'000},
         {.status = "正在下载模板 0.0 / 4.1 GB",
          .busy = true,
          .downloadProgress = 0.0,
          .templateWork = Work::download},
         {}},
        {"the last byte arrives: the bar stays, for the import",
         downloading,
         DownloadProgressed{4'100'000'000, 4'100'000'000},
         {.status = "下载完成，正在校验并导入…",
          .busy = true,
          .importProgress = 0.0,
          .templateWork = Work::download},
         {}},
        {"a total of zero finishes rather than divides",
         downloading,
         DownloadProgressed{0, 0},
         {.status = "下载完成，正在校验并导入…",
          .busy = true,
          .importProgress = 0.0,
          .templateWork = Work::download},
         {}},
        {"a byte report after the last byte",
         downloadImporting,
         DownloadProgressed{1, 4'100'000'000},
         downloadImporting,
         {}},
        {"the import writes the disk",
         downloadImporting,
         ImportProgressed{3, 4},
         {.status = "下载完成，正在校验并导入…",
          .busy = true,
          .importProgress = 0.75,
          .templateWork = Work::download},
         {}},
        {"the import writing while the bytes still arrive",
         downloading,
         ImportProgressed{1, 2},
         pipelined,
         {}},
        {"more written than the disk holds shows a full bar",
         downloadImporting,
         ImportProgressed{150, 100},
         {.status = "下载完成，正在校验并导入…",
          .busy = true,
          .importProgress = 1.0,
          .templateWork = Work::download},
         {}},
        {"an import of no size", downloadImporting, ImportProgressed{5, 0}, downloadImporting, {}},
        {"the download is paused",
         downloading,
         DownloadPaused{},
         {.status = "已暂停下载",
          .busy = true,
          .downloadProgress = 0.25,
          .templateWork = Work::download},
         {log(pausedLine)}},
        {"the import fails: the bar stays until the work has ended",
         downloadImporting,
         ImportFailed{"模板校验失败"},
         {.status = "导入未完成",
          .error = "模板校验失败",
          .busy = true,
          .importProgress = 0.5,
          .templateWork = Work::download},
         {log("模板校验失败")}},
        {"the work ends: bars go, status and error stay",
         {.status = "导入未完成",
          .error = "模板校验失败",
          .busy = true,
          .downloadProgress = 0.25,
          .importProgress = 0.5,
          .templateWork = Work::download},
         TemplateWorkEnded{},
         {.status = "导入未完成", .error = "模板校验失败"},
         {}},
    });
}

TEST_F(WorkspaceStateTest, ImportOfAFolderShowsNoProgress)
{
    // Progress reports are ignored when templateWork is import, so one left over from other work
    // can't make a bar appear. Cancelling has no event of its own: TemplateWorkEnded arrives
    // alone, frees the workspace and leaves the status text as it was.
    expectRows({
        {"an import begins, the last error goes", failedBefore, ImportBegan{}, importing, {}},
        {"a progress report of another import", importing, ImportProgressed{1, 2}, importing, {}},
        {"the import fails",
         importing,
         ImportFailed{"磁盘空间不足"},
         {.status = "导入未完成",
          .error = "磁盘空间不足",
          .busy = true,
          .templateWork = Work::import},
         {log("磁盘空间不足")}},
        {"a cancelled import ends with nothing said",
         importing,
         TemplateWorkEnded{},
         {.status = "正在校验并导入模板…"},
         {}},
    });
}

TEST_F(WorkspaceStateTest, LateReportsAfterTheWorkEndedChangeNothing)
{
    // A lost connection arrives as ImportFailed, like any failure of the template work. The three
    // reports after TemplateWorkEnded must change nothing; the last, 4 of 4 GB, would otherwise
    // replace the failure with the text for a finished download.
    const WorkspaceTransition failed =
        run(idle, {DownloadBegan{}, DownloadReleaseFound{"2026.12.1"},
                   DownloadProgressed{1'000'000'000, 4'000'000'000}, ImportFailed{"网络连接已中断"},
                   TemplateWorkEnded{}, DownloadProgressed{2'000'000'000, 4'000'000'000},
                   ImportProgressed{1, 2}, DownloadProgressed{4'000'000'000, 4'000'000'000}});
    EXPECT_EQ(failed.state, (WorkspaceState{.status = "导入未完成", .error = "网络连接已中断"}));
    EXPECT_EQ(failed.effects, (Effects{log("开始下载模板 2026.12.1"), log("网络连接已中断")}));

    // A pause sets a status and a log line but no error, and the late reports must not overwrite
    // that status.
    const WorkspaceTransition paused =
        run(idle, {DownloadBegan{}, DownloadProgressed{1, 4}, DownloadPaused{}, TemplateWorkEnded{},
                   DownloadProgressed{2, 4}, ImportProgressed{1, 2}});
    EXPECT_EQ(paused.state, (WorkspaceState{.status = "已暂停下载"}));
    EXPECT_EQ(paused.effects, (Effects{log(pausedLine)}));
}

TEST_F(WorkspaceStateTest, AWholeRunLogsInTheOrderThingsHappened)
{
    // Byte and import progress add no effects, so the log holds two lines for the whole download:
    // the release found and the template adopted.
    const WorkspaceTransition download =
        run(idle, {DownloadBegan{}, DownloadReleaseFound{"2026.12.1"}, DownloadProgressed{2, 4},
                   DownloadProgressed{4, 4}, ImportProgressed{1, 1},
                   TemplateAdopted{"岚桥澄明AI-工作台"}, TemplateWorkEnded{}});
    EXPECT_EQ(download.state, (WorkspaceState{.status = "模板已导入，可以启动"}));
    EXPECT_EQ(download.effects,
              (Effects{log("开始下载模板 2026.12.1"), log("已校验并导入模板：岚桥澄明AI-工作台")}));

    // Starts from the state the download left, so the old status text is carried along until the
    // VM is launched. The reports come mixed with the start's own events: starting arrives before
    // StartFinished and running after it.
    const WorkspaceTransition vm = run(
        download.state,
        {StartAsked{}, PreparationBegan{}, ConfigurationPrepared{{"已创建磁盘"}},
         MachineLaunched{false}, MachineReported{VMState::starting}, StartFinished{},
         MachineReported{VMState::running}, ShutdownRequested{}, MachineReported{VMState::stopping},
         GuestStopped{}, MachineReported{VMState::stopped}});
    EXPECT_EQ(vm.state, (WorkspaceState{.status = "已停止"}));
    // closeListener stands here twice, once for GuestStopped and once for the stopped report after
    // it. Neither the VM's state reports nor StartFinished adds a log line.
    EXPECT_EQ(vm.effects, (Effects{beginStart, log("已创建磁盘"), startMachine, log("从磁盘启动"),
                                   log("已发送正常关机请求，请等待客户机退出。"), closeListener,
                                   log("客户机已关机"), closeListener}));
}

TEST_F(WorkspaceStateTest, AnythingHoldingTheWorkspaceBlocksAnUpdateInstall)
{
    // Expected answer for one state; the loop checks idle() against its opposite.
    struct Case {
        const char* what;
        WorkspaceState state;
        bool blocked;
    };
    // An error alone doesn't block an update, since nothing is running or held. The others are
    // busy, active or both.
    for (const Case& c :
         {Case{"idle", idle, false}, Case{"an error only", failedBefore, false},
          Case{"preparing a start", preparing, true}, Case{"running", running, true},
          Case{"stopping", forceStopping, true}, Case{"downloading", downloading, true},
          Case{"importing", importing, true}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.state.blocksUpdateInstall(), c.blocked);
        // The two questions must stay exact opposites: a state that is neither idle nor blocking,
        // or both, fails here.
        EXPECT_EQ(c.state.idle(), !c.blocked);
    }
}

} // namespace
} // namespace halcyon
