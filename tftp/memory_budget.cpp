/*
 * Shares one byte limit among transfers without a lock. BudgetAskOf works out what a request wants
 * and its least, TakeUpTo reserves between the two, and a BudgetShare then holds the bytes until
 * they are released or stolen.
 */
#include "memory_budget.h"

#include <algorithm>

#include "tftp/tftp_packet.h"

namespace kelmora::tftp {

size_t MemoryBudget::Free() const {
    const size_t used = used_.load(std::memory_order_relaxed);
    return used >= limit_ ? 0 : limit_ - used;
}

size_t MemoryBudget::TakeUpTo(size_t want, size_t least) {
    size_t used = used_.load(std::memory_order_relaxed);
    size_t take;
    do {
        const size_t free = used >= limit_ ? 0 : limit_ - used;
        // With 1000 bytes free, a want of 4000 and a least of 600 takes 1000; a least of 1032
        // takes nothing. A failed exchange reloads used, so the sum is redone.
        take = std::min(want, free);
        if (take < least || take == 0)
            return 0;
    } while (!used_.compare_exchange_weak(used, used + take, std::memory_order_relaxed));
    return take;
}

void MemoryBudget::Give(size_t bytes) {
    used_.fetch_sub(bytes, std::memory_order_relaxed);
}

uint16_t BlockSizeWithin(size_t bytes, uint16_t wanted) {
    constexpr size_t kHeader = 4;
    const size_t fits = bytes / 2 > kHeader ? bytes / 2 - kHeader : 0;
    // 3000 bytes give 1496, if wanted allows it. Raising wanted to 512 keeps the clamp's bounds in
    // order.
    return static_cast<uint16_t>(std::clamp<size_t>(fits, 512, std::max<uint16_t>(wanted, 512)));
}

BudgetAsk BudgetAskOf(std::string_view datagram, uint16_t maxBlockSize, uint16_t maxWindowSize) {
    // The largest block that fits one Ethernet frame: never cut.
    constexpr size_t kFrameBlock = 1468;
    ParseResult parsed = ParseRequest(datagram);
    if (parsed.error || parsed.request.opcode != kRrq)
        return {};
    Negotiation n =
        NegotiateOptions(parsed.request, maxBlockSize, 1, uint64_t{0}, 255, maxWindowSize);
    return {ReadBufferBytes(n.blockSize, n.windowSize),
            2 * (std::min<size_t>(n.blockSize, kFrameBlock) + 4)};
}

void BudgetShare::Adopt(MemoryBudget* budget, size_t bytes) {
    // The new bytes must already have been taken from the budget; nothing is reserved here.
    Release();
    budget_ = budget;
    bytes_.store(bytes, std::memory_order_relaxed);
}

void BudgetShare::Shrink(size_t keep) {
    size_t have = bytes_.load(std::memory_order_relaxed);
    while (have > keep && !bytes_.compare_exchange_weak(have, keep)) {
    }
    // If Steal came first, have is now 0 and nothing is given back twice.
    if (budget_ && have > keep)
        budget_->Give(have - keep);
}

void BudgetShare::Release() {
    const size_t had = bytes_.exchange(0);
    if (budget_ && had)
        budget_->Give(had);
    budget_ = nullptr;
}

}  // namespace kelmora::tftp
