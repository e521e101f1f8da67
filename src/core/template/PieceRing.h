#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace halcyon {

// A fixed set of equal, page-aligned buffers handed between one producer and one consumer:
// the producer fills empty pieces in order, the consumer takes them in the same order and gives
// them back. Nothing is allocated after construction.
class PieceRing {
public:
    PieceRing(std::size_t pieces, std::size_t pieceBytes);
    PieceRing(const PieceRing&) = delete;
    PieceRing& operator=(const PieceRing&) = delete;

    std::size_t pieceBytes() const noexcept { return pieceBytes_; }
    std::uint8_t* data(std::size_t piece) noexcept { return storage_.get() + piece * pieceBytes_; }
    std::size_t length(std::size_t piece) const noexcept { return lengths_[piece]; }

    // Producer: waits for an empty piece; nothing once the consumer has stopped.
    std::optional<std::size_t> takeEmpty();
    void putFilled(std::size_t piece, std::size_t length);
    // Producer: no more pieces will come.
    void close();

    // Consumer: waits for the next filled piece; nothing once the ring is closed and drained.
    std::optional<std::size_t> takeFilled();
    void putEmpty(std::size_t piece);
    // Consumer: gives up; the producer's next takeEmpty() returns nothing.
    void stop();

private:
    struct Free {
        void operator()(std::uint8_t* p) const noexcept;
    };

    std::size_t pieceBytes_;
    std::unique_ptr<std::uint8_t, Free> storage_;
    std::vector<std::size_t> lengths_;

    // A fixed-capacity queue of piece numbers.
    class Queue {
    public:
        explicit Queue(std::size_t capacity)
            : slots_(capacity)
        {}
        bool empty() const noexcept { return count_ == 0; }
        void push(std::size_t piece) noexcept
        {
            slots_[(head_ + count_++) % slots_.size()] = piece;
        }
        std::size_t pop() noexcept
        {
            const std::size_t piece = slots_[head_];
            head_ = (head_ + 1) % slots_.size();
            --count_;
            return piece;
        }

    private:
        std::vector<std::size_t> slots_;
        std::size_t head_ = 0;
        std::size_t count_ = 0;
    };

    std::mutex mutex_;
    std::condition_variable changed_;
    Queue empty_;          // guarded by mutex_
    Queue filled_;         // guarded by mutex_
    bool closed_ = false;  // guarded by mutex_
    bool stopped_ = false; // guarded by mutex_
};

} // namespace halcyon
