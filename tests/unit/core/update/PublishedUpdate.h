#pragma once

#include "core/common/Sha256.h"
#include "core/update/UpdateArchive.h"
#include "core/update/UpdateFeed.h"
#include "core/update/UpdateRelease.h"
#include "support/TestHttpsServer.h"
#include "unit/core/update/FeedSigning.h"
#include "unit/core/update/TestBundle.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace halcyon::test {

inline constexpr const char* updateBundleName = "岚桥澄明AI.app";

// The stable update feed's path on a test server.
inline std::string stableFeedPath()
{
    return "/updates/" + std::string(UpdateFeed::platformIdentifier) + "/stable.json";
}

// Publishes zip on server as the update service does: the archive at "/archives/<build>.zip"
// and the stable feed, signed by signer, announcing it. change adjusts the release after its
// true size and digest are filled in. Returns the release announced.
inline UpdateRelease publishUpdate(TestHttpsServer& server, const FeedSigner& signer,
                                   const std::filesystem::path& zip, std::int64_t build,
                                   const std::function<void(UpdateRelease&)>& change = {})
{
    const std::string path = "/archives/" + std::to_string(build) + ".zip";
    server.serveFile(path, TestBody::fromFile(zip));
    UpdateRelease release{std::string(UpdateFeed::platformIdentifier),
                          "1." + std::to_string(build),
                          build,
                          server.url(path),
                          sha256HexOfFile(zip, 1 << 20),
                          static_cast<std::int64_t>(std::filesystem::file_size(zip)),
                          "修复若干问题",
                          1765843200.5};
    if (change)
        change(release);
    server.handle("GET", stableFeedPath(),
                  [feed = signer.envelope(release.toJson())](const TestHttpRequest&) {
                      return TestHttpResponse{200, {}, feed};
                  });
    return release;
}

// A sealed bundle of build, made in folder and zipped there as "archive-<build>.zip"; prepare
// may change the bundle before it is zipped. Returns the zip.
inline std::filesystem::path sealedUpdateArchive(
    const std::filesystem::path& folder, const FeedSigner& signer, std::int64_t build,
    const std::function<void(const std::filesystem::path&)>& prepare = {},
    const std::string& identifier = "com.kelda.halcyon", const std::string& executable = {})
{
    const std::filesystem::path source =
        folder / ("source-" + std::to_string(build)) / updateBundleName;
    std::filesystem::remove_all(source.parent_path());
    makeSealedBundle(source, build, signer.keys.privateKey, identifier, executable);
    if (prepare)
        prepare(source);
    const std::filesystem::path zip = folder / ("archive-" + std::to_string(build) + ".zip");
    std::filesystem::remove(zip);
    UpdateArchive::create(source, zip);
    return zip;
}

} // namespace halcyon::test
