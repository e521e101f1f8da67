#pragma once

#include <filesystem>

namespace halcyon::test {

// Points HOME and the XDG folders of this test process at a private temporary folder, so no
// test ever sees or changes the real user's preferences or workspaces. Removed at exit.
void isolateUserFolders();

// The private folder made by isolateUserFolders().
const std::filesystem::path& isolatedHome();

} // namespace halcyon::test
