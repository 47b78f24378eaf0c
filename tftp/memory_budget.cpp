#include "memory_budget.h"

#include <algorithm>

namespace kelmora::tftp {

size_t MemoryBudget::Free() const {
    const size_t used = used_.load(std::memory_order_relaxed);
    return used >= limit_ ? 0 : limit_ - used;
}

bool MemoryBudget::TryTake(size_t bytes) {
    size_t used = used_.load(std::memory_order_relaxed);
    do {
        if (bytes > limit_ || used > limit_ - bytes)
            return false;
    } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
    return true;
}

void MemoryBudget::Give(size_t bytes) {
    used_.fetch_sub(bytes, std::memory_order_relaxed);
}

uint16_t BlockSizeWithin(size_t freeBytes, uint16_t wanted) {
    constexpr size_t kHeader = 4;
    const size_t fits = freeBytes / 2 > kHeader ? freeBytes / 2 - kHeader : 0;
    return static_cast<uint16_t>(std::clamp<size_t>(fits, 512, std::max<uint16_t>(wanted, 512)));
}

size_t BudgetShare::TakeBlocks(MemoryBudget* budget, size_t blockBytes, size_t wanted,
                               size_t least) {
    Release();
    if (!budget)
        return wanted;
    // Another transfer may take or give between the look and the take: try
    // the count that fits now, then fewer.
    for (size_t n = std::min(wanted, budget->Free() / std::max<size_t>(blockBytes, 1));
         n >= least && n > 0; --n) {
        if (budget->TryTake(n * blockBytes)) {
            budget_ = budget;
            bytes_ = n * blockBytes;
            return n;
        }
    }
    return 0;
}

void BudgetShare::Release() {
    if (budget_ && bytes_)
        budget_->Give(bytes_);
    budget_ = nullptr;
    bytes_ = 0;
}

}  // namespace kelmora::tftp
