// Shows the real main window over a controller with fake VMs and dialogs, walks it through its
// main states and saves what the display shows in each as "<state>.png" in the folder given.
// The download and import, which need a template server, are shown over a view-model set by
// hand.
// Given the display disk of the test guest as well, it then starts that guest under QEMU in a
// second real window and saves the guest's console on the window's screen as "guest.png".
#include "core/common/FileSystem.h"
#include "desktop/async/MainThread.h"
#include "desktop/display/GuestDisplayFactory.h"
#include "desktop/ui/Brand.h"
#include "desktop/ui/ContentView.h"
#include "desktop/ui/FolderOpener.h"
#include "desktop/ui/LinkButton.h"
#include "desktop/ui/LogDrawer.h"
#include "desktop/ui/MainWindow.h"
#include "desktop/ui/PrimaryButton.h"
#include "desktop/ui/Sidebar.h"
#include "platform/HostInfo.h"
#include "platform/linux/LinuxHostInfo.h"
#include "platform/linux/vm/QemuMachine.h"
#include "platform/linux/vm/QemuVirtualizationHost.h"
#include "platform/linux/vmruntime/KeeperWait.h"
#include "support/ChildProcess.h"
#include "support/TemporaryDirectory.h"
#include "support/TestEnvironment.h"
#include "support/desktop/ControllerParts.h"
#include "support/desktop/FakeMachine.h"
#include "support/desktop/FakeWorkspaceViewModel.h"
#include "support/desktop/Fakes.h"

#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <optional>
#include <string_view>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTest>

namespace halcyon::test {
namespace {

bool shoot(const QString& folder, const QString& state)
{
    QTest::qWait(600); // let the display server draw what was asked
    const QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(0);
    const QString path = folder + QStringLiteral("/") + state + QStringLiteral(".png");
    const bool saved = picture.save(path);
    std::cout << (saved ? "wrote " : "could not write ") << path.toStdString() << '\n';
    return saved;
}

// The part of the screen where widget is, as "<state>.png".
bool shootPart(const QString& folder, const QString& state, const QWidget& widget)
{
    QTest::qWait(600);
    const QPoint corner = widget.mapToGlobal(QPoint(0, 0));
    const QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(
        0, corner.x(), corner.y(), widget.width(), widget.height());
    const QString path = folder + QStringLiteral("/") + state + QStringLiteral(".png");
    const bool saved = picture.save(path);
    std::cout << (saved ? "wrote " : "could not write ") << path.toStdString() << '\n';
    return saved;
}

// The window's content parts: a dark label for the guest's screen, the desktop's file manager.
ContentView::Options contentOptions()
{
    return {.version = QCoreApplication::applicationVersion(),
            .makeGuestView =
                [](platform::Machine& /*machine*/, QWidget* parent) {
                    auto* screen = new QLabel(QStringLiteral("客户机画面"), parent);
                    screen->setAlignment(Qt::AlignCenter);
                    screen->setStyleSheet(QStringLiteral("background: #101418; color: #8a94a6;"));
                    return screen;
                },
            .openFolder = openInFileManager};
}

void placeDisk(const std::filesystem::path& workspace)
{
    const auto path = workspace / VMController::diskFileName;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        std::ignore = ::ftruncate(fd, off_t{40} << 30);
        ::close(fd);
    }
}

// A controller with fake VMs and dialogs on a fresh workspace: where the window's pictures
// start.
struct FakeScene {
    TemporaryDirectory scratch;
    std::filesystem::path workspace = scratch / "workspace";
    FakeHostInfo host{8, 16ULL << 30};
    FakePreferences preferences;
    FakeDialogs dialogs;
    FakeMachines machines;
    FakeVirtualizationHost virtualization;
    VMController controller{
        workspace, controllerParts(host, virtualization, preferences, dialogs, machines.factory())};
};

// The window before any start: welcome, the sidebar's disabled stop row, and the start button
// reached from the first control with Tab, as a keyboard user does.
bool shootBeforeTheStart(const QString& folder, MainWindow& window)
{
    bool ok = shoot(folder, QStringLiteral("welcome"));
    ok = shootPart(folder, QStringLiteral("sidebar-before-start"), *window.content().sidebar()) &&
         ok;
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window))
        std::cerr << "the window did not become active: the focus picture may show none\n";
    QWidget* start = window.content().sidebar()->start();
    for (int i = 0; i < 40 && QApplication::focusWidget() != start; ++i)
        QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget()
                                                               : static_cast<QWidget*>(&window),
                        Qt::Key_Tab);
    return shoot(folder, QStringLiteral("focus")) && ok;
}

