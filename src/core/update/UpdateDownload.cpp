#include "core/update/UpdateDownload.h"

#include "core/common/ErrorDescription.h"
#include "core/common/Errors.h"
#include "core/common/FileSystem.h"
#include "core/common/Sha256.h"
#include "core/http/CurlTransfer.h"
#include "core/http/ProxyRoute.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace halcyon::UpdateDownload {
namespace {

// Writes the body to the file and digests it; refuses anything but a 200 and stops past size.
class ArchiveWriter final : public TransferObserver {
public:
    ArchiveWriter(const std::filesystem::path& file, std::int64_t size, const Progress& progress)
        : file_(file)
        , size_(size)
        , progress_(progress)
    {
        fd_.reset(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (!fd_)
            throwSystemError(errno, "open " + file.string());
    }

    bool response(long status, const HttpHeaders&) override
    {
        refused_ = status != 200;
        return !refused_;
    }

    bool data(std::string_view bytes) override
    {
        received_ += static_cast<std::int64_t>(bytes.size());
        if (received_ > size_) {
            refused_ = true;
            return false;
        }
        digest_.update(bytes);
        while (!bytes.empty()) {
            const ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0) {
                writeError_ = errno;
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
        if (progress_)
            progress_(received_, size_);
        return true;
    }

    // Throws what made the writer stop, or a short body; otherwise closes the file.
    std::string finish()
    {
        if (writeError_ != 0)
            throwSystemError(writeError_, "write " + file_.string());
        if (refused_ || received_ != size_)
            throw ServiceError(incompleteMessage);
        if (::close(fd_.release()) != 0)
            throwSystemError(errno, "close " + file_.string());
        return hexString(digest_.finish());
    }

    bool stoppedItself() const { return refused_ || writeError_ != 0; }

private:
    std::filesystem::path file_;
    std::int64_t size_;
    const Progress& progress_;
    UniqueFd fd_;
    Sha256 digest_;
    std::int64_t received_ = 0;
    bool refused_ = false;
    int writeError_ = 0;
};

} // namespace

std::string fetch(const HttpRequest& request, std::int64_t size, const std::filesystem::path& file,
                  const HttpSessionConfiguration& configuration, const ProxyLookup& systemProxy,
                  const ProxyTest& usesProxy, const std::stop_token& stop, const Progress& progress)
{
    const ProxyRoute route(systemProxy, usesProxy);
    auto writer = std::make_unique<ArchiveWriter>(file, size, progress);
    TransferResult result =
        performTransfer(request, configuration, route.proxyFor(request.url), *writer, stop);
    if (result.error && !writer->stoppedItself() &&
        route.fallsBackToDirect(request.url, result.error, result.sent, stop)) {
        writer = std::make_unique<ArchiveWriter>(file, size, progress);
        result = performTransfer(request, configuration, std::nullopt, *writer, stop);
    }
    if (result.error && !writer->stoppedItself())
        std::rethrow_exception(result.error);
    return writer->finish();
}

} // namespace halcyon::UpdateDownload
