#pragma once

#include <filesystem>
#include <string_view>

namespace halcyon::LeftoverSweep {

// What a crash, a kill or a power loss can leave of the system's work, and its removal. Only
// what nobody holds goes (HeldFile): a live copy's files, whatever it is doing, stay. Errors
// are ignored: what cannot be removed now is tried again at the next sweep.

// A temporary file of the system's own: ".disk.raw-", ".efi-store-" or "<name>.tmp-" followed
// by 6 to 16 letters and digits.
bool isTemporaryName(std::string_view name);

// Removes the unheld temporary files directly inside folder.
void removeTemporaries(const std::filesystem::path& folder);

// Beside a destination (in its parent folder): the import folders that no import holds, and
// the unheld temporary files inside the template download folders (".vela-template-*"), whose
// partial archives stay to be continued.
void sweepBeside(const std::filesystem::path& parent);

// A workspace's folder: its unheld temporary files and an import's lock file that a crash left
// in it; then everything beside it as sweepBeside does.
void sweepWorkspace(const std::filesystem::path& workspace);

} // namespace halcyon::LeftoverSweep