// A run of the fake VM: running, shutting down, an error line and a long log. None when the VM
// did not start.
std::optional<bool> shootARun(const QString& folder, FakeScene& scene, MainWindow& window)
{
    VMController& controller = scene.controller;
    window.content().logDrawer()->setExpanded(true);
    placeDisk(scene.workspace);
    controller.start();
    // The configuration is prepared on a worker: the VM is made a moment later.
    if (!QTest::qWaitFor([&] { return !scene.machines.made.empty(); }, 10'000)) {
        std::cerr << "the VM did not start: " << controller.log().toStdString();
        return std::nullopt;
    }
    scene.machines.last().finishStart();
    scene.dialogs.openAnswers.emplace_back(scene.scratch / "debian-12.8.0-arm64-netinst.iso");
    controller.chooseInstaller();
    QTest::qWait(100);
    bool ok = shoot(folder, QStringLiteral("running"));
    // Running: the cards and their buttons are disabled and look so; the stop row is enabled.
    ok = shootPart(folder, QStringLiteral("sidebar-running"), *window.content().sidebar()) && ok;

    // "正常关机" to a guest that takes its time: the status says so until it is gone.
    controller.shutdown();
    QTest::qWait(100);
    ok = shoot(folder, QStringLiteral("stopping")) && ok;

    scene.machines.last().guestPowersOff();
    QTest::qWait(100);
    scene.dialogs.openAnswers.emplace_back(scene.scratch / "notes.txt");
    controller.chooseInstaller(); // not an ISO: the error line says so
    ok = shoot(folder, QStringLiteral("error")) && ok;

    // A long log: the drawer shows its newest line.
    for (int i = 1; i <= 3000; ++i)
        controller.record(QStringLiteral("客户机控制台第 %1 行").arg(i));
    return shoot(folder, QStringLiteral("log")) && ok;
}

// A download half-way, then the import after it: the same bar, now for the disk being written.
bool shootTemplateWork(const QString& folder, FakeScene& scene)
{
    FakeWorkspaceViewModel downloading(scene.workspace);
    downloading.setSettings(VMSettings(4, 8, 40));
    MainWindow downloadWindow(downloading, scene.host, contentOptions());
    downloadWindow.move(0, 0);
    downloadWindow.show();
    downloading.record(QStringLiteral("正在获取模板信息…"));
    downloading.record(QStringLiteral("开始下载模板 2026.12.1"));
    downloading.setBusy(true);
    downloading.setStatus(QStringLiteral("正在下载模板 1.7 / 4.1 GB"));
    downloading.setDownloadProgress(0.42);
    downloadWindow.content().logDrawer()->setExpanded(true);
    bool ok = shoot(folder, QStringLiteral("downloading"));

    downloading.setDownloadProgress(std::nullopt);
    downloading.setStatus(QStringLiteral("下载完成，正在校验并导入…"));
    downloading.setImportProgress(0.63);
    return shoot(folder, QStringLiteral("importing")) && ok;
}

int run(const QString& folder)
{
    Brand::applyLightAppearance();
    FakeScene scene;
    MainWindow window(scene.controller, scene.host, contentOptions());
    window.move(0, 0);
    window.show();
    bool ok = shootBeforeTheStart(folder, window);
    const std::optional<bool> ran = shootARun(folder, scene, window);
    if (!ran)
        return 1;
    ok = *ran && ok;
    window.hide();
    ok = shootTemplateWork(folder, scene) && ok;
    return ok ? 0 : 1;
}

// What the window says where it cannot do what was asked: a folder no file manager opens, a
// destination that cannot be written, a start that waits for the last run's keeper, a VM
// without its socket device.
int runMessages(const QString& folder)
{
    Brand::applyLightAppearance();
    FakeScene scene;
    ContentView::Options options = contentOptions();
    options.openFolder = [](const std::filesystem::path& /*folder*/) { return false; };
    VMSettings withMicrophone = scene.controller.settings();
    withMicrophone.microphone = true; // a switch that is on shows the accent blue
    scene.controller.setSettings(withMicrophone);
    MainWindow window(scene.controller, scene.host, std::move(options));
    window.move(0, 0);
    window.show();
    window.content().logDrawer()->setExpanded(true);

    window.content().sidebar()->dataFolder()->click();
    bool ok = shoot(folder, QStringLiteral("folder-path"));
    for (QMessageBox* box : window.findChildren<QMessageBox*>())
        box->close();

    scene.dialogs.saveAnswers.emplace_back("/proc/self/岚桥澄明AI-工作台");
    scene.controller.downloadTemplate();
    ok = shoot(folder, QStringLiteral("unwritable-folder")) && ok;

    // The last run's keeper, still shutting its guest down, holds the workspace for 3 s: a
    // stand-in under its name (util-linux's flock, which holds the file while its command runs).
    placeDisk(scene.workspace);
    const auto keeper = scene.scratch / platform::KeeperWait::keeperProgram;
    std::filesystem::copy_file("/usr/bin/flock", keeper);
    const pid_t holder =
        startProgram({keeper.string(), (scene.workspace / "workspace.lock").string(), "sleep", "3"},
                     scene.scratch / "out", scene.scratch / "err");
    QTest::qWait(300);
    scene.controller.start();
    std::ignore = QTest::qWaitFor([&] { return scene.controller.busy(); }, 5000);
    ok = shoot(folder, QStringLiteral("last-run-shutting-down")) && ok;

    // The start goes on by itself; this host gives the VM no socket device.
    std::ignore = QTest::qWaitFor([&] { return !scene.machines.made.empty(); }, 15'000);
    exitCodeOf(holder);
    if (scene.machines.made.empty()) {
        std::cerr << "the VM did not start: " << scene.controller.log().toStdString();
        return 1;
    }
    scene.machines.last().finishStart();
    ok = shoot(folder, QStringLiteral("no-exit-node")) && ok;
    return ok ? 0 : 1;
}

// The window as it opens on a 1366 x 768 laptop screen: it fits, the stop row included.
int runOnLaptop(const QString& folder)
{
    Brand::applyLightAppearance();
    FakeScene scene;
    MainWindow window(scene.controller, scene.host, contentOptions());
    window.move(0, 0);
    window.show();
    const QSize screen = QGuiApplication::primaryScreen()->size();
    std::cout << "screen " << screen.width() << "x" << screen.height() << ", window "
              << window.frameGeometry().width() << "x" << window.frameGeometry().height()
              << ", at least " << window.minimumSize().width() << "x"
              << window.minimumSize().height() << '\n';
    return shoot(folder, QStringLiteral("laptop")) ? 0 : 1;
}

// The guest's own console on the window's screen: a real VM under QEMU.
bool shootGuest(const QString& folder, const std::filesystem::path& disk)
{
    TemporaryDirectory scratch;
    const auto workspace = scratch / "workspace";
    std::filesystem::create_directories(workspace);
    std::filesystem::copy_file(disk, workspace / VMController::diskFileName);
    writeText(workspace / "settings.json", R"({"cpus":1,"memoryGiB":2,"diskGiB":20})");
    platform::LinuxHostInfo host;
    platform::QemuVirtualizationHost virtualization{
        platform::QemuInstallation::find(test::environmentVariable)};
    FakePreferences preferences;
    FakeDialogs dialogs;
    platform::QemuMachine* qemu = nullptr;
    const auto makeMachine = [&qemu](const platform::MachineConfiguration& configuration) {
        // No vsock device: this host's vsock is not ours.
        auto machine = std::make_unique<platform::QemuMachine>(
            configuration, platform::QemuInstallation::find(test::environmentVariable),
            platform::QemuOptions{.vhostVsockPresent = [] { return false; }});
        qemu = machine.get();
        return std::unique_ptr<platform::Machine>(std::move(machine));
    };
    VMController controller(
        workspace, controllerParts(host, virtualization, preferences, dialogs, makeMachine));
    MainWindow window(controller, host,
                      {.version = QCoreApplication::applicationVersion(),
                       .makeGuestView = guestDisplayFactory(),
                       .openFolder = openInFileManager});
    window.move(0, 0);
    window.show();
    controller.start();
    const auto consoleShows = [&](const char* text) {
        const auto log = qemu != nullptr ? qemu->consoleLog() : std::nullopt;
        std::error_code ignored;
        return log && std::filesystem::exists(*log, ignored) &&
               readFile(*log).find(text) != std::string::npos;
    };
    const bool ready =
        QTest::qWaitFor([&] { return consoleShows("halcyon-guest: keyboard ready"); }, 180'000);
    bool ok = false;
    if (ready) {
        QTest::qWait(2000); // the console's last lines reach the screen
        ok = shoot(folder, QStringLiteral("guest"));
    } else {
        std::cerr << "the guest did not reach its console: " << controller.log().toStdString();
    }
    controller.forceStop();
    std::ignore = QTest::qWaitFor([&] { return !controller.active(); }, 30'000);
    return ok;
}

} // namespace
} // namespace halcyon::test

int main(int argc, char** argv)
{
    const bool laptop = argc == 3 && std::string_view(argv[1]) == "--laptop";
    if (argc != 2 && argc != 3) {
        std::cerr << "usage: ui_screenshots FOLDER [GUEST_DISPLAY_DISK]\n"
                     "       ui_screenshots --laptop FOLDER\n";
        return 2;
    }
    halcyon::test::isolateUserFolders();
    halcyon::test::findBuiltTools();
    QApplication application(argc, argv);
    const halcyon::MainThreadInbox inbox;
    if (laptop)
        return halcyon::test::runOnLaptop(QString::fromLocal8Bit(argv[2]));
    const QString folder = QString::fromLocal8Bit(argv[1]);
    bool ok = halcyon::test::run(folder) == 0;
    ok = halcyon::test::runMessages(folder) == 0 && ok;
    if (argc == 3)
        ok = halcyon::test::shootGuest(folder, argv[2]) && ok;
    return ok ? 0 : 1;
}
