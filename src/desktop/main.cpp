/*
 * Hands the process's arguments to WorkspaceApp and returns its exit code.
 */
#include "desktop/app/WorkspaceApp.h"

int main(int argc, char** argv)
{
    return halcyon::WorkspaceApp::main(argc, argv);
}
