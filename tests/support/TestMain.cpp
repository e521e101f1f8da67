/*
 * Sets up the process environment before GoogleTest runs every test, whose combined result becomes
 * the exit code.
 */
#include "support/SanitizerCanary.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    halcyon::test::isolateUserFolders();
    halcyon::test::findBuiltTools();
    testing::InitGoogleTest(&argc, argv);
    halcyon::test::SanitizerCanary::install();
    return RUN_ALL_TESTS();
}
