// The memory all transfers' block buffers may hold together. A read request
// is given its share when it is admitted (its buffers are allocated only at
// ACK 0) and gives it back when it ends; a share that does not fit whole is
// cut to what is left, down to the two blocks a lock-step read needs.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kelmora::tftp {

class MemoryBudget {
  public:
    explicit MemoryBudget(size_t limitBytes) : limit_(limitBytes) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    size_t limit() const { return limit_; }
    size_t Free() const;
    // Takes as much of want as is free, if that is at least least; returns
    // what it took (0: nothing).
    size_t TakeUpTo(size_t want, size_t least);
    void Give(size_t bytes);

  private:
    const size_t limit_;
    std::atomic<size_t> used_{0};
};

// Pure: the largest block size (at least 512, at most wanted) of which two
// blocks fit in bytes; 512 when not even that fits.
uint16_t BlockSizeWithin(size_t bytes, uint16_t wanted);

// Pure: the bytes a read's block buffers take, its window and the block
// read ahead after it.
inline size_t ReadBufferBytes(uint16_t blockSize, uint16_t windowSize) {
    return (size_t{windowSize} + 1) * (size_t{blockSize} + 4);
}

// What a read request asks of the budget: its window and the block after
// it at the block size and window it would be granted, and the least it can
// run with (two blocks; a block larger than an Ethernet frame may be cut
// down to one that fits a frame). Both 0 for anything but a read.
struct BudgetAsk {
    size_t want = 0;
    size_t least = 0;
};
BudgetAsk BudgetAskOf(std::string_view datagram, uint16_t maxBlockSize, uint16_t maxWindowSize);

// A share of a budget, given back when it goes. Another thread may take it
// over (Steal) while its owner still holds it: the bytes then pass to a new
// request without ever being free for a third.
class BudgetShare {
  public:
    BudgetShare() = default;
    BudgetShare(const BudgetShare&) = delete;
    BudgetShare& operator=(const BudgetShare&) = delete;
    ~BudgetShare() { Release(); }

    void Adopt(MemoryBudget* budget, size_t bytes);
    size_t bytes() const { return bytes_.load(std::memory_order_relaxed); }
    // Gives back what is above keep.
    void Shrink(size_t keep);
    // Takes the bytes away without giving them back.
    size_t Steal() { return bytes_.exchange(0); }
    void Release();

  private:
    MemoryBudget* budget_ = nullptr;
    std::atomic<size_t> bytes_{0};
};

}  // namespace kelmora::tftp
