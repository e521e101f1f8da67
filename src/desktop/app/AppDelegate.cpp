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
    if (poweringOff_) {
        stopThenFinish(false, powerOffGrace_);
        return TerminateReply::later;
    }

    // The answer comes later, from the question's own window: nothing waits for it here.
    asking_ = true;
    dependencies_.alert.ask([self = QPointer<AppDelegate>(this)](QuitAlert::Choice choice) {
        if (self)
            self->answered(choice);
    });
    return TerminateReply::later;
}

void AppDelegate::answered(QuitAlert::Choice choice)
{
    asking_ = false;
    if (!controller_) { // the window went while the question was open
        finish();
        return;
    }
    if (poweringOff_) { // the host began to end while the question was open
        stopThenFinish(false, powerOffGrace_);
        return;
    }
    switch (choice) {
    case QuitAlert::Choice::shutDownAndQuit:
        stopThenFinish(false, dependencies_.shutDownGraceSeconds);
        return;
    case QuitAlert::Choice::forceStopAndQuit:
        // A VM that stopped while the question was open completes at once, without a log line.
        stopThenFinish(true, 0);
        return;
    case QuitAlert::Choice::cancel:
        break;
    }
    handlingQuit_ = false;
    if (dependencies_.showMainWindow)
        dependencies_.showMainWindow();
}

void AppDelegate::stopThenFinish(bool force, double graceSeconds)
{
    controller_->stopForQuit(force, graceSeconds, [self = QPointer<AppDelegate>(this)] {
        if (self)
            self->finish();
    });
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
        // The question closes as cancelled, and its answer takes the no-question path.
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
