#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace halcyon::platform {

// The installed application bundle this executable runs from: a folder "<name>.app" with
// "Contents/Info.plist". A binary run from the build tree has no bundle.
struct BundleInfo {
    // Used wherever the application needs an identifier and has no bundle.
    static constexpr const char* developmentIdentifier = "com.kelda.halcyon.dev";

    std::optional<std::filesystem::path> bundlePath;
    std::optional<std::string> identifier; // CFBundleIdentifier

    // The bundle around executable (nearest enclosing "*.app" folder with an Info.plist).
    static BundleInfo forExecutable(const std::filesystem::path& executable);
    // The bundle of this process.
    static BundleInfo current();

    // identifier, or the development identifier without one.
    std::string identifierOrDevelopment() const;
};

} // namespace halcyon::platform
