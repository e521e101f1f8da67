#include "core/http/DownloadDigest.h"

#include "core/common/ErrorDescription.h"
#include "core/common/FileSystem.h"
#include "core/common/Sha256.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <utility>

namespace halcyon {
namespace {

// The thread reads in pieces of this size, and is woken only once this much is waiting: a wake
// per chunk of the transfer would cost more than the reading.
constexpr std::int64_t pieceBytes = 1 << 20;

// Reads exactly length bytes at offset; the errno of a failure, or 0.
int readAt(int fd, char* buffer, std::int64_t length, std::int64_t offset)
{
    while (length > 0) {
        const ssize_t n = ::pread(fd, buffer, static_cast<std::size_t>(length), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        buffer += n;
        length -= n;
        offset += n;
    }
    return 0;
}

} // namespace

DownloadDigest::DownloadDigest(std::filesystem::path file)
    : file_(std::move(file))
    , thread_([this](const std::stop_token& stop) { follow(stop); })
{}

DownloadDigest::~DownloadDigest()
{
    thread_.request_stop();
    thread_.join();
}

void DownloadDigest::holds(std::int64_t bytes)
{
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        held_ = bytes;
        wake = waiting_ && held_ - waitingAt_ >= pieceBytes;
    }
    if (wake)
        changed_.notify_all();
}

void DownloadDigest::restarted()
{
    {
        std::lock_guard lock(mutex_);
        ++generation_;
        held_ = 0;
    }
    changed_.notify_all();
}

std::string DownloadDigest::finish()
{
    std::unique_lock lock(mutex_);
    finishing_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return result_ || error_; });
    if (error_)
        std::rethrow_exception(error_);
    return *result_;
}

bool DownloadDigest::due(std::uint64_t generation, std::int64_t position) const
{
    return generation != generation_ || held_ - position >= pieceBytes ||
           (finishing_ && (held_ > position || !result_));
}

void DownloadDigest::follow(const std::stop_token& stop)
{
    const auto buffer = std::make_unique<char[]>(pieceBytes);
    UniqueFd fd;
    Sha256 digest;
    std::uint64_t generation = 0;
    std::int64_t position = 0;
    std::unique_lock lock(mutex_);
    try {
        for (;;) {
            waiting_ = true;
            waitingAt_ = position;
            if (!changed_.wait(lock, stop, [&] { return due(generation, position); }))
                return;
            waiting_ = false;
            if (generation != generation_) {
                generation = generation_;
                digest = Sha256();
                position = 0;
                continue;
            }
            if (held_ == position) { // finishing, and every byte is in
                result_ = hexString(digest.finish());
                changed_.notify_all();
                changed_.wait(lock, stop, [] { return false; });
                return;
            }
            const std::int64_t length = std::min(held_ - position, pieceBytes);
            lock.unlock();
            if (!fd) {
                fd.reset(::open(file_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
                if (!fd)
                    throwSystemError(errno, "open " + file_.string());
            }
            const int error = readAt(fd.get(), buffer.get(), length, position);
            lock.lock();
            // Bytes read across a restart may be the old file's or the new one's (or none, if
            // it was emptied meanwhile): read again.
            if (generation != generation_)
                continue;
            if (error != 0)
                throwSystemError(error, "read " + file_.string());
            lock.unlock();
            digest.update(buffer.get(), static_cast<std::size_t>(length));
            lock.lock();
            position += length;
        }
    } catch (...) {
        if (!lock.owns_lock())
            lock.lock();
        error_ = std::current_exception();
        changed_.notify_all();
    }
}

} // namespace halcyon
