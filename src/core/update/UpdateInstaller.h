#pragma once

#include "core/http/ProxyLookup.h"
#include "core/update/UpdateDownload.h"
#include "core/update/UpdateRelease.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

// The steps that bring a newer build of the application to where its installer can take it:
// check the feed, download the archive, stage the bundle. Each blocks and runs on its caller's
// thread, any thread; a stop request ends it with CancellationError.
namespace halcyon::UpdateInstaller {

// Where updates come from: the update base URL (ends in "/updates/"), the feed public key, the
// channel word ("test" selects the test feed, anything else the stable one) and the CA bundle
// trusted in place of the system store (empty: the system store).
struct Source {
    std::string baseUrl;
    std::string feedPublicKey;
    std::string channel;
    std::filesystem::path caFile;

    // Throws SettingsError unless baseUrl is https with a host and its path ends in
    // "/updates/".
    void validate() const;
};

// The release the channel's feed announces when it is newer than currentBuild; nothing when
// it is not. Throws ServiceError "更新服务暂不可用。" for a status other than 200, the feed's
// ServiceError (UpdateFeed::newer), and the HTTP layer's error.
std::optional<UpdateRelease> check(const Source& source, std::int64_t currentBuild,
                                   const ProxyLookup& systemProxy,
                                   const std::stop_token& stop = {});

using Progress = UpdateDownload::Progress;

// Downloads release's archive into workFolder, made private (0700) and cleared of everything
// but the part of this build's archive an earlier download left, and returns it: "<build>.zip",
// written as ".<build>.zip.part" (continued from what it holds, like a template archive: no cap
// on the whole transfer, only its stall deadline) and renamed once complete and its digest
// checked. A stop or a failing line keeps the part for the next download; a refused archive
// (wrong size, wrong digest, unavailable) is removed. Throws ServiceError "更新包校验失败。" when
// the digest is not the release's, and what UpdateDownload::fetch throws.
std::filesystem::path download(const Source& source, const UpdateRelease& release,
                               const std::filesystem::path& workFolder, const Progress& progress,
                               const ProxyLookup& systemProxy, const std::stop_token& stop = {});

// Stages the downloaded archive into the folder "<build>" beside it (UpdatePackage::stage, under
// the source's feed key) and returns the bundle to install.
std::filesystem::path stage(const Source& source, const UpdateRelease& release,
                            const std::filesystem::path& archive,
                            const std::optional<std::string>& identifier,
                            const std::stop_token& stop = {});

} // namespace halcyon::UpdateInstaller
