#include "core/http/ResumableDownload.h"

#include "core/common/CancellationError.h"
#include "core/common/ErrorDescription.h"
#include "core/common/Errors.h"
#include "core/common/FileSystem.h"
#include "core/http/BlockWriter.h"
#include "core/http/ContentRange.h"
#include "core/http/CurlTransfer.h"
#include "core/http/HttpError.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace halcyon {
namespace {

using namespace std::chrono_literals;

constexpr auto reportInterval = 500ms;
// How long bytes may wait in the writer's block before they are written out.
constexpr auto gatherAge = 500ms;

UniqueFd openForWriting(const std::filesystem::path& file)
{
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        throwSystemError(errno, "open " + file.string());
    return fd;
}

// A failure of the download's own, found by an attempt; run() turns it into its error.
struct Refusal final : std::exception {
    Refusal(DownloadFailure failure, long status = 0)
        : failure(failure)
        , status(status)
    {}
    const char* what() const noexcept override { return "the download was refused"; }
    DownloadFailure failure;
    long status;
};

std::optional<std::int64_t> contentLength(const HttpHeaders& headers)
{
    const auto value = headerValue(headers, "Content-Length");
    std::int64_t length = -1;
    if (!value ||
        std::from_chars(value->data(), value->data() + value->size(), length).ec != std::errc() ||
        length < 0)
        return std::nullopt;
    return length;
}

// Writes the body of one attempt into the target file (through a BlockWriter) as it arrives.
class FileWriter final : public TransferObserver {
public:
    FileWriter(BlockWriter& out, std::int64_t start, std::int64_t total,
               const ResumableDownload::Progress& progress, DownloadWatcher* watcher,
               std::optional<std::chrono::steady_clock::time_point>& lastReport)
        : out_(out)
        , start_(start)
        , total_(total)
        , progress_(progress)
        , watcher_(watcher)
        , lastReport_(lastReport)
    {}

    std::int64_t written() const { return out_.position(); }
    // Why the writer stopped the transfer itself, if it did for a reason of its own.
    int writeError() const { return writeError_; }
    bool wrongRange() const { return wrongRange_; }
    const std::optional<Refusal>& refusal() const { return refusal_; }

    bool response(long status, const HttpHeaders& headers) override
    {
        if (status == 206) {
            // A piece other than the one asked for would be written in the wrong place, and one
            // that does not say where it starts could be anything.
            const auto value = headerValue(headers, "Content-Range");
            const auto range = value ? parseContentRange(*value) : std::nullopt;
            wrongRange_ = !range || range->first != start_;
            return !wrongRange_ && sizeAgrees(range->completeLength);
        }
        if (status == 200) {
            if (!sizeAgrees(contentLength(headers)))
                return false;
            // The whole file comes again: start it over. Errors here surface on the next write.
            if (watcher_ != nullptr)
                watcher_->restarted();
            out_.restart();
            return true;
        }
        return false;
    }

    bool data(std::string_view bytes) override
    {
        if (writeError_ != 0) // a write-out between reads failed
            return false;
        if (const int error = out_.write(bytes); error != 0) {
            writeError_ = error;
            return false;
        }
        const std::int64_t written = out_.position();
        const bool tooLong = written > total_;
        if (watcher_ != nullptr && !tooLong)
            watcher_->holds(out_.inFile());
        const auto now = std::chrono::steady_clock::now();
        writeOutOld(now);
        if (!lastReport_ || now - *lastReport_ > reportInterval) {
            lastReport_ = now;
            if (progress_)
                progress_(written, total_);
        }
        return !tooLong;
    }

    void tick() noexcept override { writeOutOld(std::chrono::steady_clock::now()); }

