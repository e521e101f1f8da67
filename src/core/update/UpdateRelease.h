#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace halcyon {

// The payload of the update feed: the newest build of the application for one platform.
struct UpdateRelease {
    std::string platform;
    std::string version;
    std::int64_t build = 0;
    std::string url;
    std::string sha256;
    std::int64_t size = 0;
    std::string notes;
    double published = 0;

    bool operator==(const UpdateRelease&) const = default;

    // Throws the JSON reader's error for malformed text and json::DecodingError for a missing
    // member or one of the wrong type. Unknown members are ignored.
    static UpdateRelease fromJson(std::string_view text);
    std::string toJson() const;
};

} // namespace halcyon
