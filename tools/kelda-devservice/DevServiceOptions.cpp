#include "kelda-devservice/DevServiceOptions.h"

#include <charconv>
#include <stdexcept>

namespace halcyon::devservice {
namespace {

// Accepts text only if the whole of it is one decimal number within low and high. from_chars skips
// no leading spaces and takes no plus sign, and a value too large for 64 bits sets error.
std::int64_t number(const std::string& option, const std::string& text, std::int64_t low,
                    std::int64_t high)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing characters: "80x" parses as 80 but stops before the "x", so
    // it is an error and not port 80.
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        throw std::invalid_argument(option + " takes a number from " + std::to_string(low) +
                                    " to " + std::to_string(high));
    return value;
}

} // namespace

const char* const DevServiceOptions::usage =
    "usage: kelda-devservice [--port N] [--data FOLDER] [--templates FOLDER [--template-version "
    "V]]\n"
    "                        [--update-archive ZIP --update-build N --update-version V]\n"
    "                        [--node-fault NAME] [--settings-file FILE] [--store-token]\n"
    "  --port N             port on 127.0.0.1; 0 (the default) takes a free one\n"
    "  --data FOLDER        CA, certificate, feed key and token (default\n"
    "                       $XDG_DATA_HOME/KeldaHalcyon/devservice), made on first start\n"
    "  --templates FOLDER   template folder (manifest.json, disk.raw.gz) offered on both channels\n"
    "  --update-archive ZIP publish an application bundle archive in the update feed\n"
    "  --node-fault NAME    how the node service answers: none, refused, unauthorized,\n"
    "                       server-error, bad-gateway, redirect, not-json, not-ok, invalid-node,\n"
    "                       slow (also PUT /v1/dev/node-fault with the token)\n"
    "  --settings-file FILE write the application's deployment settings there once listening\n"
    "  --store-token        save the access token where the application reads it: the\n"
    "                       keyring when it can keep it, else the private file (the log says\n"
    "                       which; no keyring prompt is ever shown)\n";

DevServiceOptions DevServiceOptions::parse(const std::vector<std::string>& arguments,
                                           std::filesystem::path defaultDataFolder)
{
    DevServiceOptions options;
    options.dataFolder = std::move(defaultDataFolder);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        // The only option without a value, so it must be handled before the next argument is taken
        // as one.
        if (option == "--store-token") {
            options.storeToken = true;
            continue;
        }
        // The option has not been compared with the known names yet, so a last argument without a
        // value may be either mistake, and the message names both.
        if (i + 1 >= arguments.size())
            throw std::invalid_argument("unknown option or missing value: " + option);
        // Moves i past the value, whatever it looks like: in "--port --data" the text "--data"
        // becomes the port's value and number refuses it.
        const std::string& value = arguments[++i];
        if (option == "--port")
            options.port = static_cast<int>(number(option, value, 0, 65535));
        else if (option == "--data")
            options.dataFolder = value;
        else if (option == "--templates")
            options.templates = value;
        else if (option == "--template-version")
            options.templateVersion = value;
        else if (option == "--update-archive")
            options.updateArchive = value;
        else if (option == "--update-build")
            options.updateBuild = number(option, value, 1, INT64_MAX);
        else if (option == "--update-version")
            options.updateVersion = value;
        else if (option == "--settings-file")
            options.settingsFile = value;
        else if (option == "--node-fault") {
            const auto fault = nodeFaultNamed(value);
            if (!fault)
                throw std::invalid_argument("unknown node fault: " + value);
            options.nodeFault = *fault;
        } else
            throw std::invalid_argument("unknown option: " + option);
    }
    // Build 0 means the option was not given, since --update-build itself accepts nothing below 1.
    if (options.updateArchive && (options.updateBuild == 0 || options.updateVersion.empty()))
        throw std::invalid_argument("--update-archive needs --update-build and --update-version");
    return options;
}

} // namespace halcyon::devservice
