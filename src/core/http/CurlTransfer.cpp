#include "core/http/CurlTransfer.h"

#include "core/common/CancellationError.h"
#include "core/http/CurlErrorMapping.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>

namespace halcyon {
namespace {

// Schemes libcurl can use as a proxy. Anything else (a proxy auto-configuration entry the
// resolver could not evaluate) is a configuration that cannot be used.
constexpr std::string_view proxySchemes[] = {"http",    "https",  "socks4",
                                             "socks4a", "socks5", "socks5h"};

// The static local makes concurrent first callers wait for a single initialisation. If that
// throws, the next call tries again.
void initialiseCurl()
{
    static const bool initialised = [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw std::runtime_error("curl_global_init failed");
        return true;
    }();
    (void)initialised;
}

std::string schemeOf(const std::string& url)
{
    const auto colon = url.find("://");
    std::string scheme = colon == std::string::npos ? "http" : url.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return scheme;
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The state of one transfer, shared with libcurl's callbacks.
struct Transfer {
    TransferObserver& observer;
    CURL* easy = nullptr;
    HttpHeaders headers;    // of the response being received
    bool announced = false; // observer.response() was called
    bool refused = false;   // the observer cancelled
    bool sent = false;
    // What the observer threw; kept here, since nothing may unwind through libcurl's frames.
    std::exception_ptr thrown;

    // Calls the observer's response at most once and afterwards repeats its verdict. onData calls
    // it for each piece of the body, performTransfer at the end if no body came.
    bool announce()
    {
        if (announced)
            return !refused;
        // Set before the observer runs, so one that throws is not asked a second time.
        announced = true;
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        if (!observer.response(status, headers))
            refused = true;
        return !refused;
    }

    // libcurl passes one complete header line per call, so keepHeader never has to join fragments.
    static size_t onHeader(char* data, size_t size, size_t count, void* context)
    {
        auto& self = *static_cast<Transfer*>(context);
        try {
            self.keepHeader(std::string_view(data, size * count));
        } catch (...) {
            self.thrown = std::current_exception();
            return 0; // anything but the size given ends the transfer
        }
        return size * count;
    }

    // Keeps the fields of the latest response only. "Content-Type: text/html" is stored as
    // "Content-Type" and "text/html"; the blank line that ends the headers has no colon and is
    // dropped.
    void keepHeader(std::string_view line)
    {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        if (line.rfind("HTTP/", 0) == 0) {
            headers.clear(); // a new response (after a redirect or an interim 1xx)
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            headers.emplace_back(line.substr(0, colon), value);
        }
    }

    static size_t onData(char* data, size_t size, size_t count, void* context)
    {
        auto& self = *static_cast<Transfer*>(context);
        const size_t length = size * count;
        try {
            if (self.announce() && self.observer.data(std::string_view(data, length)))
                return length;
        } catch (...) {
            self.thrown = std::current_exception();
        }
        // Reached by a refusal and by an exception alike. performTransfer looks at thrown first,
        // so an exception is still reported as itself.
        self.refused = true;
        return CURL_WRITEFUNC_ERROR;
    }

    // Runs once the connection (tunnel and TLS included) is ready, just before the request
    // itself is written: from here on the server may have seen the request.
    static int onPrerequest(void* context, char*, char*, int, int)
    {
        static_cast<Transfer*>(context)->sent = true;
        return CURL_PREREQFUNC_OK;
    }
};

// curl_easy_setopt is variadic, so value must already have the type the option expects, hence 1L
// rather than 1. Throwing on failure keeps a transfer from running with a TLS or protocol setting
// that was not applied.
void set(CURL* easy, CURLoption option, auto value)
{
    if (curl_easy_setopt(easy, option, value) != CURLE_OK)
        throw std::runtime_error("curl_easy_setopt failed for option " + std::to_string(option));
}

// Bytes moved either way so far, response headers included.
curl_off_t bytesMoved(CURL* easy)
{
    // The sum serves only to detect change between two looks, so the counters' exact meaning does
    // not matter.
    curl_off_t down = 0;
    curl_off_t up = 0;
    long headers = 0;
    curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &down);
    curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &up);
    curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &headers);
    return down + up + headers;
}

// Routes: libcurl would otherwise pick up http_proxy and friends by itself.
void setRoute(CURL* e, const std::optional<std::string>& proxy)
{
    if (proxy) {
        set(e, CURLOPT_PROXY, proxy->c_str());
        set(e, CURLOPT_NOPROXY, "");
    } else {
        set(e, CURLOPT_PROXY, "");
        set(e, CURLOPT_NOPROXY, "*");
    }
}

