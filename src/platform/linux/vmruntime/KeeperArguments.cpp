/*
 * Turns the keeper's settings into a command line and back. Flags come in pairs with their values,
 * then "--", then the emulator's command untouched. parse() expects the list without the program
 * name that commandLine() puts first, and gives nothing for input it does not fully accept.
 */
#include "platform/linux/vmruntime/KeeperArguments.h"

#include <charconv>

namespace halcyon::platform {
namespace {

// The whole text must be one number in the type's range: "12x", an empty text and, for an unsigned
// type, "-1" all give nothing.
template <class Number> std::optional<Number> number(const std::string& text)
{
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

std::vector<std::string> KeeperArguments::commandLine(const std::filesystem::path& keeper) const
{
    std::vector<std::string> list = {keeper.string(), "--folder", folder.string(), "--grace-ms",
                                     std::to_string(grace.count())};
    if (passt) {
        list.insert(list.end(),
                    {"--passt", passt->string(), "--networks", std::to_string(networks)});
    }
    if (files > 0)
        list.insert(list.end(), {"--files", std::to_string(files)});
    // Ends the keeper's flags, so the emulator's own options are never read as such.
    list.emplace_back("--");
    list.insert(list.end(), emulator.begin(), emulator.end());
    return list;
}

std::optional<KeeperArguments> KeeperArguments::parse(const std::vector<std::string>& arguments)
{
    KeeperArguments parsed;
    bool graceGiven = false;
    std::size_t i = 0;
    // Steps by pairs, so "--" ends the flags only where a flag would stand; as a value it is taken
    // literally.
    for (; i < arguments.size() && arguments[i] != "--"; i += 2) {
        if (i + 1 >= arguments.size())
            return std::nullopt;
        const std::string& flag = arguments[i];
        const std::string& value = arguments[i + 1];
        // A repeated folder, grace or passt fails its condition and falls through to the final
        // rejection; a repeated count replaces the earlier one.
        if (flag == "--folder" && parsed.folder.empty() && !value.empty()) {
            parsed.folder = value;
        } else if (flag == "--grace-ms" && !graceGiven) {
            const auto milliseconds = number<long long>(value);
            if (!milliseconds || *milliseconds < 0)
                return std::nullopt;
            parsed.grace = std::chrono::milliseconds(*milliseconds);
            // Tracked separately because a grace of 0 is valid and could not show whether the flag
            // was given.
            graceGiven = true;
        } else if (flag == "--passt" && !parsed.passt && !value.empty()) {
            parsed.passt = value;
        } else if (flag == "--networks") {
            const auto count = number<std::size_t>(value);
            if (!count || *count > 16)
                return std::nullopt;
            parsed.networks = *count;
        } else if (flag == "--files") {
            const auto count = number<std::size_t>(value);
            if (!count || *count > 16)
                return std::nullopt;
            parsed.files = *count;
        } else {
            return std::nullopt;
        }
    }
    // Reaching the end means no "--" was found. Networks need passt, but passt without networks is
    // accepted.
    if (i >= arguments.size() || parsed.folder.empty() || !graceGiven ||
        (parsed.networks > 0 && !parsed.passt))
        return std::nullopt;
    // For "--folder /r --grace-ms 500 -- qemu", i stops at 4 and the emulator's command starts at
    // 5.
    parsed.emulator.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, arguments.end());
    if (parsed.emulator.empty())
        return std::nullopt;
    return parsed;
}

} // namespace halcyon::platform
