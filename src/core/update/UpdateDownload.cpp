#include "core/update/UpdateDownload.h"

#include "core/common/Errors.h"
#include "core/http/DownloadDigest.h"
#include "core/http/ResumableDownload.h"

namespace halcyon::UpdateDownload {
namespace {

std::exception_ptr updateFailure(DownloadFailure failure, long, const std::exception_ptr& cause)
{
    // The line failed too often: what failed last says more than "incomplete".
    if (failure == DownloadFailure::interrupted)
        return cause;
    return std::make_exception_ptr(ServiceError(incompleteMessage));
}

} // namespace

std::string fetch(const HttpRequest& request, std::int64_t size, const std::filesystem::path& file,
                  const HttpSessionConfiguration& configuration, const ProxyLookup& systemProxy,
                  const ProxyTest& usesProxy, const std::stop_token& stop, const Progress& progress)
{
    ResumableDownload download(request.url, file, size, systemProxy, progress, usesProxy);
    // The session's cap on a whole transfer suits its feed, not an archive of gigabytes on a
    // slow line: the archive has the template archive's deadlines.
    HttpSessionConfiguration attempts =
        HttpSessionConfiguration::templateDownload().trusting(configuration.caFile);
    if (request.timeout)
        attempts.requestTimeout = *request.timeout;
    download.setConfiguration(attempts);
    download.setFailureError(&updateFailure);
    DownloadDigest digest(file);
    download.setWatcher(&digest);
    download.run(stop);
    return digest.finish();
}

} // namespace halcyon::UpdateDownload
