// Shows the real main window over a controller with fake VMs and dialogs, walks it through its
// main states and saves what the display shows in each as "<state>.png" in the folder given.
#include "StateController.h"
#include "desktop/bridge/ServiceSession.h"
#include "desktop/ui/Brand.h"
#include "desktop/ui/ContentView.h"
#include "desktop/ui/LogDrawer.h"
#include "desktop/ui/MainWindow.h"
#include "support/TemporaryDirectory.h"
#include "support/TestEnvironment.h"
#include "support/desktop/ControllerParts.h"
#include "support/desktop/FakeMachine.h"
#include "support/desktop/Fakes.h"

#include <fcntl.h>
#include <iostream>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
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

void placeDisk(const std::filesystem::path& workspace)
{
    const auto path = workspace / VMController::diskFileName;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        std::ignore = ::ftruncate(fd, off_t{40} << 30);
        ::close(fd);
    }
}

int run(const QString& folder)
{
    Brand::applyLightAppearance();
    TemporaryDirectory scratch;
    const auto workspace = scratch / "workspace";
    FakeHostInfo host{8, 16ULL << 30};
    FakePreferences preferences;
    FakeDialogs dialogs;
    FakeMachines machines;
    FakeVirtualizationHost virtualization;
    StateController* controller = nullptr;
    MainWindow window(
        [&] {
            auto made = std::make_unique<StateController>(
                workspace,
                controllerParts(host, virtualization, preferences, dialogs, machines.factory()));
            controller = made.get();
            return made;
        },
        std::make_unique<ServiceSession>(ServiceSession::Endpoint{"https://127.0.0.1:9", {}},
                                         ProxyLookup{}),
        host,
        [](platform::Machine& /*machine*/, QWidget* parent) {
            auto* screen = new QLabel(QStringLiteral("客户机画面"), parent);
            screen->setAlignment(Qt::AlignCenter);
            screen->setStyleSheet(QStringLiteral("background: #101418; color: #8a94a6;"));
            return screen;
        });
    window.move(0, 0);
    window.show();
    bool ok = shoot(folder, QStringLiteral("welcome"));

    controller->record(QStringLiteral("正在获取模板信息…"));
    controller->record(QStringLiteral("开始下载模板 2026.12.1"));
    controller->setBusy(true);
    controller->setStatus(QStringLiteral("正在下载模板 1.7 / 4.1 GB"));
    controller->setDownloadProgress(0.42);
    window.content().logDrawer()->setExpanded(true);
    ok = shoot(folder, QStringLiteral("downloading")) && ok;

    controller->setDownloadProgress(std::nullopt);
    controller->setBusy(false);
    placeDisk(workspace);
    controller->start();
    if (machines.made.empty()) {
        std::cerr << "the VM did not start: " << controller->log().toStdString();
        return 1;
    }
    machines.last().finishStart();
    dialogs.openAnswers.emplace_back(scratch / "debian-12.8.0-arm64-netinst.iso");
    controller->chooseInstaller();
    QTest::qWait(100);
    ok = shoot(folder, QStringLiteral("running")) && ok;

    machines.last().guestPowersOff();
    QTest::qWait(100);
    dialogs.openAnswers.emplace_back(scratch / "notes.txt");
    controller->chooseInstaller(); // not an ISO: the error line says so
    ok = shoot(folder, QStringLiteral("error")) && ok;
    return ok ? 0 : 1;
}

} // namespace
} // namespace halcyon::test

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: ui_screenshots FOLDER\n";
        return 2;
    }
    halcyon::test::isolateUserFolders();
    QApplication application(argc, argv);
    return halcyon::test::run(QString::fromLocal8Bit(argv[1]));
}
