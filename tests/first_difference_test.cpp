// Where two runs of bytes first differ: the word-wise search against the
// byte-by-byte reference.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "first_difference.h"

namespace romskin {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Checks first_difference against a table of known answers and against first_difference_plain on
// random data. The result is the index of the first unequal byte, or the shorter length when the
// shared part is equal. A table row gives two sizes and the place of one changed byte, from which
// the test builds both buffers.
struct DifferenceCase {
    std::size_t size_a;
    std::size_t size_b;
    std::size_t differs_at;  // a byte changed in b there; none when past both
    std::size_t expected;
};

TEST(FirstDifference, FindsTheFirstDifferingByteAndAgreesWithThePlainSearch) {
    constexpr std::size_t kNone = ~std::size_t{0};
    // The sizes sit on and around 8 and 4096, with the change often in the last byte. In the row
    // 9000, 10000, 9000 the change lies just past the end of a, so the answer remains the shorter
    // length.
    const std::vector<DifferenceCase> cases = {
        {0, 0, kNone, 0},           {0, 5, kNone, 0},          {5, 0, kNone, 0},
        {1, 1, 0, 0},               {1, 1, kNone, 1},          {7, 7, 6, 6},
        {8, 8, 7, 7},               {9, 9, 8, 8},              {4095, 4095, 4094, 4094},
        {4096, 4096, 4095, 4095},   {4096, 4096, kNone, 4096}, {4097, 4097, 4096, 4096},
        {8192, 8192, 4100, 4100},   {10000, 10000, 3, 3},      {10000, 9000, kNone, 9000},
        {9000, 10000, kNone, 9000}, {9000, 10000, 8999, 8999}, {9000, 10000, 9000, 9000},
        {262144, 262144, 262143, 262143},
    };
    for (const DifferenceCase& c : cases) {
        Bytes a(c.size_a);
        for (std::size_t i = 0; i < a.size(); ++i) {
            // Both buffers use the same formula, so they agree over their shared length until a
            // byte is changed. Neighbouring bytes differ: 7, 38, 69.
            a[i] = static_cast<std::uint8_t>(i * 31 + 7);
        }
        Bytes b(c.size_b);
        for (std::size_t i = 0; i < b.size(); ++i) {
            b[i] = static_cast<std::uint8_t>(i * 31 + 7);
        }
        if (c.differs_at != kNone && c.differs_at < b.size()) {
            b[c.differs_at] ^= 0x01;  // one bit, the lowest
        }
        EXPECT_EQ(first_difference(a, b), c.expected) << c.size_a << " " << c.size_b << " " << c.differs_at;
        EXPECT_EQ(first_difference_plain(a, b), c.expected) << c.size_a << " " << c.size_b << " " << c.differs_at;
        // Swapping the arguments must not change the answer.
        EXPECT_EQ(first_difference(b, a), c.expected);
    }
}

TEST(FirstDifference, AgreesWithThePlainSearchOnRandomPairs) {
    // The fixed seed gives the same pairs on every run, so the index printed on failure can be
    // reproduced.
    std::mt19937 random(11);
    Bytes a(20000);
    for (auto& byte : a) {
        byte = static_cast<std::uint8_t>(random());
    }
    for (int i = 0; i < 3000; ++i) {
        const std::size_t offset = random() % 16;  // unaligned starts
        const std::size_t size = random() % (a.size() - offset);
        Bytes b(a.begin() + static_cast<std::ptrdiff_t>(offset), a.begin() + static_cast<std::ptrdiff_t>(offset + size));
        // Up to three changes, anywhere, of one bit to all eight.
        for (std::uint32_t changes = random() % 4; changes > 0 && !b.empty(); --changes) {
            // The mask is 1 to 255, never 0, so each step does change its byte, though two steps
            // on one byte can cancel out.
            b[random() % b.size()] ^= static_cast<std::uint8_t>(1 + random() % 255);
        }
        // Starts at the same offset as the slice copied into b, but its length is drawn
        // separately, so either side may be the longer one or empty.
        const std::span<const std::uint8_t> left(a.data() + offset, random() % (a.size() - offset));
        ASSERT_EQ(first_difference(left, b), first_difference_plain(left, b)) << i;
    }
}

}  // namespace
}  // namespace romskin
