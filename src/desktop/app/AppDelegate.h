#pragma once

#include "desktop/controller/VMController.h"
#include "desktop/ui/QuitAlert.h"
#include "desktop/update/InstallerLauncher.h"

#include <chrono>
#include <functional>
#include <optional>

#include <QObject>
#include <QPointer>

namespace halcyon {

// Decides when the application may end: never by pulling the plug on a running guest by
// accident. Every way of quitting (the window's close button, the quit command, a termination
// signal, the host powering off, the session ending) comes through requestQuit(). Main thread.
class AppDelegate final : public QObject {
    Q_OBJECT

public:
    enum class TerminateReply { now, cancel, later };

    static constexpr double quitGraceSeconds = 60;
    static constexpr double powerOffGraceSeconds = 20;

    struct Dependencies {
        QuitAlert& alert;
        // Ends the application (the answer "yes" to the pending request).
        std::function<void()> terminate;
        // Brings the main window to the front and gives it the keyboard.
        std::function<void()> showMainWindow;
        // The guest's time to power off after "关机并退出"; shorter only in tests.
        double shutDownGraceSeconds = quitGraceSeconds;
    };

    // The guest's time during a power-off: the host waits only delayLimit for the application,
    // so the hard stop must come a second before that.
    static double powerOffGrace(std::optional<std::chrono::milliseconds> delayLimit);

    explicit AppDelegate(Dependencies dependencies, QObject* parent = nullptr);

    // Filled by the entry once the main window is first shown; until then a quit is never
    // delayed.
    void setController(VMController* controller) { controller_ = controller; }
    void setUpdater(InstallerLauncher* updater, QObject* lifetime);

    // The one answer to every quit request: terminate now, later (after the guest has
    // stopped, or once the user has answered the quit question), or not at all.
    TerminateReply shouldTerminate();
    // On the way out: lets the updater start a staged update's installer.
    void willTerminate();

    // A quit from the window or the menu: asks first when the VM runs.
    void requestQuit();
    // The host or the session is ending (power-off, a termination signal, logout): nobody is
    // there to answer, so the guest gets a clean shutdown of at most graceSeconds.
    void hostIsEnding(double graceSeconds);

    bool handlingQuit() const { return handlingQuit_; }
    bool poweringOff() const { return poweringOff_; }

private:
    // Carries out the user's answer to the quit question.
    void answered(QuitAlert::Choice choice);
    // Stops the VM for the quit, then ends the application.
    void stopThenFinish(bool force, double graceSeconds);
    void finish();

    Dependencies dependencies_;
    QPointer<VMController> controller_;
    InstallerLauncher* updater_ = nullptr;
    QPointer<QObject> updaterLifetime_;
    bool handlingQuit_ = false;
    bool poweringOff_ = false;
    bool asking_ = false;
    bool terminating_ = false;
    double powerOffGrace_ = powerOffGraceSeconds;
};

} // namespace halcyon
