/*
 * Turns a sealed bundle into a release: a zip archive and a signed feed that describes it.
 * Options, seal and bundle information are checked before anything is written. The release record
 * is then filled in step by step, since its address needs the build number and its size and digest
 * need the finished archive. The feed is signed and written last, and exceptions on the way are
 * left to runCommand.
 */
#include "CommandRunner.h"
#include "Commands.h"
#include "PrivateKeyFile.h"
#include "ToolError.h"
#include "core/common/Base64.h"
#include "core/common/Ed25519.h"
#include "core/common/FileSystem.h"
#include "core/common/Sha256.h"
#include "core/feed/SignedEnvelope.h"
#include "core/update/BundleInfo.h"
#include "core/update/BundleSeal.h"
#include "core/update/UpdateArchive.h"
#include "core/update/UpdateFeed.h"
#include "core/update/UpdateRelease.h"

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>

namespace halcyon::tools {
namespace {

namespace fs = std::filesystem;

constexpr const char* usageText =
    "kelda-template publish-update BUNDLE OUTPUT_FOLDER --key PRIVATE_KEY_FILE --base URL "
    "[--channel stable|test] [--notes TEXT]";

} // namespace

// publish-update: for a sealed bundle, writes into OUTPUT_FOLDER the archive
// "kelda-halcyon-<build>.zip" and the signed feed "<platform>/<channel>.json" (this build's
// platform word, "linux-x86_64" or "linux-aarch64") that announces
// it at URL + the archive's name, and prints the release.
int publishUpdateCommand(const std::vector<std::string>& arguments)
{
    return runCommand(usageText, [&] {
        if (arguments.size() < 2)
            throw UsageError("publish-update takes a bundle folder and an output folder");
        std::map<std::string, std::string> options{{"--channel", "stable"}, {"--notes", ""}};
        // Options come in pairs after the two folders. A name without a value is refused, and a
        // repeated option keeps its last value, which is also how the defaults above are replaced.
        for (std::size_t i = 2; i < arguments.size(); i += 2) {
            const std::string& name = arguments[i];
            if (i + 1 >= arguments.size() ||
                (name != "--key" && name != "--base" && name != "--channel" && name != "--notes"))
                throw UsageError("unknown or incomplete option: " + name);
            options[name] = arguments[i + 1];
        }
        if (options.count("--key") == 0 || options.count("--base") == 0)
            throw UsageError("publish-update needs --key and --base");
        const std::string channel = options["--channel"];
        // The channel becomes the feed's file name below, so only these two words may pass.
        if (channel != "stable" && channel != "test")
            throw UsageError("the channel is stable or test");

        const fs::path bundle = arguments[0];
        const fs::path output = arguments[1];
        const std::string privateKey = readPrivateKeyFile(options["--key"]);
        // The public key is derived from the key that will sign the feed, so bundle and feed are
        // tied to the same key pair. The result is not looked at here: only an exception stops the
        // publishing.
        BundleSeal::verify(bundle, encodeBase64Url(ed25519::publicKeyOf(privateKey)));
        const auto info = BundleInfo::read(bundle);
        if (!info || !info->version || info->currentBuild() <= 0)
            throw ToolError("应用包的 Info.plist 缺少版本或构建号：" + bundle.string());

        UpdateRelease release;
        release.platform = std::string(UpdateFeed::platformIdentifier);
        release.version = *info->version;
        release.build = info->currentBuild();
        release.notes = options["--notes"];
        release.published =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        std::string base = options["--base"];
        // With a base ending in "/updates" and build 42, the address ends in
        // "/updates/kelda-halcyon-42.zip"; a slash already there is not doubled.
        if (base.empty() || base.back() != '/')
            base += '/';
        const std::string archiveName = "kelda-halcyon-" + std::to_string(release.build) + ".zip";
        release.url = base + archiveName;

        // This also creates the output folder itself, which the archive needs in the next step.
        fs::create_directories(output / release.platform);
        const fs::path archive = output / archiveName;
        UpdateArchive::create(bundle, archive);
        // Size and digest are taken from the archive on disk, so both must follow its creation and
        // precede toJson.
        release.size = static_cast<std::int64_t>(fs::file_size(archive));
        release.sha256 = sha256HexOfFile(archive, 1048576);
        if (release.size > UpdateFeed::maxArchiveBytes)
            throw ToolError("压缩包超过 2000000000 字节。");
        const std::string payload = release.toJson();
        // The channel only picks the feed file, for example "linux-x86_64/test.json". The archive
        // name holds just the build, so both channels can announce the same archive.
        writeFileAtomically(output / release.platform / (channel + ".json"),
                            SignedEnvelope::seal(payload, privateKey) + "\n", 0644);
        std::cout << payload << '\n';
        return 0;
    });
}

} // namespace halcyon::tools
