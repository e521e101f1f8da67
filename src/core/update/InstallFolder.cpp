/*
 * Builds the sibling paths an update uses and writes and reads the small text records that the
 * application and the installer exchange. Each record has a fixed line layout, so a writer and its
 * reader here must change together.
 */
#include "core/update/InstallFolder.h"

#include <charconv>

namespace halcyon::InstallFolder {
namespace fs = std::filesystem;
namespace {

fs::path besideWithSuffix(const fs::path& bundle, const char* suffix)
{
    std::string name = bundle.filename().string();
    // "X.app" gives "X.updating-new.app"; a name without the ending keeps all its characters
    // before the suffix.
    if (name.ends_with(".app"))
        name.resize(name.size() - 4);
    return bundle.parent_path() / (name + suffix);
}

} // namespace

fs::path installerCopyPath(const fs::path& bundle)
{
    return besideWithSuffix(bundle, ".updating-installer");
}

fs::path incomingBundlePath(const fs::path& bundle)
{
    return besideWithSuffix(bundle, ".updating-new.app");
}

std::string healthMark(std::int64_t build, std::int64_t processId)
{
    return "build " + std::to_string(build) + "\npid " + std::to_string(processId) + "\n";
}

bool healthMarkNames(std::string_view text, std::int64_t build)
{
    // The newline is part of the prefix, so build 12 does not match a mark that begins "build
    // 123".
    return text.starts_with("build " + std::to_string(build) + "\n");
}

std::string RollbackNotice::text() const
{
    return "build " + std::to_string(build) + "\nversion " + version + "\n";
}

std::optional<RollbackNotice> RollbackNotice::parse(std::string_view text)
{
    constexpr std::string_view buildPrefix = "build ";
    constexpr std::string_view versionPrefix = "\nversion ";
    if (!text.starts_with(buildPrefix) || !text.ends_with('\n'))
        return std::nullopt;
    // In "build 42\nversion 1.3\n" this finds index 8: "42" lies before it and "1.3" between the
    // 9-character prefix and the final newline. That newline was checked above, so the length
    // below cannot underflow.
    const auto versionAt = text.find(versionPrefix);
    if (versionAt == std::string_view::npos)
        return std::nullopt;
    RollbackNotice notice;
    const char* first = text.data() + buildPrefix.size();
    const char* last = text.data() + versionAt;
    const auto [end, error] = std::from_chars(first, last, notice.build);
    if (error != std::errc() || end != last || notice.build <= 0)
        return std::nullopt;
    notice.version = std::string(text.substr(versionAt + versionPrefix.size(),
                                             text.size() - versionAt - versionPrefix.size() - 1));
    // A further newline would mean extra lines, so such text is refused.
    if (notice.version.empty() || notice.version.find('\n') != std::string::npos)
        return std::nullopt;
    return notice;
}

} // namespace halcyon::InstallFolder
