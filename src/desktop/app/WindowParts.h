#pragma once

#include "core/common/Deployment.h"
#include "core/http/ProxyLookup.h"
#include "desktop/app/AppDelegate.h"
#include "desktop/app/SessionEndWatch.h"
#include "desktop/bridge/ServiceSession.h"
#include "desktop/controller/VMController.h"
#include "desktop/ui/MainWindow.h"
#include "desktop/ui/QtDialogs.h"
#include "desktop/ui/QtQuitAlert.h"
#include "desktop/update/UpdateController.h"
#include "platform/BundleInfo.h"
#include "platform/linux/LinuxHostInfo.h"
#include "platform/linux/desktop/FreedesktopNotifier.h"
#include "platform/linux/power/LogindPowerOffMonitor.h"
#include "platform/linux/power/TerminationSignals.h"
#include "platform/linux/vm/QemuVirtualizationHost.h"

#include <memory>

#include <QApplication>

namespace halcyon {

namespace platform {
class Preferences;
class QemuInstallationSource;
} // namespace platform

class SingleInstance;

// The window mode's long-lived parts: the host's facilities, the two controllers, the service
// session, the window and the quit flow. Made in the order they depend on each other and
// destroyed in the reverse. Main thread only.
class WindowParts {
public:
    WindowParts(QApplication& application, const Deployment& deployment,
                platform::Preferences& preferences, const BundleInfo& bundle);

    // Shows the window where it was last and runs until the application quits; its exit status.
    int run(SingleInstance& instance);

private:
    // The quit flow's parts: the window's close request, then, once it is first shown, the
    // delegate's controllers and the update checks.
    void connectQuitFlow();
    // The host powering off, as logind tells it, within the delay it allows.
    void watchPowerOff();
    // What the delegate does to end the application once the guest is off.
    void terminate();

    platform::Preferences& preferences_;
    platform::LinuxHostInfo host_;
    std::shared_ptr<const platform::QemuInstallationSource> qemu_;
    platform::QemuVirtualizationHost virtualization_;
    platform::FreedesktopNotifier notifier_;
    QtDialogs dialogs_;
    QtQuitAlert quitAlert_;
    platform::LogindPowerOffMonitor powerOff_;
    ProxyLookup proxy_;
    UpdateController updater_;
    VMController controller_;
    ServiceSession serviceSession_;
    MainWindow window_;
    AppDelegate delegate_;
    const platform::TerminationSignals terminationSignals_;
    const SessionEndWatch sessionEnd_;
};

} // namespace halcyon
