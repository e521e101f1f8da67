#include "kelda-devservice/DevService.h"

#include "common/X509Certificates.h"
#include "core/common/FileSystem.h"
#include "core/feed/SignedEnvelope.h"
#include "core/template/TemplateFeed.h"
#include "core/update/UpdateFeed.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <httplib.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <vector>

namespace halcyon::devservice {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t readChunk = 256 * 1024;
constexpr auto slowAnswerDelay = std::chrono::seconds(30);

// Answers a file like a static web server: the whole file, or one range of it (206 with
// Content-Range, done by the library). A range that starts at or past the end is 416.
void serveFile(const httplib::Request& request, httplib::Response& response, const fs::path& path,
               const char* contentType)
{
    // The library calls the content provider after this function has returned, so the descriptor
    // is shared with it and lives as long as the provider.
    auto file = std::make_shared<UniqueFd>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    if (!*file || error) {
        response.status = 500;
        return;
    }
    response.set_header("Accept-Ranges", "bytes");
    // For a file of 1000 bytes, "bytes=1000-" is refused and "bytes=999-" gives the last byte. A
    // suffix range such as "bytes=-500" has a negative first and is left to the library.
    if (request.ranges.size() == 1 && request.ranges[0].first >= 0 &&
        static_cast<std::uintmax_t>(request.ranges[0].first) >= size) {
        response.status = 416;
        response.set_header("Content-Range", "bytes */" + std::to_string(size));
        return;
    }
    response.set_content_provider(
        static_cast<std::size_t>(size), contentType,
        [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            std::vector<char> buffer(std::min(length, readChunk));
            while (length > 0) {
                // pread takes the offset explicitly and may return less than asked, so the loop
                // goes on from what arrived: 600 KiB are sent as 256, 256 and 88 when the reads
                // are full.
                const ssize_t n =
                    ::pread(file->get(), buffer.data(), std::min(length, buffer.size()),
                            static_cast<off_t>(offset));
                if (n < 0 && errno == EINTR)
                    continue;
                // Zero bytes with length left means that the file has become shorter. The
                // announced length can then no longer be met, and false makes the library give up
                // the transfer.
                if (n <= 0 || !sink.write(buffer.data(), static_cast<std::size_t>(n)))
                    return false;
                offset += static_cast<std::size_t>(n);
                length -= static_cast<std::size_t>(n);
            }
            return true;
        });
}

std::string utcNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    // The reentrant form, because requests are logged from several server threads. The text has 20
    // characters and fits the buffer.
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::string logLine(const httplib::Request& request, const httplib::Response& response)
{
    std::string line = utcNow() + " " + request.remote_addr + " " + request.method + " " +
                       request.path + " " + std::to_string(response.status);
    // An archive is sent through a content provider and leaves body empty, so the header is
    // preferred where it is set.
    const std::string length = response.get_header_value("Content-Length");
    line += " " + (length.empty() ? std::to_string(response.body.size()) : length);
    if (request.has_header("Range"))
        line += " range " + request.get_header_value("Range");
    return line;
}

} // namespace

// node_ reads settings_, not the parameter, which has been moved from by then; settings_ must
// therefore be declared before node_ in the class.
DevService::DevService(Settings settings)
    : settings_(std::move(settings))
    , node_(settings_.data.token, settings_.nodeFault)
{
    const x509::Certificate certificate =
        x509::certificateFromPem(settings_.data.serverCertificatePem);
    const x509::Key key = x509::keyFromPem(settings_.data.serverKeyPem);
    // The server takes its own references to both.
    server_ = std::make_unique<httplib::SSLServer>(certificate.get(), key.get());
    if (!server_->is_valid())
        throw std::runtime_error("the TLS server could not be set up");
    addRoutes();
}

DevService::~DevService() = default;

int DevService::bind(int port)
{
    // The two calls report differently: the first returns the chosen port or a negative number,
    // the second only success. Both are brought to a port or -1, so one check covers them.
    if (port == 0)
        port_ = server_->bind_to_any_port("127.0.0.1");
    else
        port_ = server_->bind_to_port("127.0.0.1", port) ? port : -1;
    if (port_ <= 0)
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
    return port_;
}

std::string DevService::origin() const
{
    return "https://127.0.0.1:" + std::to_string(port_);
}

