#pragma once

#include "core/http/HttpSessionConfiguration.h"
#include "support/LoopbackAcceptor.h"
#include "support/TestCertificateAuthority.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

struct ssl_ctx_st;

namespace halcyon::test {

using TestHeaders = std::vector<std::pair<std::string, std::string>>;

// One request as the server received it.
struct TestHttpRequest {
    std::string method;
    std::string target; // as sent: path and query
    std::string path;   // target without the query
    TestHeaders headers;
    std::string body;

    // The first header of that name (case-insensitive), if any.
    std::optional<std::string> header(std::string_view name) const;
};

// What a handler answers. Content-Length is added by the server.
struct TestHttpResponse {
    int status = 200;
    TestHeaders headers;
    std::string body;
};

// The bytes of a served file, read on demand so multi-gigabyte files need no memory.
struct TestBody {
    std::uint64_t size = 0;
    std::function<void(std::uint64_t offset, std::span<char> out)> read;

    static TestBody fromString(std::string content);
    static TestBody fromFile(const std::filesystem::path& file); // size taken now
    // size bytes of a fixed pseudo-random 1 MiB block repeated; cheap to serve at any size.
    static TestBody pattern(std::uint64_t size, std::uint32_t seed = 1);
};

// A fault applied to one response (see TestHttpsServer::pushFaults and setFault).
struct TestHttpFault {
    int status = 0;                   // non-zero: answer this status with an empty body instead
    bool ignoreRange = false;         // files: answer 200 with the whole file to a Range request
    bool dropConnection = false;      // close the connection without answering at all
    bool stallBeforeResponse = false; // send nothing at all until the server stops
    std::optional<std::uint64_t> closeAfter =
        std::nullopt; // close the connection after this many body bytes
    std::optional<std::uint64_t> stallAfter =
        std::nullopt; // send this many body bytes, then nothing more
                      // (connection kept open) until the server stops
    // Non-zero: send the body one byte at a time, this long apart (a dripping server).
    std::chrono::milliseconds dripEvery{0};
    std::uint64_t bytesPerSecond = 0; // non-zero: send the body no faster than this
    bool omitContentRange = false;    // files: answer a range 206 without Content-Range
};

// An HTTPS/1.1 server on 127.0.0.1 (ephemeral port) for tests, one thread per connection,
// keep-alive honoured. Its certificate is issued by the shared test authority: clients trust it
// through a configuration from trustingTestServers().
//
// Routes: handle() for a handler per method and path; serveFile() for a file answered like a
// static web server: GET and HEAD, a single "bytes=A-B" / "bytes=A-" / "bytes=-N" range answered
// 206 with Content-Range, a range starting at or past the end answered 416, anything else 200.
// Unknown paths answer 404, a known path with another method 405.
//
// Faults: pushFaults() queues faults for the next requests to a path, one per request;
// setFault() sets the fault used once that queue is empty (a default of no fault). Faults apply
// to handlers and files alike.
//
// Records: every request is kept (requests(), requestCount(), rangeHeaders()).
class TestHttpsServer {
public:
    using Handler = std::function<TestHttpResponse(const TestHttpRequest&)>;

    explicit TestHttpsServer(CertificateProblem certificate = CertificateProblem::none);
    ~TestHttpsServer(); // stops: stalled responses end, connections close, threads are joined
    TestHttpsServer(const TestHttpsServer&) = delete;
    TestHttpsServer& operator=(const TestHttpsServer&) = delete;

    int port() const { return port_; }
    std::string baseUrl() const;                  // "https://127.0.0.1:PORT"
    std::string url(std::string_view path) const; // baseUrl() + path

    void handle(std::string method, std::string path, Handler handler);
    void serveFile(std::string path, TestBody body);
    void serveFile(std::string path, std::string content);

    void pushFaults(const std::string& path, std::vector<TestHttpFault> faults);
    void setFault(const std::string& path, TestHttpFault fault);

    std::vector<TestHttpRequest> requests() const;
    int requestCount(std::string_view path) const;
    // The Range header of each request to path, in order; nullopt where none was sent.
    std::vector<std::optional<std::string>> rangeHeaders(std::string_view path) const;
    // Connections accepted so far (a TLS handshake may have failed on them).
    int connectionCount() const;

    // Ends every stalled response now (their connections close); the server keeps serving.
    void releaseStalls();

    struct Reply;

private:
    struct Route;
    struct Connection;
    void serveConnection(Connection& connection);
    bool answer(Connection& connection, const TestHttpRequest& request);
    Reply replyTo(const TestHttpRequest& request, const TestHttpFault& fault);
    // The reply's body, paced, cut or stalled as the fault says; false when the connection is
    // to close.
    bool sendBody(Connection& connection, const Reply& reply, const TestHttpFault& fault);
    TestHttpFault takeFault(const std::string& path);
    bool stall(Connection& connection);
    // Waits until deadline; false when the server stops first.
    bool waitUntil(std::chrono::steady_clock::time_point deadline);

    std::unique_ptr<::ssl_ctx_st, void (*)(::ssl_ctx_st*)> context_;
    int port_ = 0;

    mutable std::mutex mutex_; // guards everything below
    std::condition_variable changed_;
    std::uint64_t stallGeneration_ = 0;
    std::map<std::string, std::shared_ptr<Route>, std::less<>> routes_;
    std::vector<TestHttpRequest> requests_;
    int connectionCount_ = 0;
    // Last: made once the server can answer, and gone before what its threads use.
    std::unique_ptr<LoopbackAcceptor<Connection>> acceptor_;
};

// configuration, trusting the test servers' authority (and only that) as its CA file.
HttpSessionConfiguration trustingTestServers(
    const HttpSessionConfiguration& configuration = HttpSessionConfiguration::ephemeral());

} // namespace halcyon::test
