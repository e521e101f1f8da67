/*
 * Passes numbered pieces of one aligned allocation between threads through a queue of empty pieces
 * and a queue of filled ones. Both queues and both flags share one mutex and one condition
 * variable, so a change wakes every waiter and each rechecks its own condition. The lock covers
 * the hand-over, not the use of a piece's bytes.
 */
#include "core/template/PieceRing.h"

#include <cstdlib>
#include <new>

namespace halcyon {

void PieceRing::Free::operator()(std::uint8_t* p) const noexcept
{
    std::free(p);
}

PieceRing::PieceRing(std::size_t pieces, std::size_t pieceBytes)
    : pieceBytes_(pieceBytes)
    , lengths_(pieces, 0)
    , empty_(pieces)
    , filled_(pieces)
{
    constexpr std::size_t alignment = 4096;
    // aligned_alloc expects a multiple of the alignment, so 3 pieces of 5000 bytes round up from
    // 15000 to 16384.
    const std::size_t total = (pieces * pieceBytes + alignment - 1) / alignment * alignment;
    storage_.reset(static_cast<std::uint8_t*>(std::aligned_alloc(alignment, total)));
    if (!storage_)
        throw std::bad_alloc();
    for (std::size_t i = 0; i < pieces; ++i)
        empty_.push(i);
}

std::optional<std::size_t> PieceRing::takeEmpty()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || !empty_.empty(); });
    // Stopping takes precedence over empty pieces that are still queued.
    if (stopped_)
        return std::nullopt;
    return empty_.pop();
}

void PieceRing::putFilled(std::size_t piece, std::size_t length)
{
    {
        const std::lock_guard lock(mutex_);
        lengths_[piece] = length;
        filled_.push(piece);
    }
    changed_.notify_all();
}

void PieceRing::close()
{
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

std::optional<std::size_t> PieceRing::takeFilled()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_ || !filled_.empty(); });
    // Being closed is not enough to end: pieces queued before close() are still handed out first.
    if (filled_.empty())
        return std::nullopt;
    return filled_.pop();
}

void PieceRing::putEmpty(std::size_t piece)
{
    {
        const std::lock_guard lock(mutex_);
        empty_.push(piece);
    }
    changed_.notify_all();
}

void PieceRing::stop()
{
    {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
}

} // namespace halcyon
