#include "desktop/app/StartCheck.h"

#include "desktop/app/Composition.h"
#include "desktop/app/HeadlessParts.h"
#include "desktop/async/MainThread.h"
#include "desktop/bridge/ServiceSession.h"
#include "desktop/controller/VMController.h"
#include "desktop/display/GuestDisplayFactory.h"
#include "desktop/ui/Brand.h"
#include "desktop/ui/FolderOpener.h"
#include "desktop/ui/MainWindow.h"
#include "desktop/ui/QtTranslations.h"
#include "desktop/update/UpdateController.h"
#include "platform/BundleInfo.h"
#include "platform/UserPaths.h"

#include <QApplication>
#include <QUuid>

namespace halcyon::StartCheck {

int run(int& argc, char** argv, const SelfChecks::ControllerParts& parts, platform::HostInfo& host,
        std::ostream& out, std::ostream& err)
{
    // No window and no display needed: the check runs at logout and power-off too.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::filesystem::path directory =
        platform::temporaryDirectory() /
        QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    int result = 0;
    try {
        QApplication application(argc, argv);
        const MainThreadInbox inbox;
        Brand::applyLightAppearance();
        QtTranslations::installChinese(application);
        NoPreferences preferences;
        NoDialogs dialogs;
        const BundleInfo bundle = platform::currentBundle();
        {
            VMController controller(directory, parts(preferences, dialogs));
            // No token and no address: nothing is ever sent.
            ServiceSession serviceSession(ServiceSession::Endpoint{}, noProxy());
            Composition::connectServiceSession(serviceSession, controller);
            MainWindow window(controller, host,
                              {.version = QCoreApplication::applicationVersion(),
                               .makeGuestView = guestDisplayFactory(),
                               .openFolder = openInFileManager});
            // Painted once, off screen: every style, font and picture it uses is loaded.
            window.resize(1200, 800);
            window.grab();
        }
        if (bundle.bundlePath)
            UpdateController::writeHealthMark(UpdateController::defaultWorkFolder(bundle),
                                              bundle.currentBuild());
        out << "PASS: the window's parts load; health mark written\n" << std::flush;
    } catch (...) {
        result = SelfChecks::fail(std::current_exception(), err);
    }
    std::error_code ignored; // a folder that will not go is left to the system's clean-up
    std::filesystem::remove_all(directory, ignored);
    return result;
}

} // namespace halcyon::StartCheck
