#pragma once

#include <filesystem>

// Swapping the names of two entries of one folder in one step (renameat2 RENAME_EXCHANGE): how
// an update puts a new bundle in place so that the installed path always names a whole one.
namespace halcyon::NameExchange {

// Swaps a and b. Returns 0 or the error number.
int exchange(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether error is a file system's "no exchanges here" (EINVAL, ENOSYS, EOPNOTSUPP) rather than
// a failure of these two names.
bool unsupported(int error);

// Whether the file system of folder swaps two folders in one step: tries it on two empty folders
// of its own there, removed again. False also when they cannot be made (a folder that cannot
// be written can take no bundle either).
bool supportedIn(const std::filesystem::path& folder);

} // namespace halcyon::NameExchange
