#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace halcyon {

// A fixed set of equal, page-aligned buffers that travel through the stages of a pipeline in
// order: each stage takes pieces from its own queue and puts them into the next stage's (or
// back into a free one). Whoever holds a piece alone touches its bytes and what it carries
// along; put() and take() hand that over. Nothing is allocated after construction.
class PieceRing {
public:
    // The pieces start in no stage: the owner puts each where it begins.
    PieceRing(std::size_t pieces, std::size_t pieceBytes, std::size_t stages);
    PieceRing(const PieceRing&) = delete;
    PieceRing& operator=(const PieceRing&) = delete;

    std::size_t pieceBytes() const noexcept { return pieceBytes_; }
    std::size_t pieces() const noexcept { return pieces_; }
    std::uint8_t* data(std::size_t piece) noexcept { return storage_.get() + piece * pieceBytes_; }

    // Waits for the stage's next piece; nothing once the stage is closed and drained, or the
    // ring is stopped.
    std::optional<std::size_t> take(std::size_t stage);
    void put(std::size_t stage, std::size_t piece);
    // No more pieces will be put into the stage.
    void close(std::size_t stage);
    // Every take() from now on returns nothing: one stage failed, the others give up.
    void stop();

private:
    struct Free {
        void operator()(std::uint8_t* p) const noexcept;
    };

    // A fixed-capacity queue of piece numbers.
    class Queue {
    public:
        explicit Queue(std::size_t capacity = 0)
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

    std::size_t pieces_;
    std::size_t pieceBytes_;
    std::unique_ptr<std::uint8_t, Free> storage_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Queue> queues_; // guarded by mutex_
    std::vector<bool> closed_;  // guarded by mutex_
    bool stopped_ = false;      // guarded by mutex_
};

} // namespace halcyon
