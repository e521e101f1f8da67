#pragma once

#include "core/http/HttpRequest.h"
#include "core/http/HttpSessionConfiguration.h"
#include "core/http/ProxyLookup.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

namespace halcyon::UpdateDownload {

inline constexpr const char* incompleteMessage = "更新包下载不完整。";

// Bytes received and the archive's size, on the thread that runs the transfer.
using Progress = std::function<void(std::int64_t done, std::int64_t total)>;

// Downloads the update archive of request into file like a template archive (ResumableDownload:
// what file already holds is continued with a range request, a broken line is asked again from
// where it broke, the proxy rule of ProxyRoute with systemProxy and usesProxy) and returns its
// SHA-256, computed beside the transfer from the file as it grows (DownloadDigest): the archive
// is never held in memory. A new file is created 0600. Every attempt trusts configuration's CA
// file and has the template archive's deadlines (HttpSessionConfiguration::templateDownload: a
// stall deadline, request.timeout when set, and no cap on the whole transfer that a slow line
// could reach); progress hears of the bytes the file holds.
//
// Throws ServiceError(incompleteMessage) for a 403, 404, 416 or a redirect not followed, and for
// an archive of another size than size (as the server says it or as it comes), the last
// attempt's error once too many attempts brought nothing, CancellationError when stop is
// requested (the file keeps what arrived), and the system error for the file.
std::string fetch(const HttpRequest& request, std::int64_t size, const std::filesystem::path& file,
                  const HttpSessionConfiguration& configuration, const ProxyLookup& systemProxy,
                  const ProxyTest& usesProxy = {}, const std::stop_token& stop = {},
                  const Progress& progress = {});

} // namespace halcyon::UpdateDownload
