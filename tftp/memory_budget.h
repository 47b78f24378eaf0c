// The memory all transfers' block buffers may hold together. A read takes
// its share when its first block is due and gives it back when it ends; a
// share that does not fit whole is cut to what is left, down to the two
// blocks a lock-step read needs.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kelmora::tftp {

class MemoryBudget {
  public:
    explicit MemoryBudget(size_t limitBytes) : limit_(limitBytes) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    size_t limit() const { return limit_; }
    size_t Free() const;
    // Takes bytes if they fit; false leaves the budget as it was.
    bool TryTake(size_t bytes);
    void Give(size_t bytes);

  private:
    const size_t limit_;
    std::atomic<size_t> used_{0};
};

// Pure: the largest block size (at least 512, at most wanted) of which two
// blocks fit in freeBytes; 512 when not even that fits.
uint16_t BlockSizeWithin(size_t freeBytes, uint16_t wanted);

// A share of a budget, given back when it goes.
class BudgetShare {
  public:
    BudgetShare() = default;
    BudgetShare(const BudgetShare&) = delete;
    BudgetShare& operator=(const BudgetShare&) = delete;
    ~BudgetShare() { Release(); }

    // The most blocks of blockBytes each, from wanted down to least, that fit
    // in the budget (null: no budget, wanted); 0 when not even least fit.
    size_t TakeBlocks(MemoryBudget* budget, size_t blockBytes, size_t wanted, size_t least);
    void Release();

  private:
    MemoryBudget* budget_ = nullptr;
    size_t bytes_ = 0;
};

}  // namespace kelmora::tftp
