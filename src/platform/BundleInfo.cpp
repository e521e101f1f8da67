#include "platform/BundleInfo.h"

#include "core/common/FileSystem.h"

#include <cstdlib>
#include <plist/plist.h>

namespace halcyon::platform {
namespace fs = std::filesystem;
namespace {

std::optional<std::string> readIdentifier(const fs::path& infoPlist)
{
    std::string text;
    try {
        text = readFile(infoPlist);
    } catch (...) {
        return std::nullopt; // an unreadable Info.plist names nothing
    }
    plist_t root = nullptr;
    plist_from_memory(text.data(), static_cast<uint32_t>(text.size()), &root);
    if (root == nullptr)
        return std::nullopt;
    std::optional<std::string> identifier;
    if (plist_get_node_type(root) == PLIST_DICT) {
        plist_t node = plist_dict_get_item(root, "CFBundleIdentifier");
        if (node != nullptr && plist_get_node_type(node) == PLIST_STRING) {
            char* value = nullptr;
            plist_get_string_val(node, &value);
            if (value != nullptr && *value != '\0')
                identifier = value;
            std::free(value); // NOLINT(cppcoreguidelines-no-malloc): libplist's allocation
        }
    }
    plist_free(root);
    return identifier;
}

} // namespace

BundleInfo BundleInfo::forExecutable(const fs::path& executable)
{
    for (fs::path folder = executable.parent_path(); folder.has_relative_path();
         folder = folder.parent_path()) {
        if (folder.extension() != ".app")
            continue;
        const fs::path infoPlist = folder / "Contents" / "Info.plist";
        std::error_code error;
        if (!fs::is_regular_file(infoPlist, error))
            continue;
        return {folder, readIdentifier(infoPlist)};
    }
    return {};
}

BundleInfo BundleInfo::current()
{
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    return forExecutable(executable);
}

std::string BundleInfo::identifierOrDevelopment() const
{
    return identifier.value_or(developmentIdentifier);
}

} // namespace halcyon::platform
