#include "desktop/async/MainThread.h"
#include "support/SanitizerCanary.h"
#include "support/TestEnvironment.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv)
{
    halcyon::test::isolateUserFolders();
    halcyon::test::findBuiltTools();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0); // NOLINT(concurrency-mt-unsafe): before threads
    testing::InitGoogleTest(&argc, argv);
    halcyon::test::SanitizerCanary::install();
    QApplication application(argc, argv);
    const halcyon::MainThreadInbox inbox;
    const int result = RUN_ALL_TESTS();
    if (QGuiApplication::platformName() == QStringLiteral("wayland")) {
        // Qt's Wayland connection can hang in its own teardown (its event thread left waiting
        // in wl_display_read_events), seen once in a loaded run after every test had passed:
        // the verdict is in, so the process ends here rather than wait on it.
        std::fflush(nullptr);
        std::_Exit(result);
    }
    return result;
}
