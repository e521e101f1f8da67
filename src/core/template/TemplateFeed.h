#pragma once

#include "core/template/TemplateRelease.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace halcyon::TemplateFeed {

inline constexpr std::int64_t maxArchiveBytes = 20000000000;
// The template feed's platform word: the template is an arm64 Linux disk whatever the host runs
// on, so this is not the update feed's word (which names the host's build).
inline constexpr std::string_view platformIdentifier = "linux-arm64";

// The release in a signed template feed document. Throws ServiceError with the feed's message.
TemplateRelease verify(std::string_view feed, std::string_view platform, std::string_view key);

// The release in a feed's payload whose signature has been checked. Throws ServiceError as verify.
TemplateRelease release(std::string_view payload, std::string_view platform);

} // namespace halcyon::TemplateFeed
