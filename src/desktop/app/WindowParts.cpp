#include "desktop/app/WindowParts.h"

#include "desktop/app/Composition.h"
#include "desktop/app/SingleInstance.h"
#include "desktop/app/WindowGeometry.h"
#include "desktop/display/GuestDisplayFactory.h"
#include "desktop/ui/FolderOpener.h"

#include <QDBusConnection>

namespace halcyon {

WindowParts::WindowParts(QApplication& application, const Deployment& deployment,
                         platform::Preferences& preferences, const BundleInfo& bundle)
    : preferences_(preferences)
    , qemu_(Composition::qemuInstallation())
    , virtualization_(qemu_)
    , notifier_(QDBusConnection::sessionBus(), QStringLiteral("岚桥澄明AI"),
                QStringLiteral("kelda-halcyon"))
    , powerOff_(QDBusConnection::systemBus())
    , proxy_(Composition::systemProxy())
    , updater_({deployment.updateBaseUrl, deployment.feedPublicKey, deployment.channel,
                deployment.caFile},
               {.bundle = bundle,
                .workFolder = UpdateController::defaultWorkFolder(bundle),
                .systemProxy = proxy_})
    // Built here, never in a self-check: only the window mode may create or lock the default
    // workspace.
    , controller_(std::nullopt,
                  Composition::controllerParts(host_, virtualization_, qemu_, preferences, dialogs_,
                                               deployment, proxy_))
    // The keyring is looked for and read on the session's worker, never at start-up.
    , serviceSession_(ServiceSession::Endpoint{deployment.serviceBaseUrl, deployment.caFile},
                      proxy_, Composition::tokenLoader())
    , window_(controller_, host_,
              {.version = QCoreApplication::applicationVersion(),
               .makeGuestView = guestDisplayFactory(),
               .openFolder = openInFileManager})
    , delegate_({.alert = quitAlert_,
                 .terminate = [this] { terminate(); },
                 .showMainWindow =
                     [this] {
                         window_.raise();
                         window_.activateWindow();
                     }})
    // Logout, a service stop, a kill, the host powering off: nobody is there to answer a
    // question, so the guest gets a clean shutdown in the time the host allows.
    , terminationSignals_(
          [this](int) { delegate_.hostIsEnding(AppDelegate::powerOffGraceSeconds); })
    // The session manager's "save yourself" also comes for a mere checkpoint: only its "die"
    // ends the session.
    , sessionEnd_(application,
                  [this] { delegate_.hostIsEnding(AppDelegate::powerOffGraceSeconds); })
{
    dialogs_.setNotifier(&notifier_);
    Composition::connectServiceSession(serviceSession_, controller_);
    window_.setUpdater(updater_);
    dialogs_.setParent(&window_);
    quitAlert_.setParent(&window_);
    connectQuitFlow();
    watchPowerOff();
}

void WindowParts::terminate()
{
    // Nothing left to hold the host's power-off back for; a paused download keeps its bytes for
    // the next start, a cancelled import removes its folder. Their workers end within moments,
    // so the exit does not wait on them.
    controller_.cancelDownload();
    controller_.cancelImport();
    powerOff_.release();
    QCoreApplication::exit(0);
}

void WindowParts::connectQuitFlow()
{
    window_.setCloseRequestHandler([this] { delegate_.requestQuit(); });
    // In this order: the quit flow's parts, the window in front, then the update checks.
    QObject::connect(&window_, &MainWindow::firstShown, &delegate_, [this] {
        delegate_.setController(&controller_);
        delegate_.setUpdater(&updater_, &updater_);
    });
    QObject::connect(&window_, &MainWindow::broughtToFront, &updater_, [this] {
        updater_.recordHealthy();
        updater_.start();
    });
}

void WindowParts::watchPowerOff()
{
    powerOff_.start(
        [this] { delegate_.hostIsEnding(AppDelegate::powerOffGrace(powerOff_.delayLimit())); });
}

int WindowParts::run(SingleInstance& instance)
{
    QObject::connect(&instance, &SingleInstance::activated, &window_, &MainWindow::bringToFront);
    WindowGeometry::restore(window_, preferences_);
    window_.show();
    const int status = QApplication::exec();
    WindowGeometry::save(window_, preferences_);
    return status;
}

} // namespace halcyon
