#pragma once

#include <filesystem>

namespace halcyon::test {

// Points HOME and the XDG folders of this test process at a private temporary folder, so no
// test ever sees or changes the real user's preferences or workspaces. Removed at exit. Called
// once by the test mains before any test or thread runs, and deliberately never undone: every
// test of the process, and every program it starts, must see only the private folders.
void isolateUserFolders();

// The private folder made by isolateUserFolders().
const std::filesystem::path& isolatedHome();

} // namespace halcyon::test
