#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace halcyon {

// An installed application bundle, as its Info.plist and folder describe it: a folder
// "<name>.app" with "Contents/Info.plist". A binary run from the build tree has no bundle.
// Which bundle this process runs from is the platform's to say (platform::currentBundle).
struct BundleInfo {
    // Used wherever the application needs an identifier and has no bundle.
    static constexpr const char* developmentIdentifier = "com.kelda.halcyon.dev";

    std::optional<std::filesystem::path> bundlePath;
    std::optional<std::string> identifier;   // CFBundleIdentifier
    std::optional<std::string> buildVersion; // CFBundleVersion, when it is a string
    std::optional<std::string> version;      // CFBundleShortVersionString
    // "Contents/package-managed" is present: the system's package manager installed this bundle
    // and updates it, so it never replaces itself.
    bool packageManaged = false;

    // The bundle around executable (nearest enclosing "*.app" folder with an Info.plist).
    static BundleInfo forExecutable(const std::filesystem::path& executable);
    // The bundle folder itself; nothing when its Info.plist is missing or not a dictionary.
    static std::optional<BundleInfo> read(const std::filesystem::path& bundle);
    // The fields of an Info.plist's text (XML or binary); nothing for another kind of property
    // list or one that cannot be read.
    static std::optional<BundleInfo> parse(std::string_view infoPlist);

    // identifier, or the development identifier without one.
    std::string identifierOrDevelopment() const;
    // CFBundleVersion as a decimal integer; 0 when missing or not a number.
    std::int64_t currentBuild() const;
};

} // namespace halcyon