    // Writes what the writer still gathers; the first write error is kept.
    void flush()
    {
        if (const int error = out_.flush(); error != 0 && writeError_ == 0)
            writeError_ = error;
        gatheringSince_.reset();
    }

private:
    // What arrived is in the file within about a second, also while the line pauses: a kill
    // then loses no more than that, and a slow line still grows its file.
    void writeOutOld(std::chrono::steady_clock::time_point now)
    {
        if (!out_.gathering())
            gatheringSince_.reset();
        else if (!gatheringSince_)
            gatheringSince_ = now;
        else if (now - *gatheringSince_ >= gatherAge)
            flush();
    }

    // A server that names the whole file's length names the file it serves: another length
    // than declared is another file, and no range of it ever completes this one.
    bool sizeAgrees(const std::optional<std::int64_t>& completeLength)
    {
        if (completeLength && *completeLength > total_)
            refusal_.emplace(DownloadFailure::longerThanDeclared);
        else if (completeLength && *completeLength < total_)
            refusal_.emplace(DownloadFailure::shorterThanDeclared);
        return !refusal_;
    }

    BlockWriter& out_;
    std::int64_t start_;
    std::int64_t total_;
    int writeError_ = 0;
    std::optional<std::chrono::steady_clock::time_point> gatheringSince_;
    bool wrongRange_ = false;
    std::optional<Refusal> refusal_;
    const ResumableDownload::Progress& progress_;
    DownloadWatcher* watcher_;
    std::optional<std::chrono::steady_clock::time_point>& lastReport_;
};

std::int64_t sizeOrZero(const std::filesystem::path& file)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

std::string withoutFinalStop(std::string text)
{
    constexpr std::string_view stop = "。";
    if (text.size() >= stop.size() &&
        text.compare(text.size() - stop.size(), stop.size(), stop) == 0)
        text.resize(text.size() - stop.size());
    return text;
}

void pause(std::chrono::milliseconds delay, const std::stop_token& stop)
{
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    woken.wait_for(lock, stop, delay, [] { return false; });
    if (stop.stop_requested())
        throw CancellationError();
}

} // namespace

ResumableDownload::ResumableDownload(std::string url, std::filesystem::path file, std::int64_t size,
                                     ProxyLookup systemProxy, Progress progress,
                                     ProxyTest usesProxy)
    : url_(std::move(url))
    , file_(std::move(file))
    , total_(size)
    , route_(std::move(systemProxy), std::move(usesProxy))
    , progress_(std::move(progress))
{}

std::chrono::milliseconds ResumableDownload::defaultRetryDelay(int stalledAttempt)
{
    const int exponent = std::clamp(stalledAttempt, 0, 5);
    return std::min<std::chrono::milliseconds>(std::chrono::seconds(1 << exponent), 30s);
}

