#pragma once

namespace halcyon {

// The process entry: a self-check flag runs that check and ends the process; otherwise the
// window mode starts.
namespace WorkspaceApp {
int main(int argc, char** argv);
} // namespace WorkspaceApp

} // namespace halcyon
