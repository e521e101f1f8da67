#pragma once

#include <filesystem>

namespace halcyon::BundleLinks {

// Whether the symbolic link at link (a path below root whose folders are real folders) leads to
// a place inside root when resolved as the system would: its target, and every link met on the
// way there, followed inside root. An absolute target, a ".." above root, a link met on the way
// that leaves, or more than 40 links in a row do not stay inside. Parts that do not exist yet
// are taken by their names.
bool staysInside(const std::filesystem::path& root, const std::filesystem::path& link);

} // namespace halcyon::BundleLinks
