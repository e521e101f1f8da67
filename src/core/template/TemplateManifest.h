#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace halcyon {

// "manifest.json" of a template folder: what the compressed disk is and how to check it.
struct TemplateManifest {
    static constexpr std::string_view supportedFormat = "vela-template-v1";
    static constexpr std::string_view supportedArchitecture = "arm64";
    // The entries of a template folder: this manifest and the compressed disk it describes.
    static constexpr const char* fileName = "manifest.json";
    static constexpr const char* archiveFileName = "disk.raw.gz";

    std::string format;
    std::string architecture;
    std::string archiveSha256;
    std::string diskSha256;
    std::uint64_t diskBytes = 0;

    bool operator==(const TemplateManifest&) const = default;

    // The five members are required; other members are ignored. Throws the JSON reader's error
    // for malformed text and json::DecodingError for a missing or mistyped member.
    static TemplateManifest fromJson(std::string_view text);
    static TemplateManifest fromJson(const nlohmann::json& object);
    // The five members, pretty-printed with sorted keys.
    std::string toJson() const;
};

} // namespace halcyon
