#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace halcyon::test {

// Points HOME and the XDG folders of this test process at a private temporary folder, so no
// test ever sees or changes the real user's preferences or workspaces. Removed at exit. Called
// once by the test mains before any test or thread runs, and deliberately never undone: every
// test of the process, and every program it starts, must see only the private folders.
void isolateUserFolders();

// Puts the folder of the built kelda-vm-keeper first on PATH, where a VM run started by a test
// process finds it (the application finds it beside itself). Called once by the test mains
// before any test or thread runs.
void findBuiltTools();

// One variable of this test process's environment (nothing when unset): what a test passes
// where the application passes what its entry read.
std::optional<std::string> environmentVariable(std::string_view name);

// The private folder made by isolateUserFolders().
const std::filesystem::path& isolatedHome();

} // namespace halcyon::test
