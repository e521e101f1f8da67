#pragma once

#include "core/template/TemplateManifest.h"

#include <cstdint>
#include <string>

namespace halcyon {

// The verified content of the template feed: the current template for one platform.
struct TemplateRelease {
    std::string platform;
    std::string version;
    std::string url;
    std::int64_t size = 0;
    std::string notes;
    TemplateManifest manifest;
    // The feed's manifest object, pretty-printed with sorted keys, unknown keys kept: written as
    // "manifest.json" beside the downloaded archive.
    std::string manifestJSON;

    bool operator==(const TemplateRelease&) const = default;
};

} // namespace halcyon
