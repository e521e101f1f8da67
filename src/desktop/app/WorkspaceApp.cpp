#include "desktop/app/WorkspaceApp.h"

#include "core/common/Deployment.h"
#include "desktop/app/AppDelegate.h"
#include "desktop/app/CommandLine.h"
#include "desktop/app/Composition.h"
#include "desktop/app/SelfChecks.h"
#include "desktop/app/SessionEndWatch.h"
#include "desktop/app/SingleInstance.h"
#include "desktop/app/StartCheck.h"
#include "desktop/app/WindowGeometry.h"
#include "desktop/bridge/ServiceSession.h"
#include "desktop/controller/VMController.h"
#include "desktop/display/GuestDisplayFactory.h"
#include "desktop/ui/Brand.h"
#include "desktop/ui/FolderOpener.h"
#include "desktop/ui/MainWindow.h"
#include "desktop/ui/QtDialogs.h"
#include "desktop/ui/QtQuitAlert.h"
#include "desktop/ui/QtTranslations.h"
#include "desktop/update/InstallRecovery.h"
#include "desktop/update/UpdateController.h"
#include "platform/BundleInfo.h"
#include "platform/HostInfo.h"
#include "platform/Preferences.h"
#include "platform/linux/LinuxHostInfo.h"
#include "platform/linux/QSettingsPreferences.h"
#include "platform/linux/desktop/FreedesktopNotifier.h"
#include "platform/linux/power/LogindPowerOffMonitor.h"
#include "platform/linux/power/TerminationSignals.h"
#include "platform/linux/power/TerminationStop.h"
#include "platform/linux/vm/QemuVirtualizationHost.h"
#include "platform/linux/vmruntime/XdgUserPaths.h"
#include "platform/posix/ResourceLimits.h"

#include <filesystem>
#include <iostream>
#include <memory>
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>

namespace halcyon::WorkspaceApp {
namespace {

int runWindow(int argc, char** argv, const Deployment& deployment,
              platform::Preferences& preferences)
{
    // The desktop's token for bringing this start's window forward, handed on to a running copy.
    const QString activationToken = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("KeldaHalcyon"));
    QApplication::setApplicationDisplayName(QStringLiteral("岚桥澄明AI"));
    QGuiApplication::setDesktopFileName(QStringLiteral("kelda-halcyon"));
    // Closing the window is a quit request like any other: the delegate decides.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    const BundleInfo bundle = platform::currentBundle();
    QApplication::setApplicationVersion(QString::fromStdString(bundle.version.value_or("")));
    // A second start shows the first copy's window and ends; one whose first copy does not
    // answer starts on its own.
    SingleInstance instance(bundle.identifierOrDevelopment());
    if (instance.claim() == SingleInstance::Claim::another &&
        instance.activateOther(activationToken))
        return 0;
    Brand::applyLightAppearance();
    QtTranslations::installChinese(application);

    platform::LinuxHostInfo host;
    const auto qemu = Composition::qemuInstallation();
    platform::QemuVirtualizationHost virtualization(qemu);
    platform::FreedesktopNotifier notifier(QDBusConnection::sessionBus(),
                                           QStringLiteral("岚桥澄明AI"),
                                           QStringLiteral("kelda-halcyon"));
    QtDialogs dialogs;
    dialogs.setNotifier(&notifier);
    QtQuitAlert quitAlert;
    platform::LogindPowerOffMonitor powerOff(QDBusConnection::systemBus());

    const ProxyLookup proxy = Composition::systemProxy();
    UpdateController updater(
        {deployment.updateBaseUrl, deployment.feedPublicKey, deployment.channel, deployment.caFile},
        {.bundle = bundle,
         .workFolder = UpdateController::defaultWorkFolder(bundle),
         .systemProxy = proxy});

    // Built here, never in a self-check: only the window mode may create or lock the default
    // workspace.
    VMController controller(std::nullopt,
                            Composition::controllerParts(host, virtualization, qemu, preferences,
                                                         dialogs, deployment, proxy));
    // The keyring is looked for and read on the session's worker, never at start-up.
    ServiceSession serviceSession(
        ServiceSession::Endpoint{deployment.serviceBaseUrl, deployment.caFile}, proxy,
        Composition::tokenLoader());
    Composition::connectServiceSession(serviceSession, controller);

    MainWindow window(controller, host,
                      {.version = QCoreApplication::applicationVersion(),
                       .makeGuestView = guestDisplayFactory(),
                       .openFolder = openInFileManager});
    window.setUpdater(updater);
    dialogs.setParent(&window);
    quitAlert.setParent(&window);

