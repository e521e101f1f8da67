/*
 * Checks a feed against a public key and prints the release it holds as indented JSON. The command
 * gathers its arguments in any order, resolves key and feed to their text, and hands both to the
 * update or the template reader. Output comes only after that reader has returned a release;
 * failures travel as exceptions to runCommand.
 */
#include "CommandRunner.h"
#include "Commands.h"
#include "ToolError.h"
#include "core/common/FileSystem.h"
#include "core/template/TemplateFeed.h"
#include "core/update/UpdateFeed.h"

#include <filesystem>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>

namespace halcyon::tools {
namespace {

constexpr const char* usage = "kelda-template verify --key PUBLIC_KEY FEED [--template|--update] "
                              "[--platform PLATFORM]";

// The key as text, or the first line of the file it names.
std::string publicKeyArgument(const std::string& argument)
{
    std::error_code error;
    // With the error_code overload a failed lookup gives false instead of throwing, so text that
    // names no file is taken as the key itself.
    if (!std::filesystem::is_regular_file(argument, error))
        return argument;
    std::string text = readFile(argument);
    // Without a line break find_first_of gives npos, and substr then keeps the whole text.
    text = text.substr(0, text.find_first_of("\r\n"));
    return text;
}

std::string feedArgument(const std::string& argument)
{
    if (argument == "-")
        return std::string(std::istreambuf_iterator<char>(std::cin), {});
    return readFile(argument);
}

} // namespace

// verify --key PUBLIC_KEY FEED: prints the verified release as JSON, or the feed's error.
// --template (the default) reads a template feed, --update an update feed (any valid release
// counts as newer). The platform defaults to the feed's word for this build.
int verifyCommand(const std::vector<std::string>& arguments)
{
    return runCommand(usage, [&] {
        std::string key;
        std::string feedPath;
        std::optional<std::string> platform;
        bool update = false;
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            const std::string& argument = arguments[i];
            // platform.emplace() puts an empty string into the optional and returns a reference to
            // it, so one assignment serves both options. A --key or --platform at the very end has
            // no value, fails this test and is refused below as unexpected.
            if ((argument == "--key" || argument == "--platform") && i + 1 < arguments.size())
                (argument == "--key" ? key : platform.emplace()) = arguments[++i];
            else if (argument == "--template" || argument == "--update")
                update = argument == "--update";
            else if (feedPath.empty() && (argument == "-" || argument.rfind("--", 0) != 0))
                feedPath = argument;
            else
                throw UsageError("unexpected argument: " + argument);
        }
        // An empty value for --key counts as a missing one.
        if (key.empty() || feedPath.empty())
            throw UsageError("verify needs --key and a feed file");
        key = publicKeyArgument(key);
        const std::string feed = feedArgument(feedPath);

        nlohmann::ordered_json printed;
        if (update) {
            const auto release = UpdateFeed::newer(
                feed, platform.value_or(std::string(UpdateFeed::platformIdentifier)), 0, key);
            if (!release)
                throw ToolError("更新信息没有有效的版本号。");
            printed = nlohmann::ordered_json::parse(release->toJson());
        } else {
            const TemplateRelease release = TemplateFeed::verify(
                feed, platform.value_or(std::string(TemplateFeed::platformIdentifier)), key);
            // The manifest is carried as JSON text; parsing it prints it as a nested object rather
            // than as one quoted string.
            printed = {{"platform", release.platform},
                       {"version", release.version},
                       {"url", release.url},
                       {"size", release.size},
                       {"notes", release.notes},
                       {"manifest", nlohmann::ordered_json::parse(release.manifestJSON)}};
        }
        std::cout << printed.dump(2) << '\n';
        return 0;
    });
}

} // namespace halcyon::tools
