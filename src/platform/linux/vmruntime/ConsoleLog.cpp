/*
 * Keeps the newest console output in one bounded file. Each append writes at the tracked size, not
 * at the descriptor's file position, and cuts the file once it reaches twice the kept amount.
 */
#include "platform/linux/vmruntime/ConsoleLog.h"

#include "core/common/ErrorDescription.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace halcyon::platform {
namespace {

// Repeats after short writes and interruptions until all data is out, advancing the offset with
// it.
void writeAllAt(int fd, std::string_view data, off_t offset)
{
    while (!data.empty()) {
        const ssize_t written = ::pwrite(fd, data.data(), data.size(), offset);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throwSystemError(errno, "write console log");
        }
        data.remove_prefix(static_cast<std::size_t>(written));
        offset += written;
    }
}

} // namespace

// At least one byte is kept: with zero, the limit would be zero and every append would cut.
ConsoleLog::ConsoleLog(const std::filesystem::path& path, std::size_t kept)
    : path_(path)
    , kept_(std::max<std::size_t>(kept, 1))
    , fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600))
{
    if (!fd_)
        throwSystemError(errno, "open " + path.string());
}

void ConsoleLog::append(std::string_view data)
{
    writeAllAt(fd_.get(), data, static_cast<off_t>(size_));
    // Counted only after a full write; after a failed one, the next append starts at the same
    // offset.
    size_ += data.size();
    if (size_ >= 2 * kept_)
        cut();
}

void ConsoleLog::cut()
{
    std::string tail(kept_, '\0');
    const off_t from = static_cast<off_t>(size_ - kept_);
    std::size_t got = 0;
    while (got < kept_) {
        const ssize_t n =
            ::pread(fd_.get(), tail.data() + got, kept_ - got, from + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throwSystemError(n < 0 ? errno : EIO, "read console log");
        got += static_cast<std::size_t>(n);
    }
    // From the first whole line, unless the guest wrote one line longer than what is kept.
    const auto newline = tail.find('\n');
    // With "ab\ncd\nef" as the tail, "cd\nef" stays. A newline in last place is ignored, since
    // cutting there would leave nothing.
    if (newline != std::string::npos && newline + 1 < tail.size())
        tail.erase(0, newline + 1);
    writeAllAt(fd_.get(), tail, 0);
    if (::ftruncate(fd_.get(), static_cast<off_t>(tail.size())) != 0)
        throwSystemError(errno, "truncate console log");
    size_ = tail.size();
}

} // namespace halcyon::platform
