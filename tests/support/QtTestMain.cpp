#include "support/SanitizerCanary.h"
#include "support/TestEnvironment.h"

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
    return RUN_ALL_TESTS();
}
