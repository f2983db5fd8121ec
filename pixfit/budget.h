// The memory pixfit's decoding may use, and the allocator that holds it to
// that. Every allocation of a conversion, the picture file's bytes, stb_image's
// and stb_image_resize's, goes through budget_alloc, which refuses one that
// would take the memory in use past kMemoryBudget. The limits on a picture's
// file size and pixel count are set so that an accepted picture fits: this
// allocator is what keeps a file that gets past them (a PNG whose data
// unpacks to far more than its pixels) inside the budget all the same.
#pragma once

#include <cstddef>

namespace romskin::pixfit {

// The most memory one conversion uses at any moment.
constexpr std::size_t kMemoryBudget = std::size_t{512} << 20;

// What the allocations of a conversion came to.
struct MemoryUse {
    std::size_t peak = 0;         // the most in use at once
    bool over_budget = false;     // an allocation was refused: it would have passed kMemoryBudget
    bool system_refused = false;  // the system had no memory for one within the budget
};

// Starts counting afresh for a conversion (nothing may be in use).
void budget_start() noexcept;
[[nodiscard]] MemoryUse budget_use() noexcept;

[[nodiscard]] void* budget_alloc(std::size_t size) noexcept;
[[nodiscard]] void* budget_realloc(void* block, std::size_t size) noexcept;
void budget_free(void* block) noexcept;

}  // namespace romskin::pixfit
