#include "core/http/BlockWriter.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace halcyon {
namespace {

// Offsets, lengths and addresses of O_DIRECT writes are multiples of this (the largest logical
// block size in use).
constexpr std::int64_t alignment = 4096;
constexpr std::int64_t blockBytes = 4 << 20;
// How much may pile up in the page cache before its write-back is started.
constexpr std::int64_t writeBackStep = 32 << 20;

} // namespace

struct BlockWriter::Block {
    struct Free {
        void operator()(char* p) const { std::free(p); }
    };
    std::unique_ptr<char, Free> bytes{
        static_cast<char*>(std::aligned_alloc(alignment, static_cast<std::size_t>(blockBytes)))};
};

BlockWriter::BlockWriter(int fd, const std::filesystem::path& file, std::int64_t position,
                         bool direct)
    : fd_(fd)
    , position_(position)
    , writtenBack_(position)
{
    if (!direct)
        return;
    // A file system without O_DIRECT refuses the open (EINVAL): the cache carries it all then.
    direct_.reset(::open(file.c_str(), O_WRONLY | O_DIRECT | O_NOFOLLOW | O_CLOEXEC));
    if (direct_) {
        block_ = std::make_unique<Block>();
        if (!block_->bytes)
            direct_.reset();
    }
}

BlockWriter::~BlockWriter() = default;

int BlockWriter::writeAt(int fd, const char* data, std::int64_t length, std::int64_t offset)
{
    while (length > 0) {
        const ssize_t n = ::pwrite(fd, data, static_cast<std::size_t>(length), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        data += n;
        length -= n;
        offset += n;
    }
    return 0;
}

int BlockWriter::writeThroughCache(std::string_view bytes)
{
    const std::int64_t at = position_ - gathered_;
    if (const int error = writeAt(fd_, bytes.data(), std::int64_t(bytes.size()), at))
        return error;
    position_ += std::int64_t(bytes.size());
    if (position_ - writtenBack_ >= writeBackStep) {
        // Starts writing what arrived to disk now, so the flush at the end of the attempt has
        // little left to do (the kernel would otherwise hold gigabytes of dirty pages and write
        // them all then). Only advice: a failure changes nothing.
        std::ignore =
            ::posix_fadvise(fd_, writtenBack_, position_ - writtenBack_, POSIX_FADV_DONTNEED);
        writtenBack_ = position_;
    }
    return 0;
}

int BlockWriter::write(std::string_view bytes)
{
    while (!bytes.empty()) {
        if (!direct_)
            return writeThroughCache(bytes);
        if (gathered_ == 0 && position_ % alignment != 0) { // the head, up to the first boundary
            const auto head = std::min<std::int64_t>(std::int64_t(bytes.size()),
                                                     alignment - position_ % alignment);
            if (const int error = writeThroughCache(bytes.substr(0, std::size_t(head))))
                return error;
            bytes.remove_prefix(std::size_t(head));
            continue;
        }
        const auto n = std::min<std::int64_t>(std::int64_t(bytes.size()), blockBytes - gathered_);
        std::memcpy(block_->bytes.get() + gathered_, bytes.data(), std::size_t(n));
        gathered_ += n;
        position_ += n;
        bytes.remove_prefix(std::size_t(n));
        if (gathered_ == blockBytes)
            if (const int error = flush())
                return error;
    }
    return 0;
}

int BlockWriter::flush()
{
    if (gathered_ == 0)
        return 0;
    const std::int64_t at = position_ - gathered_;
    const std::int64_t aligned = gathered_ - gathered_ % alignment;
    int error = writeAt(direct_.get(), block_->bytes.get(), aligned, at);
    if (error == EINVAL) { // O_DIRECT opened but refused after all: the cache takes over
        direct_.reset();
        error = writeAt(fd_, block_->bytes.get(), aligned, at);
    }
    if (error == 0)
        error = writeAt(fd_, block_->bytes.get() + aligned, gathered_ - aligned, at + aligned);
    if (error == 0)
        gathered_ = 0;
    return error;
}

void BlockWriter::restart()
{
    std::ignore = ::ftruncate(fd_, 0);
    position_ = 0;
    writtenBack_ = 0;
    gathered_ = 0;
}

} // namespace halcyon
