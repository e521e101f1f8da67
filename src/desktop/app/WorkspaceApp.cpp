#include "desktop/app/WorkspaceApp.h"

#include "core/common/Deployment.h"
#include "desktop/app/CommandLine.h"
#include "desktop/app/Composition.h"
#include "desktop/app/SelfChecks.h"
#include "desktop/app/SingleInstance.h"
#include "desktop/app/StartCheck.h"
#include "desktop/app/WindowParts.h"
#include "desktop/async/MainThread.h"
#include "desktop/ui/Brand.h"
#include "desktop/ui/QtTranslations.h"
#include "desktop/update/InstallRecovery.h"
#include "desktop/update/UpdateController.h"
#include "platform/BundleInfo.h"
#include "platform/Preferences.h"
#include "platform/linux/LinuxHostInfo.h"
#include "platform/linux/QSettingsPreferences.h"
#include "platform/linux/power/TerminationStop.h"
#include "platform/linux/vm/QemuVirtualizationHost.h"
#include "platform/linux/vmruntime/XdgUserPaths.h"
#include "platform/posix/ResourceLimits.h"

#include <filesystem>
#include <iostream>
#include <unistd.h>

#include <QApplication>

namespace halcyon::WorkspaceApp {
namespace {

// Names the application for the desktop; the bundle it runs from.
BundleInfo nameApplication()
{
    QApplication::setApplicationName(QStringLiteral("KeldaHalcyon"));
    QApplication::setApplicationDisplayName(QStringLiteral("岚桥澄明AI"));
    QGuiApplication::setDesktopFileName(QStringLiteral("kelda-halcyon"));
    // Closing the window is a quit request like any other: the delegate decides.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    BundleInfo bundle = platform::currentBundle();
    QApplication::setApplicationVersion(QString::fromStdString(bundle.version.value_or("")));
    return bundle;
}

int runWindow(int argc, char** argv, const Deployment& deployment,
              platform::Preferences& preferences)
{
    // The desktop's token for bringing this start's window forward, handed on to a running copy.
    const QString activationToken = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    QApplication application(argc, argv);
    // Before every part that posts to the main thread, and gone only after all of them.
    const MainThreadInbox inbox;
    const BundleInfo bundle = nameApplication();
    // A second start shows the first copy's window and ends; one whose first copy does not
    // answer starts on its own.
    SingleInstance instance(bundle.identifierOrDevelopment());
    if (instance.claim() == SingleInstance::Claim::another &&
        instance.activateOther(activationToken))
        return 0;
    Brand::applyLightAppearance();
    QtTranslations::installChinese(application);
    WindowParts parts(application, deployment, preferences, bundle);
    return parts.run(instance);
}

// Runs the self-check or start check the command line asks for.
int runCheck(const CommandLine& commandLine, const Deployment& deployment, int argc, char** argv)
{
    if (commandLine.mode == CommandLine::Mode::ImportCheck) {
        const platform::TerminationStop termination;
        return SelfChecks::importTemplate(commandLine.source, commandLine.destination, std::cout,
                                          std::cerr, termination.token());
    }
    if (commandLine.mode == CommandLine::Mode::DownloadCheck) {
        const platform::TerminationStop termination;
        return SelfChecks::downloadTemplate(deployment, Composition::systemProxy(),
                                            commandLine.destination, std::cout, std::cerr,
                                            termination.token());
    }
    platform::LinuxHostInfo host;
    const auto qemu = Composition::qemuInstallation();
    platform::QemuVirtualizationHost virtualization(qemu);
    const auto parts = [&](platform::Preferences& checkPreferences, Dialogs& dialogs) {
        return Composition::controllerParts(host, virtualization, qemu, checkPreferences, dialogs,
                                            deployment, noProxy());
    };
    if (commandLine.mode == CommandLine::Mode::VMConfigCheck)
        return SelfChecks::vmConfiguration(parts, std::cout, std::cerr);
    return StartCheck::run(argc, argv, parts, host, std::cout, std::cerr);
}

bool isCheck(CommandLine::Mode mode)
{
    switch (mode) {
    case CommandLine::Mode::ImportCheck:
    case CommandLine::Mode::DownloadCheck:
    case CommandLine::Mode::VMConfigCheck:
    case CommandLine::Mode::StartCheck:
        return true;
    case CommandLine::Mode::MissingOperand:
    case CommandLine::Mode::Help:
    case CommandLine::Mode::Version:
    case CommandLine::Mode::Window:
        return false;
    }
    return false;
}

// An update install that was cut short is finished before anything else (even a deployment
// that cannot be read); when that put another build in place, it runs instead of this one.
void finishCutInstall(char** argv)
{
    const BundleInfo bundle = platform::currentBundle();
    if (InstallRecovery::finishCutInstall(
            bundle, UpdateController::defaultWorkFolder(bundle),
            std::chrono::seconds(InstallFolder::defaultHealthGraceSeconds)))
        ::execv((*bundle.bundlePath / "Contents/bin/kelda-halcyon").c_str(), argv);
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
    switch (commandLine.mode) {
    case CommandLine::Mode::MissingOperand:
        return 2;
    // Before the deployment is read, so that an unusable setting never hides the usage.
    case CommandLine::Mode::Help:
        std::cout << CommandLine::usage(Deployment::defaults());
        return 0;
    case CommandLine::Mode::Version:
        std::cout << CommandLine::versionText(platform::currentBundle(), HALCYON_VERSION);
        return 0;
    case CommandLine::Mode::Window:
        finishCutInstall(argv);
        break;
    case CommandLine::Mode::ImportCheck:
    case CommandLine::Mode::DownloadCheck:
    case CommandLine::Mode::VMConfigCheck:
    case CommandLine::Mode::StartCheck:
        break;
    }

    // Read once, here: nothing below the entry looks at the environment.
    platform::QSettingsPreferences preferences;
    Deployment deployment;
    try {
        deployment = Composition::deployment(preferences);
    } catch (...) {
        return SelfChecks::fail(std::current_exception(), std::cerr);
    }
    if (isCheck(commandLine.mode))
        return runCheck(commandLine, deployment, argc, argv);
    return runWindow(argc, argv, deployment, preferences);
}

} // namespace halcyon::WorkspaceApp
