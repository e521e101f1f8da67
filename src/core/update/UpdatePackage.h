#pragma once

#include "core/update/UpdateRelease.h"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace halcyon::UpdatePackage {

// Turns a downloaded archive whose digest has been checked into the staged bundle: unpacks it
// into folder (at most 4 × the release's size of content), deletes the archive, and requires
// exactly one "*.app" at the top level, a real folder (not a link to one), whose Info.plist
// names identifier (both absent count as equal) and the release's build, and whose seal holds
// under publicKey. Returns that bundle. On any failure, a stop request included, folder is
// removed: nothing half-staged is left.
//
// Blocking; runs on a worker thread. Throws ServiceError "更新包校验失败（unzip）。",
// "更新包内容与当前应用不符。" or "更新包校验失败（seal）。", CancellationError when stop is
// requested (looked at between entries and buffers), and the system error when the unpacked
// folder cannot be listed.
std::filesystem::path stage(const std::filesystem::path& archive,
                            const std::filesystem::path& folder, const UpdateRelease& release,
                            const std::optional<std::string>& identifier,
                            std::string_view publicKey, const std::stop_token& stop = {});

} // namespace halcyon::UpdatePackage
