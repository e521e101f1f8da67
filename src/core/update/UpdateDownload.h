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

// Streams the update archive of request into file (created 0600, replacing any) and returns its
// SHA-256, computed as the bytes arrive: the archive is never held in memory. Goes by the proxy
// rule of ProxyRoute (systemProxy and usesProxy as there): through the proxy systemProxy names for
// the URL and once more with no proxy when that attempt failed before reaching the server while
// a proxy applies. progress hears of every piece written (counting again from 0 on the
// proxy-free attempt).
//
// Throws ServiceError(incompleteMessage) for a status other than 200 or a body of other than
// size bytes (the transfer stops as soon as it passes size), the transfer's HttpError,
// CancellationError when stop is requested, and the system error for the file.
std::string fetch(const HttpRequest& request, std::int64_t size, const std::filesystem::path& file,
                  const HttpSessionConfiguration& configuration, const ProxyLookup& systemProxy,
                  const ProxyTest& usesProxy = {}, const std::stop_token& stop = {},
                  const Progress& progress = {});

} // namespace halcyon::UpdateDownload