// One NAME=value pair per line for the environment of a client. It is usable only after bind(),
// since three of the addresses contain the port.
std::string DevService::deploymentSettings() const
{
    return "KELDA_SERVICE_BASE_URL=" + origin() + "\n" + "KELDA_TEMPLATE_BASE_URL=" + origin() +
           "/templates/\n" + "KELDA_UPDATE_BASE_URL=" + origin() + "/updates/\n" +
           "KELDA_FEED_PUBLIC_KEY=" + settings_.data.feedPublicKey + "\n" +
           "SSL_CERT_FILE=" + settings_.data.authorityFile.string() + "\n";
}

bool DevService::run()
{
    return server_->listen_after_bind();
}

void DevService::stop()
{
    // Set before the server is stopped: a handler holding back a delayed answer looks at this flag
    // and would otherwise keep its thread for up to 30 seconds.
    stopping_ = true;
    server_->stop();
}

void DevService::addRoutes()
{
    addTemplateRoutes();
    addUpdateRoutes();
    addNodeRoutes();
    server_->set_logger([this](const httplib::Request& request, const httplib::Response& response) {
        if (settings_.log)
            settings_.log(logLine(request, response));
    });
}

void DevService::addTemplateRoutes()
{
    const std::string platform(TemplateFeed::platformIdentifier);
    server_->Get(R"(/templates/([^/]+)/(stable|test)\.json)",
                 [this, platform](const httplib::Request& request, httplib::Response& response) {
                     if (request.matches[1] != platform || !settings_.templates) {
                         response.status = 404;
                         return;
                     }
                     const std::string payload = settings_.templates->payload(platform, origin());
                     response.set_header("Cache-Control", "no-cache");
                     response.set_content(
                         SignedEnvelope::seal(payload, settings_.data.feedPrivateKey),
                         "application/json");
                 });
    server_->Get(
        R"(/templates/archive/([^/]+)/disk\.raw\.gz)",
        [this](const httplib::Request& request, httplib::Response& response) {
            if (!settings_.templates || request.matches[1] != settings_.templates->version()) {
                response.status = 404;
                return;
            }
            serveFile(request, response, settings_.templates->archive(), "application/gzip");
        });
}

void DevService::addUpdateRoutes()
{
    const std::string platform(UpdateFeed::platformIdentifier);
    server_->Get(R"(/updates/([^/]+)/(stable|test)\.json)",
                 [this, platform](const httplib::Request& request, httplib::Response& response) {
                     if (request.matches[1] != platform) {
                         response.status = 404;
                         return;
                     }
                     const std::string payload = settings_.update.payload(platform, origin());
                     response.set_header("Cache-Control", "no-cache");
                     response.set_content(
                         SignedEnvelope::seal(payload, settings_.data.feedPrivateKey),
                         "application/json");
                 });
    server_->Get(R"(/updates/archive/([^/]+))",
                 [this](const httplib::Request& request, httplib::Response& response) {
                     const auto& archive = settings_.update.archive();
                     if (!archive || request.path != settings_.update.archivePath()) {
                         response.status = 404;
                         return;
                     }
                     serveFile(request, response, *archive, "application/zip");
                 });
}

void DevService::addNodeRoutes()
{
    server_->Post("/v1/network",
                  [this](const httplib::Request& request, httplib::Response& response) {
                      const NodeAnswer answer =
                          node_.answer(request.get_header_value("Authorization"), request.body);
                      if (answer.delayed) {
                          const auto until = std::chrono::steady_clock::now() + slowAnswerDelay;
                          while (!stopping_ && std::chrono::steady_clock::now() < until)
                              std::this_thread::sleep_for(std::chrono::milliseconds(100));
                      }
                      response.status = answer.status;
                      if (answer.location)
                          response.set_header("Location", *answer.location);
                      response.set_content(answer.body, answer.contentType);
                  });
    server_->Put("/v1/dev/node-fault",
                 [this](const httplib::Request& request, httplib::Response& response) {
                     setNodeFault(request, response);
                 });
}

void DevService::setNodeFault(const httplib::Request& request, httplib::Response& response)
{
    if (!node_.authorized(request.get_header_value("Authorization"))) {
        response.status = 401;
        return;
    }
    std::string name = request.body;
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
        name.pop_back();
    const auto fault = nodeFaultNamed(name);
    if (!fault) {
        response.status = 400;
        std::string known;
        for (const auto& [word, value] : nodeFaultNames())
            known += (known.empty() ? "" : " ") + word;
        response.set_content("unknown fault; known: " + known + "\n", "text/plain");
        return;
    }
    node_.setFault(*fault);
    response.set_content(name + "\n", "text/plain");
}

} // namespace halcyon::devservice
