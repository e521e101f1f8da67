/*
 * Reads a bundle's Info.plist through libplist and turns it into a BundleInfo. Both ways in,
 * walking up from an executable or starting at a given bundle folder, load the file, pass its text
 * to parse, and then add what the property list does not hold: the folder and the package-managed
 * marker. Fields missing from the dictionary stay unset, and the accessors at the end supply the
 * fallback values.
 */
#include "core/update/BundleInfo.h"

#include "core/common/FileSystem.h"

#include <charconv>
#include <cstdint>
#include <memory>
#include <plist/plist.h>

namespace halcyon {
namespace fs = std::filesystem;
namespace {

using PlistPtr = std::unique_ptr<void, void (*)(plist_t)>;

std::optional<std::string> stringItem(plist_t dictionary, const char* key)
{
    plist_t node = plist_dict_get_item(dictionary, key);
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING)
        return std::nullopt;
    // By pointer and length: libplist's copying getter aborts on a string with a NUL byte in it,
    // which its XML reader lets through. Such a value names nothing.
    std::uint64_t length = 0;
    const char* value = plist_get_string_ptr(node, &length);
    if (value == nullptr || length == 0)
        return std::nullopt;
    // Copied because value points into the node, which is freed with the whole tree when parse
    // returns.
    std::string text(value, static_cast<std::size_t>(length));
    if (text.find('\0') != std::string::npos)
        return std::nullopt;
    return text;
}

// The dictionary's fields, or nothing for an unreadable file or another kind of property list.
std::optional<BundleInfo> readInfoPlist(const fs::path& infoPlist)
{
    try {
        return BundleInfo::parse(readFile(infoPlist));
    } catch (...) {
        return std::nullopt; // an unreadable Info.plist names nothing
    }
}

bool isPackageManaged(const fs::path& bundle)
{
    // With an error code, a failed lookup counts as "no marker" instead of throwing.
    std::error_code error;
    return fs::exists(bundle / "Contents" / "package-managed", error);
}

} // namespace

std::optional<BundleInfo> BundleInfo::parse(std::string_view text)
{
    plist_t root = nullptr;
    plist_from_memory(text.data(), static_cast<uint32_t>(text.size()), &root);
    // Frees the tree on each return below. The items read from it belong to root and must not be
    // freed separately.
    const PlistPtr owner(root, plist_free);
    if (root == nullptr || plist_get_node_type(root) != PLIST_DICT)
        return std::nullopt;
    BundleInfo info;
    info.identifier = stringItem(root, "CFBundleIdentifier");
    info.buildVersion = stringItem(root, "CFBundleVersion");
    info.version = stringItem(root, "CFBundleShortVersionString");
    return info;
}

BundleInfo BundleInfo::forExecutable(const fs::path& executable)
{
    // For "/opt/X.app/Contents/bin/tool" this tries bin, Contents, then X.app. It ends at "/" or
    // at an empty path, neither of which has a relative part.
    for (fs::path folder = executable.parent_path(); folder.has_relative_path();
         folder = folder.parent_path()) {
        if (folder.extension() != ".app")
            continue;
        const fs::path infoPlist = folder / "Contents" / "Info.plist";
        std::error_code error;
        if (!fs::is_regular_file(infoPlist, error))
            continue;
        // An unreadable Info.plist still marks a bundle here: the path is set and the fields stay
        // unset, whereas read returns nothing.
        BundleInfo info = readInfoPlist(infoPlist).value_or(BundleInfo{});
        info.bundlePath = folder;
        info.packageManaged = isPackageManaged(folder);
        return info;
    }
    return {};
}

std::optional<BundleInfo> BundleInfo::read(const fs::path& bundle)
{
    auto info = readInfoPlist(bundle / "Contents" / "Info.plist");
    if (info) {
        info->bundlePath = bundle;
        info->packageManaged = isPackageManaged(bundle);
    }
    return info;
}

std::string BundleInfo::identifierOrDevelopment() const
{
    return identifier.value_or(developmentIdentifier);
}

std::int64_t BundleInfo::currentBuild() const
{
    if (!buildVersion)
        return 0;
    std::string_view text = *buildVersion;
    // from_chars takes a minus but no plus, so "+12" is read as 12. "+-5" keeps its plus and gives
    // 0.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-')
        text.remove_prefix(1);
    std::int64_t build = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), build);
    // The whole text must be the number: "12.3" stops at the dot and gives 0, as does a value
    // beyond 64 bits.
    if (error != std::errc() || end != text.data() + text.size())
        return 0;
    return build;
}

} // namespace halcyon