// Peers are always verified; a configured CA file replaces the system store.
void setPeerVerification(CURL* e, const HttpSessionConfiguration& configuration)
{
    set(e, CURLOPT_SSL_VERIFYPEER, 1L);
    set(e, CURLOPT_SSL_VERIFYHOST, 2L);
    set(e, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    set(e, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    if (!configuration.caFile.empty()) {
        const char* caFile = configuration.caFile.c_str();
        set(e, CURLOPT_CAINFO, caFile);
        set(e, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        set(e, CURLOPT_PROXY_CAINFO, caFile);
        set(e, CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
    }
}

void setMethod(CURL* e, const HttpRequest& request)
{
    if (request.method == "GET") {
        set(e, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        set(e, CURLOPT_NOBODY, 1L);
    } else {
        if (request.method != "POST")
            set(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (request.method == "POST" || request.method == "PUT" || !request.body.empty()) {
            set(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            set(e, CURLOPT_POSTFIELDS, request.body.data());
        }
    }
}

// The request's header fields; libcurl reads the list until the transfer ends.
std::unique_ptr<curl_slist, ListDeleter> setHeaderFields(CURL* e, const HttpRequest& request)
{
    curl_slist* list = nullptr;
    for (const auto& [name, value] : request.headers) {
        std::string field = name;
        field.append(": ").append(value);
        list = curl_slist_append(list, field.c_str());
    }
    // Bodies go out at once: waiting for "100 Continue" only adds a delay.
    list = curl_slist_append(list, "Expect:");
    std::unique_ptr<curl_slist, ListDeleter> headerList(list);
    set(e, CURLOPT_HTTPHEADER, list);
    return headerList;
}

void setCallbacks(CURL* e, Transfer& transfer)
{
    set(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    set(e, CURLOPT_HEADERDATA, &transfer);
    set(e, CURLOPT_WRITEFUNCTION, &Transfer::onData);
    set(e, CURLOPT_WRITEDATA, &transfer);
    set(e, CURLOPT_PREREQFUNCTION, &Transfer::onPrerequest);
    set(e, CURLOPT_PREREQDATA, &transfer);
}

// The stall deadline: fewer than stallBytes within idle, connecting included (watched while the
// transfer runs, since libcurl's low-speed check averages over several seconds).
struct StallLimit {
    std::chrono::milliseconds idle{};
    curl_off_t stallBytes = 1;
};

// How the transfer loop ended, before libcurl's own verdict is read.
struct LoopEnd {
    bool multiFailed = false;
    bool cancelled = false;
    bool idleTooLong = false;
};

// Drives the transfer until it finishes, the caller cancels or it stalls.
LoopEnd runTransfer(CURLM* multi, CURL* e, TransferObserver& observer, const std::stop_token& stop,
                    const StallLimit& limit)
{
    LoopEnd end;
    // Wakes the poll below at once when the caller cancels.
    const std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
    // Since when the transfer has moved fewer than stallBytes, and its count then.
    auto lastActivity = std::chrono::steady_clock::now();
    curl_off_t lastCount = 0;
    int running = 1;
    while (running > 0) {
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            end.multiFailed = true;
            break;
        }
        if (running == 0)
            break; // finished: a late cancellation changes nothing
        if (stop.stop_requested()) {
            end.cancelled = true;
            break;
        }
        observer.tick();
        const auto now = std::chrono::steady_clock::now();
        if (const curl_off_t count = bytesMoved(e); count - lastCount >= limit.stallBytes) {
            lastCount = count;
            lastActivity = now;
        } else if (now - lastActivity >= limit.idle) {
            end.idleTooLong = true;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            limit.idle - (now - lastActivity));
        curl_multi_poll(multi, nullptr, 0,
                        static_cast<int>(std::clamp<std::int64_t>(left.count() + 1, 1, 1000)),
                        nullptr);
    }
    return end;
}

// The transfer's outcome as one code: libcurl's verdict, or what ended the loop early.
CURLcode outcome(CURLM* multi, const LoopEnd& end, const StallLimit& limit,
                 std::span<char, CURL_ERROR_SIZE> errorText)
{
    CURLcode code = end.multiFailed ? CURLE_OUT_OF_MEMORY : CURLE_OK;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued))
        if (message->msg == CURLMSG_DONE)
            code = message->data.result;
    if (end.cancelled && code == CURLE_OK)
        code = CURLE_ABORTED_BY_CALLBACK; // stopped before the transfer finished on its own
    if (end.idleTooLong && code == CURLE_OK) {
        code = CURLE_OPERATION_TIMEDOUT;
        std::snprintf(errorText.data(), errorText.size(), "fewer than %lld bytes in %lld ms",
                      static_cast<long long>(limit.stallBytes),
                      static_cast<long long>(limit.idle.count()));
    }
    return code;
}

// A response without a body has not been shown to the observer yet.
CURLcode announceBodilessResponse(Transfer& transfer, CURLcode code)
{
    if (code != CURLE_OK || transfer.announced)
        return code;
    try {
        if (!transfer.announce())
            return CURLE_WRITE_ERROR;
    } catch (...) {
        transfer.thrown = std::current_exception();
        return CURLE_WRITE_ERROR;
    }
    return code;
}

// The failure of a transfer that did not succeed: a cancellation wins over whatever else went
// wrong meanwhile, then what the observer threw, then libcurl's own error.
std::exception_ptr failureOf(CURL* e, const Transfer& transfer, CURLcode code, bool cancelled,
                             const std::string& proxyScheme, const char* errorText)
{
    if (cancelled)
        return std::make_exception_ptr(CancellationError());
    if (transfer.thrown)
        return transfer.thrown;
    CurlFailure failure;
    failure.code = transfer.refused ? CURLE_WRITE_ERROR : code;
    failure.proxyScheme = proxyScheme;
    curl_easy_getinfo(e, CURLINFO_PROXY_ERROR, &failure.proxyError);
    curl_easy_getinfo(e, CURLINFO_HTTP_CONNECTCODE, &failure.connectCode);
    curl_easy_getinfo(e, CURLINFO_SSL_VERIFYRESULT, &failure.verifyResult);
    failure.sent = transfer.sent;
    failure.message = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
    return std::make_exception_ptr(httpErrorFor(failure));
}

// Why a transfer cannot begin at all: the caller has cancelled, or the proxy is none that
// libcurl can use. Nothing when it can.
std::exception_ptr refusalBeforeStart(const std::optional<std::string>& proxy,
                                      const std::string& proxyScheme, const std::stop_token& stop)
{
    if (stop.stop_requested())
        return std::make_exception_ptr(CancellationError());
    if (proxy && std::find(std::begin(proxySchemes), std::end(proxySchemes), proxyScheme) ==
                     std::end(proxySchemes))
        return std::make_exception_ptr(HttpError(
            HttpError::networkDomain, NetworkErrorCode::pacFileError, "unusable proxy " + *proxy));
    return nullptr;
}

} // namespace

TransferResult performTransfer(const HttpRequest& request,
                               const HttpSessionConfiguration& configuration,
                               const std::optional<std::string>& proxy, TransferObserver& observer,
                               const std::stop_token& stop)
{
    initialiseCurl();
    TransferResult result;
    const std::string proxyScheme = proxy ? schemeOf(*proxy) : std::string();
    if (std::exception_ptr refusal = refusalBeforeStart(proxy, proxyScheme, stop)) {
        result.error = std::move(refusal);
        return result;
    }

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi)
        throw std::bad_alloc();
    Transfer transfer{.observer = observer, .easy = easy.get(), .headers = {}, .thrown = {}};
    std::array<char, CURL_ERROR_SIZE> errorText{};
    CURL* e = easy.get();

    set(e, CURLOPT_URL, request.url.c_str());
    set(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // A request made over https stays on https, redirects included.
    set(e, CURLOPT_REDIR_PROTOCOLS_STR, schemeOf(request.url) == "https" ? "https" : "http,https");
    set(e, CURLOPT_NOSIGNAL, 1L);
    set(e, CURLOPT_ERRORBUFFER, errorText.data());
    set(e, CURLOPT_BUFFERSIZE, 256L * 1024L);
    setRoute(e, proxy);
    setPeerVerification(e, configuration);

    const StallLimit limit{request.timeout.value_or(configuration.requestTimeout),
                           std::max<curl_off_t>(configuration.stallBytes, 1)};
    set(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limit.idle.count()));
    set(e, CURLOPT_TIMEOUT_MS, static_cast<long>(configuration.resourceTimeout.count()));

    const bool follow = configuration.followRedirects && request.followRedirects;
    set(e, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
    set(e, CURLOPT_MAXREDIRS, 16L);
    setMethod(e, request);
    const auto headerFields = setHeaderFields(e, request);
    setCallbacks(e, transfer);

    curl_multi_add_handle(multi.get(), e);
    const LoopEnd end = runTransfer(multi.get(), e, observer, stop, limit);
    const CURLcode code =
        announceBodilessResponse(transfer, outcome(multi.get(), end, limit, errorText));
    curl_multi_remove_handle(multi.get(), e);

    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &result.status);
    result.headers = std::move(transfer.headers);
    if (char* url = nullptr; curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url)
        result.url = url;
    result.sent = transfer.sent;
    if (code != CURLE_OK)
        result.error = failureOf(e, transfer, code, end.cancelled || stop.stop_requested(),
                                 proxyScheme, errorText.data());
    return result;
}

} // namespace halcyon
