#pragma once

#include "core/update/UpdateRelease.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace halcyon::UpdateFeed {

// The system and processor this build runs on, in the update feed's URL and payload: a build
// is only ever offered bundles made for its own processor.
#if defined(__x86_64__)
inline constexpr std::string_view platformIdentifier = "linux-x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view platformIdentifier = "linux-aarch64";
#else
#error "no update platform word for this processor"
#endif
inline constexpr std::int64_t maxArchiveBytes = 2000000000;

// The release the feed announces when it is valid and newer than currentBuild; nothing when
// valid but not newer. Throws ServiceError for a bad signature, another platform or a field out
// of bounds, and passes on the JSON decoder's error for a malformed release.
std::optional<UpdateRelease> newer(std::string_view feed, std::string_view platform,
                                   std::int64_t currentBuild, std::string_view key);
// The same for a payload whose signature has been checked.
std::optional<UpdateRelease> newerRelease(std::string_view payload, std::string_view platform,
                                          std::int64_t currentBuild);

// The SHA-256 of a file as 64 lower-case hexadecimal digits (read in 1 MiB pieces); throws the
// file system's error.
std::string sha256Hex(const std::filesystem::path& file);

} // namespace halcyon::UpdateFeed
