/*
 * Scans a file for bytes that look like a member header, through a window that slides forward.
 * next() searches the window for 0x1f and tests each hit. Once fewer than ten bytes lie ahead of
 * the cursor it calls fill(), which carries them to the front, so a header split between two reads
 * is still seen whole.
 */
#include "core/template/GzipMemberFinder.h"

#include "core/template/GzipInflater.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace halcyon {

GzipMemberFinder::GzipMemberFinder(int fd, std::uint64_t after, std::size_t bufferBytes)
    : fd_(fd)
    , buffer_(bufferBytes < GzipInflater::headerBytes * 2 ? GzipInflater::headerBytes * 2
                                                          : bufferBytes)
    , offset_(after + 1)
{}

// Moves the window to the cursor, keeping the bytes after it, and reads as much as fits.
bool GzipMemberFinder::fill()
{
    std::memmove(buffer_.data(), buffer_.data() + cursor_, length_ - cursor_);
    offset_ += cursor_;
    length_ -= cursor_;
    cursor_ = 0;
    while (!endOfFile_ && length_ < buffer_.size()) {
        const ssize_t n = ::pread(fd_, buffer_.data() + length_, buffer_.size() - length_,
                                  static_cast<off_t>(offset_ + length_));
        if (n < 0 && errno == EINTR)
            continue;
        // A read error ends the scan for good, just as the end of the file does.
        if (n <= 0) {
            endOfFile_ = true;
            break;
        }
        length_ += static_cast<std::size_t>(n);
    }
    return length_ >= GzipInflater::headerBytes;
}

std::optional<std::uint64_t> GzipMemberFinder::next()
{
    for (;;) {
        if (length_ - cursor_ < GzipInflater::headerBytes && !fill())
            return std::nullopt;
        const std::size_t last = length_ - GzipInflater::headerBytes; // a whole header fits
        const void* found = std::memchr(buffer_.data() + cursor_, 0x1f, last + 1 - cursor_);
        if (found == nullptr) {
            // With 100 bytes in use last is 90, so the cursor goes to 91 and the nine bytes left
            // wait for fill().
            cursor_ = last + 1;
            continue;
        }
        const std::size_t at =
            static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - buffer_.data());
        cursor_ = at + 1;
        if (GzipInflater::startsMember(buffer_.data() + at))
            return offset_ + at;
    }
}

} // namespace halcyon
