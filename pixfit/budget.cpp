// The counting allocator: each block carries its size in front of it, so that
// a free or a realloc knows how much it gives back.
#include "budget.h"

#include <cstdlib>
#include <cstring>

namespace romskin::pixfit {

namespace {

// The size in front of each block, padded to keep the block aligned for any type.
constexpr std::size_t kHeader = alignof(std::max_align_t) > sizeof(std::size_t) ? alignof(std::max_align_t)
                                                                                : sizeof(std::size_t);

// One conversion at a time per thread: the counts of the one under way.
struct Counts {
    std::size_t in_use = 0;
    MemoryUse use;
};
thread_local Counts counts;

std::size_t size_of_block(const void* block) noexcept {
    std::size_t size = 0;
    std::memcpy(&size, static_cast<const unsigned char*>(block) - kHeader, sizeof size);
    return size;
}

// True when `more` bytes fit beside those in use.
bool fits(std::size_t more) noexcept {
    if (more > kMemoryBudget || counts.in_use > kMemoryBudget - more) {
        counts.use.over_budget = true;
        return false;
    }
    return true;
}

void* finish(void* raw, std::size_t size) noexcept {
    if (raw == nullptr) {
        counts.use.system_refused = true;
        return nullptr;
    }
    std::memcpy(raw, &size, sizeof size);
    counts.in_use += size + kHeader;
    if (counts.in_use > counts.use.peak) {
        counts.use.peak = counts.in_use;
    }
    return static_cast<unsigned char*>(raw) + kHeader;
}

}  // namespace

void budget_start() noexcept { counts = Counts{}; }

MemoryUse budget_use() noexcept { return counts.use; }

void* budget_alloc(std::size_t size) noexcept {
    if (!fits(size + kHeader)) {
        return nullptr;
    }
    return finish(std::malloc(size + kHeader), size);  // NOLINT(cppcoreguidelines-no-malloc)
}

void* budget_realloc(void* block, std::size_t size) noexcept {
    if (block == nullptr) {
        return budget_alloc(size);
    }
    const std::size_t old = size_of_block(block);
    // While it moves, the old block and the new one may both be there.
    if (size > old && !fits(size + kHeader)) {
        return nullptr;
    }
    void* raw = std::realloc(static_cast<unsigned char*>(block) - kHeader, size + kHeader);  // NOLINT
    if (raw == nullptr) {
        counts.use.system_refused = true;
        return nullptr;  // the old block stays as it was
    }
    counts.in_use -= old + kHeader;
    return finish(raw, size);
}

void budget_free(void* block) noexcept {
    if (block == nullptr) {
        return;
    }
    counts.in_use -= size_of_block(block) + kHeader;
    std::free(static_cast<unsigned char*>(block) - kHeader);  // NOLINT(cppcoreguidelines-no-malloc)
}

}  // namespace romskin::pixfit
