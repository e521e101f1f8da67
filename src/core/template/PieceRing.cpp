/*
 * Passes piece numbers between stages through one queue per stage, all under one mutex and one
 * condition variable. The buffers themselves are parts of a single allocation and are never moved
 * or copied here.
 */
#include "core/template/PieceRing.h"

#include <cstdlib>
#include <new>

namespace halcyon {

void PieceRing::Free::operator()(std::uint8_t* p) const noexcept
{
    std::free(p);
}

PieceRing::PieceRing(std::size_t pieces, std::size_t pieceBytes, std::size_t stages)
    : pieces_(pieces)
    , pieceBytes_(pieceBytes)
    , queues_(stages, Queue(pieces))
    , closed_(stages, false)
{
    constexpr std::size_t alignment = 4096; // direct I/O wants page-aligned buffers
    // aligned_alloc wants a size that is a multiple of the alignment, so 3 pieces of 5000 bytes,
    // 15000 in all, round up to 16384.
    const std::size_t total = (pieces * pieceBytes + alignment - 1) / alignment * alignment;
    storage_.reset(static_cast<std::uint8_t*>(std::aligned_alloc(alignment, total)));
    if (!storage_)
        throw std::bad_alloc();
}

std::optional<std::size_t> PieceRing::take(std::size_t stage)
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || closed_[stage] || !queues_[stage].empty(); });
    // A stop wins over pieces still queued, whereas a closed stage hands out its remaining pieces
    // first.
    if (stopped_ || queues_[stage].empty())
        return std::nullopt;
    return queues_[stage].pop();
}

void PieceRing::put(std::size_t stage, std::size_t piece)
{
    {
        const std::lock_guard lock(mutex_);
        queues_[stage].push(piece);
    }
    // Waiters of every stage share this condition variable, so waking just one could pick a stage
    // with nothing to take.
    changed_.notify_all();
}

void PieceRing::close(std::size_t stage)
{
    {
        const std::lock_guard lock(mutex_);
        closed_[stage] = true;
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
