#include "desktop/app/WorkspaceApp.h"

#include "core/common/Deployment.h"
#include "desktop/app/CommandLine.h"
#include "desktop/app/SelfChecks.h"
#include "desktop/bridge/ServiceSession.h"
#include "desktop/controller/VMController.h"
#include "desktop/ui/Brand.h"
#include "desktop/ui/MainWindow.h"
#include "desktop/ui/QtDialogs.h"
#include "platform/HostInfo.h"
#include "platform/Preferences.h"
#include "platform/ProxyResolver.h"
#include "platform/ResourceLimits.h"
#include "platform/net/TokenStore.h"

#include <filesystem>
#include <iostream>
#include <memory>

#include <QApplication>

namespace halcyon::WorkspaceApp {
namespace {

int runWindow(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("KeldaHalcyon"));
    QApplication::setApplicationDisplayName(QStringLiteral("岚桥澄明AI"));
    QGuiApplication::setDesktopFileName(QStringLiteral("kelda-halcyon"));
    Brand::applyLightAppearance();

    platform::LinuxHostInfo host;
    platform::QSettingsPreferences preferences;
    QtDialogs dialogs;

    // Built with the window's content, never in a self-check: only the window mode may create
    // or lock the default workspace.
    const ProxyLookup proxy =
        platform::proxyLookup(std::make_shared<platform::LinuxProxyResolver>());
    MainWindow window(
        [&] {
            VMController::Dependencies dependencies{host, preferences, dialogs};
            dependencies.systemProxy = proxy;
            return std::make_unique<VMController>(std::nullopt, std::move(dependencies));
        },
        std::make_unique<ServiceSession>(deployment::serviceBaseUrl(), proxy,
                                         [] { return platform::makeTokenStore()->load(); }),
        host);
    dialogs.setParent(&window);
    window.show();
    return QApplication::exec();
}

} // namespace

int main(int argc, char** argv)
{
    platform::raiseOpenFileLimit();
    const std::vector<std::string> arguments(argv, argv + argc);
    std::error_code error;
    std::filesystem::path workingDirectory = std::filesystem::current_path(error);
    const CommandLine commandLine = CommandLine::parse(arguments, workingDirectory);

    switch (commandLine.mode) {
    case CommandLine::Mode::MissingOperand:
        return 2;
    case CommandLine::Mode::ImportCheck:
        return SelfChecks::importTemplate(commandLine.source, commandLine.destination, std::cout,
                                          std::cerr);
    case CommandLine::Mode::DownloadCheck:
        return SelfChecks::downloadTemplate(commandLine.destination, std::cout, std::cerr);
    case CommandLine::Mode::VMConfigCheck:
        return SelfChecks::vmConfiguration(std::cout, std::cerr);
    case CommandLine::Mode::Window:
        break;
    }
    return runWindow(argc, argv);
}

} // namespace halcyon::WorkspaceApp
