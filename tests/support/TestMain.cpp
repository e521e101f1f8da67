/*
 * Process-wide setup runs here first, then GoogleTest parses its flags and runs.
 */
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    halcyon::test::isolateUserFolders();
    halcyon::test::findBuiltTools();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