void ResumableDownload::run(const std::stop_token& stop)
{
    // A link at the target is never followed, dangling or not: the file it names could be
    // anywhere.
    struct stat info {};
    if (::lstat(file_.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) {
        const UniqueFd fd(
            ::open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd)
            throw SettingsError("无法创建下载文件。");
    }
    // Fewer new bytes than a stall are no progress: a dripping server is given up like a dead one.
    const std::int64_t progressBytes = std::max<std::int64_t>(configuration_.stallBytes, 1);
    int stalled = 0;
    for (;;) {
        if (stop.stop_requested())
            throw CancellationError();
        std::int64_t have = static_cast<std::int64_t>(std::filesystem::file_size(file_));
        if (have > total_) {
            UniqueFd fd = openForWriting(file_);
            if (watcher_ != nullptr)
                watcher_->restarted();
            if (::ftruncate(fd.get(), 0) != 0)
                throwSystemError(errno, "truncate " + file_.string());
            have = 0;
        }
        if (watcher_ != nullptr)
            watcher_->holds(have);
        if (progress_)
            progress_(have, total_);
        if (have == total_)
            return;

        try {
            attempt(have, stop);
            stalled = 0;
            continue;
        } catch (const CancellationError&) {
            throw;
        } catch (const Refusal& refusal) {
            std::rethrow_exception(failureError_(refusal.failure, refusal.status, nullptr));
        } catch (const std::exception& error) {
            if (stop.stop_requested())
                throw CancellationError();
            const std::int64_t now = sizeOrZero(file_);
            // A range request may be repeated whether or not it reached the server.
            if (!direct_ && route_.fallsBackToDirect(url_, std::current_exception(), false, stop)) {
                direct_ = true;
                continue; // at once, and the stalled count stays
            }
            // A full volume stays full however long the pauses: the caller decides what to free.
            if (const auto* system = dynamic_cast<const std::system_error*>(&error);
                system != nullptr && isVolumeFull(system->code()))
                throw;
            stalled = now - have >= progressBytes ? 1 : stalled + 1;
            if (stalled > maxStalledAttempts_)
                std::rethrow_exception(
                    failureError_(DownloadFailure::interrupted, 0, std::current_exception()));
        }
        pause(retryDelay_(stalled), stop);
    }
}

std::exception_ptr ResumableDownload::templateFailure(DownloadFailure failure, long status,
                                                      const std::exception_ptr& cause)
{
    switch (failure) {
    case DownloadFailure::unavailable:
        return std::make_exception_ptr(
            SettingsError("模板下载地址不可用（HTTP " + std::to_string(status) + "）。"));
    case DownloadFailure::longerThanDeclared:
        return std::make_exception_ptr(SettingsError("模板文件大于声明大小。"));
    case DownloadFailure::shorterThanDeclared:
        return std::make_exception_ptr(SettingsError("模板文件小于声明大小。"));
    case DownloadFailure::interrupted:
        break;
    }
    return std::make_exception_ptr(SettingsError("模板下载多次中断：" +
                                                 withoutFinalStop(describeError(cause)) +
                                                 "。可稍后重试，已下载部分会保留。"));
}

void ResumableDownload::attempt(std::int64_t start, const std::stop_token& stop)
{
    HttpRequest request;
    request.url = url_;
    request.timeout = configuration_.requestTimeout;
    if (start > 0)
        request.headers.emplace_back("Range", "bytes=" + std::to_string(start) + "-");

    UniqueFd fd = openForWriting(file_);
    // A watcher reads the file back as it grows, from the page cache: only then is it used.
    BlockWriter out(fd.get(), file_, start, watcher_ == nullptr);
    FileWriter writer(out, start, total_, progress_, watcher_, lastReport_);
    const std::optional<std::string> proxy = direct_ ? std::nullopt : route_.proxyFor(url_);
    const TransferResult result = performTransfer(request, configuration_, proxy, writer, stop);
    writer.flush();
    // What arrived is kept for the next attempt or run; a failed flush only risks those bytes.
    std::ignore = ::fsync(fd.get());
    fd.reset();

    const long status = result.status;
    const std::int64_t written = writer.written();
    if (writer.refusal())
        throw *writer.refusal();
    if (status == 0 || status == 200 || status == 206) {
        if (result.error && stop.stop_requested())
            throw CancellationError();
        if (written > total_)
            throw Refusal(DownloadFailure::longerThanDeclared);
        // The writer's own reasons say more than the transfer's "cancelled".
        if (writer.writeError() != 0)
            throwSystemError(writer.writeError(), "write " + file_.string());
        if (writer.wrongRange())
            throw HttpError(HttpError::urlDomain, UrlErrorCode::badServerResponse,
                            "the server sent another range than asked for, or did not say which");
        if (result.error)
            std::rethrow_exception(result.error);
        if (written == total_)
            return;
        throw HttpError(HttpError::urlDomain, UrlErrorCode::networkConnectionLost,
                        "the response ended early");
    }
    // A redirect that was not followed (to another scheme, or one too many) leads nowhere the
    // next attempt would not be sent again.
    if (status == 403 || status == 404 || status == 416 || (status >= 300 && status <= 399))
        throw Refusal(DownloadFailure::unavailable, status);
    throw HttpError(HttpError::urlDomain, UrlErrorCode::badServerResponse,
                    "HTTP status " + std::to_string(status));
}

} // namespace halcyon
