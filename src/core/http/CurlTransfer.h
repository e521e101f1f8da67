#pragma once

#include "core/http/HttpHeaders.h"
#include "core/http/HttpRequest.h"
#include "core/http/HttpSessionConfiguration.h"

#include <exception>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace halcyon {

// What one transfer tells its owner while it runs, on the thread that called performTransfer.
// An exception thrown here ends the transfer and becomes its error.
class TransferObserver {
public:
    virtual ~TransferObserver() = default;
    // The final response arrived; called once, before its first body byte (or at the end for an
    // empty body). Returning false cancels the transfer.
    virtual bool response(long status, const HttpHeaders& headers) = 0;
    // Body bytes as they arrive. Returning false cancels the transfer.
    virtual bool data(std::string_view bytes) = 0;
    // Between reads, at least once a second while the transfer runs, also while nothing arrives:
    // the moment to write out what the observer holds back.
    virtual void tick() noexcept {}
};

struct TransferResult {
    std::exception_ptr error; // null when the transfer completed
    long status = 0;          // the last response's status; 0 when none arrived
    HttpHeaders headers;      // the last response's header fields
    std::string url;          // the URL of the last response
    bool sent = false;        // the origin request went out (a CONNECT alone does not count)
};

// Runs request once through proxy (a proxy URL), or with no proxy at all when proxy is nullopt;
// the environment's proxy variables are never consulted. A request to an https URL follows
// redirects to https URLs only. TLS peers are always verified against
// the system store, or against the configuration's CA file alone when it names one.
//
// The error is a CancellationError when stop was requested, HttpError(cancelled) when the
// observer refused the transfer, what the observer threw, otherwise the HttpError mapped from
// libcurl's report.
TransferResult performTransfer(const HttpRequest& request,
                               const HttpSessionConfiguration& configuration,
                               const std::optional<std::string>& proxy, TransferObserver& observer,
                               const std::stop_token& stop);

} // namespace halcyon
