#include "core/http/DirectFallbackClient.h"

#include "core/http/CurlTransfer.h"
#include "core/http/HttpError.h"

#include <utility>

namespace halcyon {
namespace {

// Collects the whole body of a small request, up to a limit.
class BodyCollector final : public TransferObserver {
public:
    explicit BodyCollector(std::size_t limit)
        : limit_(limit)
    {}
    bool response(long, const HttpHeaders&) override { return true; }
    bool data(std::string_view bytes) override
    {
        if (bytes.size() > limit_ - body.size()) {
            tooLarge = true;
            return false;
        }
        body.append(bytes);
        return true;
    }
    std::string body;
    bool tooLarge = false;

private:
    std::size_t limit_;
};

HttpResponse send(const HttpRequest& request, const HttpSessionConfiguration& configuration,
                  const std::optional<std::string>& proxy, const std::stop_token& stop, bool& sent)
{
    BodyCollector collector(request.maximumBodyBytes.value_or(configuration.maximumBodyBytes));
    TransferResult result = performTransfer(request, configuration, proxy, collector, stop);
    sent = result.sent;
    // An answer too large to be one is no HTTP answer at all: every caller refuses a response
    // without a status as a bad answer, with its own message.
    if (collector.tooLarge && !stop.stop_requested())
        return {0, {}, {}, std::move(result.url)};
    if (result.error)
        std::rethrow_exception(result.error);
    return {result.status, std::move(result.headers), std::move(collector.body),
            std::move(result.url)};
}

} // namespace

DirectFallbackClient::DirectFallbackClient(HttpSessionConfiguration configuration,
                                           ProxyLookup systemProxy, ProxyTest usesProxy)
    : configuration_(std::move(configuration))
    , route_(std::move(systemProxy), std::move(usesProxy))
{}

HttpResponse DirectFallbackClient::data(const HttpRequest& request, const std::stop_token& stop)
{
    // The send tracker of this call: set by the transfer, on this thread, once the origin
    // request is about to be written.
    bool sent = false;
    try {
        return send(request, configuration_, route_.proxyFor(request.url), stop, sent);
    } catch (const std::exception&) {
        if (!route_.fallsBackToDirect(request.url, std::current_exception(), sent, stop))
            throw;
    }
    fallbacks_.fetch_add(1);
    bool directSent = false;
    return send(request, configuration_, std::nullopt, stop, directSent);
}

} // namespace halcyon
