/*
 * Runs an HTTPS server inside the test process that answers from registered handlers and files,
 * and misbehaves on request. The acceptor gives each connection its own thread, which reads a
 * request, records it, takes one fault for its path, builds a Reply and sends it, then goes on to
 * the next request on that connection. Routes, recorded requests and counters are shared under
 * mutex_, while handlers run and sockets are read and written outside it. Waiting threads sleep on
 * changed_, which releaseStalls() and the destructor notify. The functions that send return false
 * once the connection can't carry another request.
 */
#include "support/TestHttpsServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <random>
#include <signal.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halcyon::test {
namespace {

// The largest part of a body that is read and written in one go.
constexpr std::size_t chunkSize = 256 * 1024;
// Checked before each read, so a head without its end can grow past this by one read of fill()
// before the connection is given up.
constexpr std::size_t maxHeaderBytes = 64 * 1024;

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // The four-iterator form makes texts of different length unequal. The casts matter because
    // tolower is undefined for negative char values.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

const char* reasonPhrase(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 416:
        return "Range Not Satisfiable";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Accepts digits only, and all of the text: "12x", "-1", an empty text and a value over 64 bits
// all give nullopt.
std::optional<std::uint64_t> parseNumber(std::string_view text)
{
    std::uint64_t value = 0;
    if (text.empty())
        return std::nullopt;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// A single byte range of a file of size bytes: [first, last], or nullopt when the header does
// not name one range this server can answer with 206 (then the whole file is sent).
struct ByteRange {
    std::uint64_t first;
    std::uint64_t last;
    bool satisfiable;
};

// Has three outcomes: nullopt sends the whole file with 200, an unsatisfiable range becomes 416,
// and the others become 206. For 1000 bytes, "bytes=0-99" gives [0, 99], "bytes=900-" gives [900,
// 999], "bytes=1000-" is unsatisfiable, and "bytes=5-2" or a list of ranges gives nullopt.
std::optional<ByteRange> parseRange(std::string_view header, std::uint64_t size)
{
    header = trim(header);
    if (header.substr(0, 6) != "bytes=" || header.find(',') != std::string_view::npos)
        return std::nullopt;
    header.remove_prefix(6);
    const auto dash = header.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    const auto firstText = header.substr(0, dash);
    const auto lastText = header.substr(dash + 1);
    if (firstText.empty()) { // suffix range: the last N bytes
        auto count = parseNumber(lastText);
        if (!count || *count == 0)
            return ByteRange{0, 0, false};
        // A suffix longer than the file means all of it: "bytes=-5000" of 1000 bytes gives n =
        // 1000 and [0, 999]. The empty file is handled apart because size - 1 would wrap around.
        const std::uint64_t n = std::min(*count, size);
        return size == 0 ? ByteRange{0, 0, false} : ByteRange{size - n, size - 1, true};
    }
    auto first = parseNumber(firstText);
    if (!first)
        return std::nullopt;
    // Catches an empty file too, so size - 1 below can't wrap around.
    if (*first >= size)
        return ByteRange{*first, 0, false};
    std::uint64_t last = size - 1;
    if (!lastText.empty()) {
        auto parsed = parseNumber(lastText);
        if (!parsed || *parsed < *first)
            return std::nullopt;
        // An end past the file is cut to its last byte: "bytes=900-5000" of 1000 bytes gives [900,
        // 999].
        last = std::min(*parsed, size - 1);
    }
    return ByteRange{*first, last, true};
}

} // namespace

// When a header is repeated, the first one counts.
std::optional<std::string> TestHttpRequest::header(std::string_view name) const
{
    for (const auto& [key, value] : headers)
        if (equalsIgnoringCase(key, name))
            return value;
    return std::nullopt;
}

// Copies of the body share one string through the captured pointer. The reader doesn't check
// bounds: offset plus the span's size must stay within size, which sendBody() keeps to.
TestBody TestBody::fromString(std::string content)
{
    auto shared = std::make_shared<const std::string>(std::move(content));
    return {shared->size(), [shared](std::uint64_t offset, std::span<char> out) {
                std::memcpy(out.data(), shared->data() + offset, out.size());
            }};
}

// The size is taken once, here. The descriptor stays open until the last copy of the body goes, so
// the file may be unlinked while it is served.
TestBody TestBody::fromFile(const std::filesystem::path& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open " + file.string());
    auto holder = std::shared_ptr<int>(new int(fd), [](const int* p) {
        ::close(*p);
        // A custom deleter replaces the default one, so it has to free the int as well as close
        // the descriptor.
        delete p;
    });
    struct stat info {};
    ::fstat(fd, &info);
    return {static_cast<std::uint64_t>(info.st_size),
            [holder](std::uint64_t offset, std::span<char> out) {
                std::size_t done = 0;
                while (done < out.size()) {
                    // pread takes its own offset, so several connections can read through the one
                    // descriptor without moving a shared position. It may return less than asked,
                    // hence the loop; 0 means the file has become shorter than the size announced.
                    const ssize_t n = ::pread(*holder, out.data() + done, out.size() - done,
                                              static_cast<off_t>(offset + done));
                    if (n <= 0)
                        throw std::runtime_error("cannot read a served file");
                    done += static_cast<std::size_t>(n);
                }
            }};
}

// Repeats one random block of 1 MiB, so even a huge body costs only that much memory, and the same
// seed gives the same bytes at each offset.
TestBody TestBody::pattern(std::uint64_t size, std::uint32_t seed)
{
    constexpr std::size_t blockSize = 1 << 20;
    auto block = std::make_shared<std::string>(blockSize, '\0');
    std::mt19937 random(seed);
    for (char& c : *block)
        c = static_cast<char>(random() & 0xff);
    return {size, [block](std::uint64_t offset, std::span<char> out) {
                std::size_t done = 0;
                while (done < out.size()) {
                    // A read that crosses the end of the block is split: 10 bytes at offset
                    // 1048570 take 6 from the block's end, then 4 from its start.
                    const std::size_t at = (offset + done) % blockSize;
                    const std::size_t n = std::min(out.size() - done, blockSize - at);
                    std::memcpy(out.data() + done, block->data() + at, n);
                    done += n;
                }
            }};
}

// What one path does. It is held by shared_ptr, so replyTo() can keep it after letting go of the
// mutex. A route may exist for its faults alone, with neither handler nor file.
struct TestHttpsServer::Route {
    std::map<std::string, Handler> handlers; // by method
    std::optional<TestBody> file;
    // Used up in order, one per request; fault applies whenever this is empty.
    std::vector<TestHttpFault> queued;
    TestHttpFault fault;
};

// One accepted client, owned by the acceptor. The socket is closed only on destruction, which
// comes at a later accept or at stop(), not when its thread returns.
struct TestHttpsServer::Connection {
    int fd = -1;
    SSL* ssl = nullptr;
    std::string buffer; // bytes read but not yet consumed
    std::thread thread;
    bool finished = false; // guarded by the server's mutex

    ~Connection()
    {
        // The thread uses ssl and fd, so it has to end before either is released.
        if (thread.joinable())
            thread.join();
        if (ssl != nullptr)
            SSL_free(ssl);
        if (fd >= 0)
            ::close(fd);
    }

    bool writeAll(std::string_view data) const
    {
        while (!data.empty()) {
            const int n = SSL_write(ssl, data.data(), static_cast<int>(data.size()));
            if (n <= 0)
                return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Blocks until some bytes arrive; false when the client has closed, the read failed or cut()
    // was called.
    bool fill()
    {
        char chunk[16 * 1024];
        const int n = SSL_read(ssl, chunk, sizeof chunk);
        if (n <= 0)
            return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    // Shuts the socket down without closing it: a thread blocked on it returns with an error, and
    // the descriptor's number can't be reused while that thread may still touch it.
    void cut() const { ::shutdown(fd, SHUT_RDWR); }
};

TestHttpsServer::TestHttpsServer(CertificateProblem certificate)
    : context_(SSL_CTX_new(TLS_server_method()), SSL_CTX_free)
{
    ::signal(SIGPIPE, SIG_IGN); // a client that hangs up must not end the test process
    if (!context_)
        throw std::runtime_error("SSL_CTX_new failed");
    const TestCertificate issued =
        TestCertificateAuthority::shared().issueServerCertificate(certificate);
    BIO* certificateBio = BIO_new_mem_buf(issued.certificatePem.data(),
                                          static_cast<int>(issued.certificatePem.size()));
    X509* x509 = PEM_read_bio_X509(certificateBio, nullptr, nullptr, nullptr);
    BIO_free(certificateBio);
    BIO* keyBio =
        BIO_new_mem_buf(issued.privateKeyPem.data(), static_cast<int>(issued.privateKeyPem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    BIO_free(keyBio);
    // The context takes its own references, so both objects are freed below whether or not loading
    // worked; freeing null does nothing.
    const bool loaded = x509 != nullptr && key != nullptr &&
                        SSL_CTX_use_certificate(context_.get(), x509) == 1 &&
                        SSL_CTX_use_PrivateKey(context_.get(), key) == 1;
    X509_free(x509);
    EVP_PKEY_free(key);
    if (!loaded)
        throw std::runtime_error("cannot load the test server certificate");

    // Created after the certificate is loaded, because accepting starts at once and each
    // connection takes its SSL object from context_.
    acceptor_ = std::make_unique<LoopbackAcceptor<Connection>>(
        mutex_, LoopbackAcceptor<Connection>::Hooks{
                    .adopt =
                        [this](int fd) {
                            // The acceptor calls adopt with mutex_ held, so the count needs no
                            // lock here, and taking one would deadlock.
                            ++connectionCount_;
                            auto connection = std::make_unique<Connection>();
                            connection->fd = fd;
                            return connection;
                        },
                    .serve = [this](Connection& connection) { serveConnection(connection); },
                    .cut = [](Connection& connection) { connection.cut(); },
                });
    port_ = acceptor_->port();
}

TestHttpsServer::~TestHttpsServer()
{
    // Stopped here, while the members the serving threads use still exist. Shutting sockets down
    // doesn't wake a thread that waits on changed_ in stall() or waitUntil(), so the acceptor is
    // given this notification to make before it joins.
    acceptor_->stop([this] { changed_.notify_all(); });
}

std::string TestHttpsServer::baseUrl() const
{
    return "https://127.0.0.1:" + std::to_string(port_);
}

std::string TestHttpsServer::url(std::string_view path) const
{
    return baseUrl() + std::string(path);
}

// A handler replaces an earlier one for the same method and path, and leaves the route's file and
// faults in place.
void TestHttpsServer::handle(std::string method, std::string path, Handler handler)
{
    std::lock_guard lock(mutex_);
    auto& route = routes_[std::move(path)];
    if (!route)
        route = std::make_shared<Route>();
    route->handlers[std::move(method)] = std::move(handler);
}

void TestHttpsServer::serveFile(std::string path, TestBody body)
{
    std::lock_guard lock(mutex_);
    auto& route = routes_[std::move(path)];
    if (!route)
        route = std::make_shared<Route>();
    route->file = std::move(body);
}

void TestHttpsServer::serveFile(std::string path, std::string content)
{
    serveFile(std::move(path), TestBody::fromString(std::move(content)));
}

// Adds to the faults still waiting. A path first named here gets a route, so once its faults set
// no status it answers 405, not 404.
void TestHttpsServer::pushFaults(const std::string& path, std::vector<TestHttpFault> faults)
{
    std::lock_guard lock(mutex_);
    auto& route = routes_[path];
    if (!route)
        route = std::make_shared<Route>();
    route->queued.insert(route->queued.end(), faults.begin(), faults.end());
}

void TestHttpsServer::setFault(const std::string& path, TestHttpFault fault)
{
    std::lock_guard lock(mutex_);
    auto& route = routes_[path];
    if (!route)
        route = std::make_shared<Route>();
    route->fault = fault;
}

std::vector<TestHttpRequest> TestHttpsServer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

int TestHttpsServer::requestCount(std::string_view path) const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(requests_.begin(), requests_.end(),
                                          [&](const auto& r) { return r.path == path; }));
}

// One entry per request, in order, with nullopt for a request without a Range header, so a test
// can tell a resumed download from a fresh one.
std::vector<std::optional<std::string>> TestHttpsServer::rangeHeaders(std::string_view path) const
{
    std::lock_guard lock(mutex_);
    std::vector<std::optional<std::string>> result;
    for (const auto& request : requests_)
        if (request.path == path)
            result.push_back(request.header("Range"));
    return result;
}

int TestHttpsServer::connectionCount() const
{
    std::lock_guard lock(mutex_);
    return connectionCount_;
}

void TestHttpsServer::releaseStalls()
{
    {
        std::lock_guard lock(mutex_);
        // Counting instead of setting a flag means nothing has to be reset: each stall waits for a
        // change from the number it saw at its start.
        ++stallGeneration_;
    }
    changed_.notify_all();
}

void TestHttpsServer::serveConnection(Connection& connection)
{
    // Small pieces must leave at once; otherwise TCP could hold them back to join them, which
    // would blur the timing of dripped and throttled bodies.
    const int on = 1;
    ::setsockopt(connection.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    connection.ssl = SSL_new(context_.get());
    SSL_set_fd(connection.ssl, connection.fd);
    // A client that refuses the certificate fails here: its connection has been counted, but no
    // request is recorded. The destructor frees the SSL object, so returning is enough.
    if (SSL_accept(connection.ssl) != 1)
        return;
    for (;;) {
        std::size_t end;
        // The buffer may already hold a whole request that arrived with the previous one, so it is
        // searched before anything is read.
        while ((end = connection.buffer.find("\r\n\r\n")) == std::string::npos) {
            if (connection.buffer.size() > maxHeaderBytes || !connection.fill())
                return;
        }
        TestHttpRequest request;
        std::string_view head(connection.buffer.data(), end);
        const auto lineEnd = head.find("\r\n");
        std::string_view line = head.substr(0, lineEnd);
        // "GET /a?x=1 HTTP/1.1" gives the method GET, the target "/a?x=1" and the path "/a".
        // Routes and faults are looked up by path, so the query doesn't affect them.
        const auto space1 = line.find(' ');
        const auto space2 = line.rfind(' ');
        if (space1 == std::string_view::npos || space2 == space1)
            return;
        request.method = line.substr(0, space1);
        request.target = line.substr(space1 + 1, space2 - space1 - 1);
        request.path = request.target.substr(0, request.target.find('?'));
        std::string_view rest = lineEnd == std::string_view::npos ? "" : head.substr(lineEnd + 2);
        while (!rest.empty()) {
            const auto next = rest.find("\r\n");
            std::string_view field = rest.substr(0, next);
            rest = next == std::string_view::npos ? "" : rest.substr(next + 2);
            const auto colon = field.find(':');
            if (colon != std::string_view::npos)
                request.headers.emplace_back(trim(field.substr(0, colon)),
                                             trim(field.substr(colon + 1)));
        }
        // head, line and field are views into the buffer, so it may only be changed once the
        // request has been filled from them.
        connection.buffer.erase(0, end + 4);
        // Only Content-Length gives the size of a body; without it the request is taken to have
        // none. A value that is no number ends the connection, as the start of the next request
        // would be unknown.
        const auto length = parseNumber(request.header("Content-Length").value_or("0"));
        if (!length)
            return;
        // Such a client may hold its body back until it gets this interim answer, while the loop
        // below waits for that body.
        if (*length > 0 &&
            equalsIgnoringCase(request.header("Expect").value_or(""), "100-continue"))
            if (!connection.writeAll("HTTP/1.1 100 Continue\r\n\r\n"))
                return;
        while (connection.buffer.size() < *length)
            if (!connection.fill())
                return;
        request.body = connection.buffer.substr(0, *length);
        connection.buffer.erase(0, *length);
        {
            // Recorded before the answer, so a request that is then dropped or stalled still
            // counts, and a test that has its response finds the request here.
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        if (!answer(connection, request))
            return;
        if (equalsIgnoringCase(request.header("Connection").value_or(""), "close"))
            return;
    }
}

// Queued faults go first, each for one request; then the standing fault applies to every further
// one. With a 503 and a drop queued and no standing fault, the first request gets 503, the second
// is cut off and the third is served normally.
TestHttpFault TestHttpsServer::takeFault(const std::string& path)
{
    std::lock_guard lock(mutex_);
    auto found = routes_.find(path);
    if (found == routes_.end())
        return {};
    Route& route = *found->second;
    if (route.queued.empty())
        return route.fault;
    TestHttpFault fault = route.queued.front();
    route.queued.erase(route.queued.begin());
    return fault;
}

// Holds the connection silent until releaseStalls() or the server's end. A release made before the
// stall began doesn't count. Even a released stall ends in a cut, never in a late answer, so the
// result is always false.
bool TestHttpsServer::stall(Connection& connection)
{
    std::unique_lock lock(mutex_);
    const std::uint64_t generation = stallGeneration_;
    changed_.wait(lock, [&] { return acceptor_->stopping() || stallGeneration_ != generation; });
    connection.cut();
    return false;
}

// True when the deadline has passed, false when the server is stopping. A notification from
// releaseStalls() only makes it check again and go on waiting.
bool TestHttpsServer::waitUntil(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(mutex_);
    return !changed_.wait_until(lock, deadline, [&] { return acceptor_->stopping(); });
}

// What a response is made of before it is sent: the part of the body from offset, count bytes.
struct TestHttpsServer::Reply {
    // An unchanged Reply is the answer for an unknown path: 404 with no body.
    int status = 404;
    TestHeaders headers;
    TestBody body = TestBody::fromString({});
    std::uint64_t offset = 0;
    std::uint64_t count = 0;
    bool headOnly = false;
};

namespace {

// A file route's answer to GET or HEAD, with its range.
void answerWithFile(TestHttpsServer::Reply& reply, const TestBody& file,
                    const TestHttpRequest& request, const TestHttpFault& fault)
{
    // HEAD gets the status and headers of a GET, Content-Length included; answer() then leaves the
    // body out.
    reply.headOnly = request.method == "HEAD";
    reply.body = file;
    reply.status = 200;
    reply.count = file.size;
    reply.headers.emplace_back("Accept-Ranges", "bytes");
    const auto rangeHeader = request.header("Range");
    const auto range =
        rangeHeader && !fault.ignoreRange ? parseRange(*rangeHeader, file.size) : std::nullopt;
    if (range && !range->satisfiable) {
        reply.status = 416;
        // The body is still the file, but a count of 0 keeps any of it from being sent.
        reply.count = 0;
        reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(file.size));
    } else if (range) {
        reply.status = 206;
        reply.offset = range->first;
        // Both ends are included, so [100, 199] is 100 bytes.
        reply.count = range->last - range->first + 1;
        if (!fault.omitContentRange)
            reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(range->first) +
                                                            "-" + std::to_string(range->last) +
                                                            "/" + std::to_string(file.size));
    }
}

std::string responseHead(const TestHttpsServer::Reply& reply)
{
    std::string head =
        "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers)
        head.append(name).append(": ").append(value).append("\r\n");
    // Content-Length is added to every reply, so a handler that sets it as well sends it twice. It
    // announces the full count even when a fault will end the body early, which is how the client
    // notices the loss.
    head += "Content-Length: " + std::to_string(reply.count) + "\r\n\r\n";
    return head;
}

} // namespace

// A fault's status comes first and goes out with an empty body, then a handler for the method,
// then the file for GET and HEAD. A known path with none of these gives 405.
TestHttpsServer::Reply TestHttpsServer::replyTo(const TestHttpRequest& request,
                                                const TestHttpFault& fault)
{
    std::shared_ptr<Route> route;
    {
        std::lock_guard lock(mutex_);
        if (auto found = routes_.find(request.path); found != routes_.end())
            route = found->second;
    }
    Reply reply;
    if (fault.status != 0) {
        reply.status = fault.status;
    } else if (route && route->handlers.count(request.method) != 0) {
        // Called without mutex_, so a handler can use the server's own methods, and a slow one
        // doesn't hold up other connections.
        TestHttpResponse response = route->handlers.at(request.method)(request);
        reply.status = response.status;
        reply.headers = std::move(response.headers);
        reply.body = TestBody::fromString(std::move(response.body));
        reply.count = reply.body.size;
    } else if (route && route->file && (request.method == "GET" || request.method == "HEAD")) {
        answerWithFile(reply, *route->file, request, fault);
    } else if (route) {
        reply.status = 405;
    }
    return reply;
}

// Sends count bytes of the body from offset, at the pace the fault sets and up to the point where
// it cuts or stalls. False means the connection is of no more use.
bool TestHttpsServer::sendBody(Connection& connection, const Reply& reply,
                               const TestHttpFault& fault)
{
    std::string chunk(chunkSize, '\0');
    std::uint64_t sent = 0;
    // A paced body goes in pieces of a byte (drip) or of a twentieth of a second (throttle).
    std::uint64_t piece = chunkSize;
    // Dripping wins over throttling. At 100000 bytes a second a piece is 5000 bytes; under 20
    // bytes a second the division gives 0, which is raised to 1 so that the loop advances.
    if (fault.dripEvery.count() > 0)
        piece = 1;
    else if (fault.bytesPerSecond > 0)
        piece = std::clamp<std::uint64_t>(fault.bytesPerSecond / 20, 1, chunkSize);
    std::uint64_t limit = reply.count;
    if (fault.closeAfter)
        limit = std::min(limit, *fault.closeAfter);
    if (fault.stallAfter)
        limit = std::min(limit, *fault.stallAfter);
    const auto began = std::chrono::steady_clock::now();
    while (sent < limit) {
        std::optional<std::chrono::steady_clock::time_point> due;
        // A drip waits its full interval after the previous byte. The throttle counts from the
        // start instead, so a late piece doesn't delay the rest: at 100000 bytes a second, 5000
        // bytes sent makes the next piece due 50 ms after began.
        if (fault.dripEvery.count() > 0 && sent > 0)
            due = std::chrono::steady_clock::now() + fault.dripEvery;
        else if (fault.bytesPerSecond > 0)
            due = began + std::chrono::microseconds(sent * 1000000 / fault.bytesPerSecond);
        if (due && !waitUntil(*due)) {
            connection.cut();
            return false;
        }
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(piece, limit - sent));
        reply.body.read(reply.offset + sent, std::span<char>(chunk.data(), n));
        if (!connection.writeAll(std::string_view(chunk.data(), n)))
            return false;
        sent += n;
    }
    if (sent < reply.count) {
        // The nearer of the two points decides, and a tie cuts. With 1000 bytes, closeAfter 400
        // and stallAfter 300, it sends 300 and stalls; with stallAfter 700 it sends 400 and cuts.
        // A point at or beyond the body's end has no effect.
        if (fault.stallAfter && (!fault.closeAfter || *fault.stallAfter < *fault.closeAfter))
            return stall(connection);
        connection.cut();
        return false;
    }
    return true;
}

bool TestHttpsServer::answer(Connection& connection, const TestHttpRequest& request)
{
    // Taken once per request, since taking a queued fault uses it up.
    const TestHttpFault fault = takeFault(request.path);
    if (fault.dropConnection) {
        // Returning alone would leave the socket open and the client waiting, so the connection is
        // cut here.
        connection.cut();
        return false;
    }
    if (fault.stallBeforeResponse)
        return stall(connection);
    const Reply reply = replyTo(request, fault);
    if (!connection.writeAll(responseHead(reply)))
        return false;
    if (reply.headOnly)
        return true;
    return sendBody(connection, reply, fault);
}

HttpSessionConfiguration trustingTestServers(const HttpSessionConfiguration& configuration)
{
    // The file holds the certificate of the same shared authority the constructor gets its
    // certificates from.
    return configuration.trusting(sharedTestAuthorityFile());
}

} // namespace halcyon::test
