// What the window relies on of its view-model, held against the real controller and the fake
// the window's state tests use, so the fake can promise no more than the controller does.
#include "support/TemporaryDirectory.h"
#include "support/desktop/ControllerParts.h"
#include "support/desktop/FakeMachine.h"
#include "support/desktop/FakeWorkspaceViewModel.h"
#include "support/desktop/Fakes.h"

#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

namespace halcyon::test {
namespace {

namespace fs = std::filesystem;

void settle()
{
    // Several passes, because handling one event may post the next.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// The real controller on a fresh workspace with fake dialogs and VMs.
class RealWorkspace {
public:
    // The controller is built from the fakes, so controller_ is declared last: members are
    // constructed in declaration order and destroyed in reverse, and the fakes outlive it.
    RealWorkspace()
        : controller_(folder_ / "workspace", controllerParts(host_, virtualization_, preferences_,
                                                             dialogs_, machines_.factory()))
    {}

    WorkspaceViewModel& model() { return controller_; }
    // What it did for the commands so far: panels it asked the user, VMs it made.
    std::size_t actions() const
    {
        // A running total, of use only when compared before and after a step. Starting a VM in an
        // earlier step has already raised it.
        return dialogs_.openRequests.size() + dialogs_.saveRequests.size() + machines_.made.size();
    }
    // A start that builds the VM's configuration keeps it busy.
    void beginBusy()
    {
        placeDisk();
        controller_.start();
    }
    // Lets that start finish and the guest power off again.
    void endBusy()
    {
        // A failed ASSERT returns from this helper only, and the calling test goes on. The log is
        // printed when no VM was made, since it may tell why.
        ASSERT_TRUE(QTest::qWaitFor([this] { return !controller_.preparingStart(); }, 10000));
        ASSERT_FALSE(machines_.made.empty()) << controller_.log().toStdString();
        machines_.last().finishStart();
        settle();
        stop();
    }
    // Goes from stopped to running: the machine exists only once the preparation is over, and
    // active is checked after the events that finishStart posted have been handled.
    void bringUp()
    {
        beginBusy();
        ASSERT_TRUE(QTest::qWaitFor([this] { return !controller_.preparingStart(); }, 10000));
        ASSERT_FALSE(machines_.made.empty()) << controller_.log().toStdString();
        machines_.last().finishStart();
        settle();
        ASSERT_TRUE(controller_.active());
    }
    // Needs a VM made earlier, as last() has nothing to return otherwise. The power-off comes from
    // the guest's side, not from a command to the controller.
    void stop()
    {
        ASSERT_FALSE(machines_.made.empty());
        machines_.last().guestPowersOff();
        settle();
    }
    void record(const QString& message) { controller_.record(message); }

private:
    void placeDisk() const
    {
        const fs::path path = controller_.directory() / VMController::diskFileName;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // The shift is done in off_t because 40 * 2^30 = 42,949,672,960 does not fit a 32-bit int.
        EXPECT_EQ(::ftruncate(fd, off_t{40} << 30), 0);
        ::close(fd);
    }

    TemporaryDirectory folder_;
    FakeHostInfo host_{8, 16ULL << 30};
    FakePreferences preferences_;
    FakeDialogs dialogs_;
    FakeMachines machines_;
    FakeVirtualizationHost virtualization_;
    VMController controller_;
};

// The fake, put in the same states by hand.
class FakeWorkspace {
public:
    WorkspaceViewModel& model() { return fake_; }
    std::size_t actions() const { return fake_.commands.size(); }
    void beginBusy() { fake_.setBusy(true); }
    void endBusy() { fake_.setBusy(false); }
    void bringUp()
    {
        // The machine is set before active, so whoever reacts to the active change already finds a
        // machine.
        fake_.setMachine(&machine_);
        fake_.setActive(true);
        fake_.setStatus(QStringLiteral("运行中"));
    }
    // Changes only the active flag and the status; the machine set by bringUp is not reset here.
    void stop()
    {
        fake_.setActive(false);
        fake_.setStatus(QStringLiteral("已停止"));
    }
    void record(const QString& message) { fake_.record(message); }

private:
    TemporaryDirectory folder_;
    FakeWorkspaceViewModel fake_{folder_ / "workspace"};
    FakeMachine machine_{platform::MachineConfiguration{}};
};

// A copy of what the getters return, to tell what a step changed.
struct Snapshot {
    // Values are copied, so later changes in the model leave the snapshot as it was. The machine
    // is kept as a pointer, so comparing two snapshots tells whether it is the same object, not
    // whether its state changed.
    explicit Snapshot(const WorkspaceViewModel& model)
        : settings(model.settings())
        , machine(model.machine())
        , status(model.status())
        , error(model.error())
        , busy(model.busy())
        , active(model.active())
        , installer(model.installer())
        , log(model.log())
        , downloadProgress(model.downloadProgress())
        , importProgress(model.importProgress())
        , directory(model.directory())
    {}
    VMSettings settings;
    platform::Machine* machine;
    QString status;
    std::optional<QString> error;
    bool busy;
    bool active;
    std::optional<fs::path> installer;
    QString log;
    std::optional<double> downloadProgress;
    std::optional<double> importProgress;
    fs::path directory;
};

// Each test below is built once per workspace type. A type has to offer model, actions, beginBusy,
// endBusy, bringUp, stop and record; the tests reach the model only through the WorkspaceViewModel
// interface.
template <typename Workspace> class WorkspaceViewModelContractTest : public testing::Test {
protected:
    // Runs step and expects the signal of every getter whose value it changed.
    void expectChangesSignalled(const char* stepName, const std::function<void()>& step)
    {
        using M = WorkspaceViewModel;
        // One row per getter: its name for the failure message, how to compare it in two
        // snapshots, and the spy on its signal. A new getter needs a row here and a field in
        // Snapshot, or its changes go unchecked.
        struct Spied {
            const char* name;
            std::function<bool(const Snapshot&, const Snapshot&)> same;
            std::unique_ptr<QSignalSpy> spy;
        };
        M& model = workspace.model();
        // Held by pointer because a QSignalSpy is a QObject and can be neither copied nor moved.
        const auto spy = [&model](void (M::*signal)()) {
            return std::make_unique<QSignalSpy>(&model, signal);
        };
        Spied spied[] = {
            {"settings", [](auto& a, auto& b) { return a.settings == b.settings; },
             spy(&M::settingsChanged)},
            {"machine", [](auto& a, auto& b) { return a.machine == b.machine; },
             spy(&M::machineChanged)},
            {"status", [](auto& a, auto& b) { return a.status == b.status; },
             spy(&M::statusChanged)},
            {"error", [](auto& a, auto& b) { return a.error == b.error; }, spy(&M::errorChanged)},
            {"busy", [](auto& a, auto& b) { return a.busy == b.busy; }, spy(&M::busyChanged)},
            {"active", [](auto& a, auto& b) { return a.active == b.active; },
             spy(&M::activeChanged)},
            {"installer", [](auto& a, auto& b) { return a.installer == b.installer; },
             spy(&M::installerChanged)},
            {"log", [](auto& a, auto& b) { return a.log == b.log; }, spy(&M::logChanged)},
            {"downloadProgress",
             [](auto& a, auto& b) { return a.downloadProgress == b.downloadProgress; },
             spy(&M::downloadProgressChanged)},
            {"importProgress",
             [](auto& a, auto& b) { return a.importProgress == b.importProgress; },
             spy(&M::importProgressChanged)},
            {"directory", [](auto& a, auto& b) { return a.directory == b.directory; },
             spy(&M::directoryChanged)},
        };
        // The spies are already listening here, so a signal sent during the step is counted.
        const Snapshot before(model);
        step();
        const Snapshot after(model);
        for (const Spied& s : spied) {
            // The check goes one way: a changed value needs at least one signal, while a signal
            // without a change, or several for one change, passes. A value that changes and
            // returns within the step counts as unchanged.
            if (!s.same(before, after)) {
                EXPECT_GT(s.spy->count(), 0)
                    << stepName << ": " << s.name << " changed unsignalled";
            }
        }
    }

    Workspace workspace;
};

using Workspaces = testing::Types<RealWorkspace, FakeWorkspace>;
TYPED_TEST_SUITE(WorkspaceViewModelContractTest, Workspaces);

TYPED_TEST(WorkspaceViewModelContractTest, EveryChangeTheWindowShowsIsSignalled)
{
    WorkspaceViewModel& model = this->workspace.model();
    // A copy with two fields altered, so it is sure to differ from the current settings and the
    // step has a change to signal.
    VMSettings changed = model.settings();
    changed.cpus += 1;
    changed.sharedReadOnly = true;
    this->expectChangesSignalled("settings", [&] { model.setSettings(changed); });
    EXPECT_EQ(model.settings(), changed);
    this->expectChangesSignalled("installer", [&] { model.setInstaller("/tmp/debian.iso"); });
    EXPECT_EQ(model.installer(), fs::path("/tmp/debian.iso"));
    // Comes after an installer was set; with none there, nothing would change and the step would
    // check nothing.
    this->expectChangesSignalled("eject", [&] { model.setInstaller(std::nullopt); });
    this->expectChangesSignalled("log", [&] { this->workspace.record(QStringLiteral("一行")); });
    this->expectChangesSignalled("running", [&] { this->workspace.bringUp(); });
    EXPECT_TRUE(model.active());
    EXPECT_NE(model.machine(), nullptr);
    this->expectChangesSignalled("stopped", [&] { this->workspace.stop(); });
    EXPECT_FALSE(model.active());
}

TYPED_TEST(WorkspaceViewModelContractTest, SettingWhatIsAlreadyThereSendsNothing)
{
    WorkspaceViewModel& model = this->workspace.model();
    // Set before the spies exist, so this first, real change is not counted.
    model.setInstaller("/tmp/debian.iso");
    QSignalSpy settings(&model, &WorkspaceViewModel::settingsChanged);
    QSignalSpy installer(&model, &WorkspaceViewModel::installerChanged);
    // Passes a separate equal copy, so the model has to compare by value to notice that nothing is
    // new.
    model.setSettings(VMSettings(model.settings()));
    model.setInstaller("/tmp/debian.iso");
    EXPECT_EQ(settings.count(), 0);
    EXPECT_EQ(installer.count(), 0);
}

TYPED_TEST(WorkspaceViewModelContractTest, TheLogAnnouncesEachLineBeforeItChanges)
{
    WorkspaceViewModel& model = this->workspace.model();
    std::vector<QString> seen;
    // Receiver of both connections. It is declared after seen and so destroyed first, which
    // disconnects the lambdas before the vector they write to is gone.
    QObject context;
    QObject::connect(&model, &WorkspaceViewModel::logAppended, &context, [&](const QString& line) {
        // When logAppended arrives, the log must already contain the line, and logChanged follows
        // it.
        EXPECT_TRUE(model.log().endsWith(line));
        seen.push_back(line);
    });
    QObject::connect(&model, &WorkspaceViewModel::logChanged, &context,
                     [&] { seen.emplace_back(QStringLiteral("changed")); });
    this->workspace.record(QStringLiteral("第一行"));
    this->workspace.record(QStringLiteral("第一行")); // the same again is a line of its own
    // Two records with two signals each give four entries, in the order line, changed, line,
    // changed. The signals must arrive during record, as no events are processed before this
    // check.
    ASSERT_EQ(seen.size(), 4U);
    // Only the end is compared: two spaces, the message and the newline that belongs to the line.
    // Whatever precedes them is left open.
    EXPECT_TRUE(seen[0].endsWith(QStringLiteral("  第一行\n")));
    EXPECT_EQ(seen[1], QStringLiteral("changed"));
    EXPECT_TRUE(seen[2].endsWith(QStringLiteral("  第一行\n")));
    EXPECT_EQ(seen[3], QStringLiteral("changed"));
}

TYPED_TEST(WorkspaceViewModelContractTest, CommandsTheStateForbidsDoNothing)
{
    WorkspaceViewModel& model = this->workspace.model();
    // Sends the commands in the present state and expects no new action and the same status,
    // error, busy and active. The caller must have brought the workspace into that state; the text
    // only names it in failures.
    const auto forbidden = [&](const char* state) {
        const std::size_t before = this->workspace.actions();
        const Snapshot was(model);
        model.start();
        model.openWorkspace();
        model.chooseSharedFolder();
        model.downloadTemplate();
        model.importTemplate();
        model.cancelDownload(); // none runs
        model.cancelImport();
        EXPECT_EQ(this->workspace.actions(), before) << state;
        EXPECT_EQ(model.status(), was.status) << state;
        EXPECT_EQ(model.error(), was.error) << state;
        EXPECT_EQ(model.busy(), was.busy) << state;
        EXPECT_EQ(model.active(), was.active) << state;
    };
    this->workspace.beginBusy();
    ASSERT_TRUE(model.busy());
    forbidden("busy");
    // Ends the start and powers the guest off, so bringUp begins from a stopped workspace.
    this->workspace.endBusy();

    this->workspace.bringUp();
    ASSERT_TRUE(model.active());
    forbidden("running");
    this->workspace.stop();
}

} // namespace
} // namespace halcyon::test