    AppDelegate delegate({.alert = quitAlert,
                          .terminate =
                              [&] {
                                  // Nothing left to hold the host's power-off back for; a
                                  // paused download keeps its bytes for the next start, a
                                  // cancelled import removes its folder. Their workers end
                                  // within moments, so the exit does not wait on them.
                                  controller.cancelDownload();
                                  controller.cancelImport();
                                  powerOff.release();
                                  QCoreApplication::exit(0);
                              },
                          .showMainWindow =
                              [&] {
                                  window.raise();
                                  window.activateWindow();
                              }});
    window.setCloseRequestHandler([&] { delegate.requestQuit(); });
    // In this order: the quit flow's parts, the window in front, then the update checks.
    QObject::connect(&window, &MainWindow::firstShown, &delegate, [&] {
        delegate.setController(&controller);
        delegate.setUpdater(&updater, &updater);
    });
    QObject::connect(&window, &MainWindow::broughtToFront, &updater, [&] {
        updater.recordHealthy();
        updater.start();
    });
    // Logout, a service stop, a kill, the host powering off: nobody is there to answer a
    // question, so the guest gets a clean shutdown in the time the host allows.
    const platform::TerminationSignals terminationSignals(
        [&](int) { delegate.hostIsEnding(AppDelegate::powerOffGraceSeconds); });
    // The session manager's "save yourself" also comes for a mere checkpoint: only its "die"
    // ends the session.
    const SessionEndWatch sessionEnd(
        application, [&] { delegate.hostIsEnding(AppDelegate::powerOffGraceSeconds); });
    powerOff.start(
        [&] { delegate.hostIsEnding(AppDelegate::powerOffGrace(powerOff.delayLimit())); });

    QObject::connect(&instance, &SingleInstance::activated, &window, &MainWindow::bringToFront);

    WindowGeometry::restore(window, preferences);
    window.show();
    const int status = QApplication::exec();
    WindowGeometry::save(window, preferences);
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    platform::raiseOpenFileLimit();
    platform::UserPaths::setCurrent(platform::findUserPaths());
    const std::vector<std::string> arguments(argv, argv + argc);
    std::error_code error;
    std::filesystem::path workingDirectory = std::filesystem::current_path(error);
    const CommandLine commandLine = CommandLine::parse(arguments, workingDirectory);
    if (commandLine.mode == CommandLine::Mode::MissingOperand)
        return 2;
    // Before the deployment is read, so that an unusable setting never hides the usage.
    if (commandLine.mode == CommandLine::Mode::Help) {
        std::cout << CommandLine::usage(Deployment::defaults());
        return 0;
    }
    if (commandLine.mode == CommandLine::Mode::Version) {
        std::cout << CommandLine::versionText(platform::currentBundle(), HALCYON_VERSION);
        return 0;
    }
    // An update install that was cut short is finished before anything else (even a deployment
    // that cannot be read); when that put another build in place, it runs instead of this one.
    if (const BundleInfo bundle = platform::currentBundle();
        commandLine.mode == CommandLine::Mode::Window &&
        InstallRecovery::finishCutInstall(
            bundle, UpdateController::defaultWorkFolder(bundle),
            std::chrono::seconds(InstallFolder::defaultHealthGraceSeconds)))
        ::execv((*bundle.bundlePath / "Contents/bin/kelda-halcyon").c_str(), argv);

    // Read once, here: nothing below the entry looks at the environment.
    platform::QSettingsPreferences preferences;
    Deployment deployment;
    try {
        deployment = Composition::deployment(preferences);
    } catch (...) {
        return SelfChecks::fail(std::current_exception(), std::cerr);
    }

    switch (commandLine.mode) {
    case CommandLine::Mode::MissingOperand:
        return 2;
    case CommandLine::Mode::Help:
    case CommandLine::Mode::Version:
        return 0; // printed above
    case CommandLine::Mode::ImportCheck: {
        const platform::TerminationStop termination;
        return SelfChecks::importTemplate(commandLine.source, commandLine.destination, std::cout,
                                          std::cerr, termination.token());
    }
    case CommandLine::Mode::DownloadCheck: {
        const platform::TerminationStop termination;
        return SelfChecks::downloadTemplate(deployment, Composition::systemProxy(),
                                            commandLine.destination, std::cout, std::cerr,
                                            termination.token());
    }
    case CommandLine::Mode::VMConfigCheck: {
        platform::LinuxHostInfo host;
        const auto qemu = Composition::qemuInstallation();
        platform::QemuVirtualizationHost virtualization(qemu);
        return SelfChecks::vmConfiguration(
            [&](platform::Preferences& checkPreferences, Dialogs& dialogs) {
                return Composition::controllerParts(host, virtualization, qemu, checkPreferences,
                                                    dialogs, deployment, noProxy());
            },
            std::cout, std::cerr);
    }
    case CommandLine::Mode::StartCheck: {
        platform::LinuxHostInfo host;
        const auto qemu = Composition::qemuInstallation();
        platform::QemuVirtualizationHost virtualization(qemu);
        return StartCheck::run(
            argc, argv,
            [&](platform::Preferences& checkPreferences, Dialogs& dialogs) {
                return Composition::controllerParts(host, virtualization, qemu, checkPreferences,
                                                    dialogs, deployment, noProxy());
            },
            host, std::cout, std::cerr);
    }
    case CommandLine::Mode::Window:
        break;
    }
    return runWindow(argc, argv, deployment, preferences);
}

} // namespace halcyon::WorkspaceApp
