#include "desktop/app/AppDelegate.h"

#include "desktop/controller/VMController.h"

#include <algorithm>

namespace halcyon {

AppDelegate::AppDelegate(Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , dependencies_(std::move(dependencies))
{}

double AppDelegate::powerOffGrace(std::optional<std::chrono::milliseconds> delayLimit)
{
    if (!delayLimit)
        return powerOffGraceSeconds;
    const double limit = std::chrono::duration<double>(*delayLimit).count();
    return std::clamp(limit - 1.0, 0.0, powerOffGraceSeconds);
}

void AppDelegate::setUpdater(InstallerLauncher* updater, QObject* lifetime)
{
    updater_ = updater;
    updaterLifetime_ = lifetime;
}

AppDelegate::TerminateReply AppDelegate::shouldTerminate()
{
    if (!controller_ || !controller_->active())
        return TerminateReply::now;
    if (handlingQuit_)
        return TerminateReply::cancel;
    handlingQuit_ = true;

    QPointer<AppDelegate> self(this);
    auto done = [self] {
        if (self)
            self->finish();
    };
    if (poweringOff_) {
        controller_->stopForQuit(false, powerOffGrace_, done);
        return TerminateReply::later;
    }

    asking_ = true;
    const QuitAlert::Choice choice = dependencies_.alert.ask();
    asking_ = false;
    if (!controller_) // the window went while the question was open
        return TerminateReply::now;
    if (poweringOff_) { // the host began to end while the question was open
        controller_->stopForQuit(false, powerOffGrace_, done);
        return TerminateReply::later;
    }
    switch (choice) {
    case QuitAlert::Choice::shutDownAndQuit:
        controller_->stopForQuit(false, dependencies_.shutDownGraceSeconds, done);
        return TerminateReply::later;
    case QuitAlert::Choice::forceStopAndQuit:
        // A VM that stopped while the question was open completes at once, without a log line.
        controller_->stopForQuit(true, 0, done);
        return TerminateReply::later;
    case QuitAlert::Choice::cancel:
        break;
    }
    handlingQuit_ = false;
    if (dependencies_.showMainWindow)
        dependencies_.showMainWindow();
    return TerminateReply::cancel;
}

void AppDelegate::willTerminate()
{
    if (updater_ != nullptr && updaterLifetime_)
        updater_->launchInstaller(false);
}

void AppDelegate::requestQuit()
{
    if (shouldTerminate() == TerminateReply::now)
        finish();
}

void AppDelegate::hostIsEnding(double graceSeconds)
{
    poweringOff_ = true;
    powerOffGrace_ = std::min(powerOffGrace_, std::max(graceSeconds, 0.0));
    if (asking_) {
        // The open question's loop returns to shouldTerminate(), which takes this path.
        dependencies_.alert.dismiss();
        return;
    }
    requestQuit();
}

void AppDelegate::finish()
{
    if (terminating_) // a late request while the application is already on its way out
        return;
    terminating_ = true;
    willTerminate();
    dependencies_.terminate();
}

} // namespace halcyon
