#include "crc32.h"

#include <array>
#include <cstring>

#include "le_bytes.h"

#if defined(__x86_64__) || defined(__i386__)
#define ROMSKIN_CRC32_FOLDING 1
#include <cpuid.h>
#include <immintrin.h>
// The wide folding keeps 512-bit values, which the compiler may put on the
// stack: it aligns the stack for them except on Windows, where it does not.
#if defined(__x86_64__) && !defined(_WIN32)
#define ROMSKIN_CRC32_WIDE_FOLDING 1
#endif
#endif

namespace romskin {

namespace {

constexpr std::uint32_t kPolynomial = 0xEDB88320u;

// kTables[0][b] is the CRC register after shifting byte b through it alone;
// kTables[k][b] the same for byte b followed by k zero bytes. Eight bytes are
// then folded in with eight lookups that do not depend on each other.
using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Tables make_tables() noexcept {
    Tables tables{};
    for (std::uint32_t b = 0; b < 256; ++b) {
        std::uint32_t r = b;
        for (int bit = 0; bit < 8; ++bit) {
            r = (r >> 1) ^ ((r & 1u) != 0 ? kPolynomial : 0u);
        }
        tables[0][b] = r;
    }
    for (std::size_t k = 1; k < tables.size(); ++k) {
        for (std::size_t b = 0; b < 256; ++b) {
            const std::uint32_t previous = tables[k - 1][b];
            tables[k][b] = (previous >> 8) ^ tables[0][previous & 0xFFu];
        }
    }
    return tables;
}

constexpr Tables kTables = make_tables();

// Shifts size bytes through the CRC register r (not inverted) and returns it.
std::uint32_t sliced_register(const std::uint8_t* p, std::size_t size, std::uint32_t r) noexcept {
    while (size >= 8) {
        // The low four bytes meet the register; the high four are shifted in
        // behind them. load_le64 keeps byte order the same on every machine.
        const std::uint64_t word = load_le64(p) ^ r;
        r = kTables[7][word & 0xFFu] ^ kTables[6][(word >> 8) & 0xFFu] ^ kTables[5][(word >> 16) & 0xFFu] ^
            kTables[4][(word >> 24) & 0xFFu] ^ kTables[3][(word >> 32) & 0xFFu] ^ kTables[2][(word >> 40) & 0xFFu] ^
            kTables[1][(word >> 48) & 0xFFu] ^ kTables[0][word >> 56];
        p += 8;
        size -= 8;
    }
    for (; size > 0; --size, ++p) {
        r = (r >> 8) ^ kTables[0][(r ^ *p) & 0xFFu];
    }
    return r;
}

#ifdef ROMSKIN_CRC32_FOLDING

// Folding, in polynomials over GF(2). Sixteen bytes loaded little-endian into
// a 128-bit register hold a piece of the message with bit i the coefficient
// of x^(127 - i): the first bit the CRC shifts in is the highest. The CRC of
// a message M is M(x) * x^32 mod P(x), with the register's starting value
// added to M's first 32 bits, so a piece X that stands T bits before the
// piece Y may be replaced by X * x^T mod P added into Y. Split X into its low
// half L and its high half H, each a 64-bit number whose bit i is the
// coefficient of x^(63 - i); then X = L * x^64 + H, and
//   X * x^T = L * (x^(T+64) mod P) + H * (x^T mod P),
// two carry-less products of 64 by 32 bits that fit the 128 bits of Y. In
// these bit orders PCLMULQDQ's product comes out one place short (its bit i
// stands for x^(126 - i)), so the constants are taken one power lower, and a
// constant's coefficient of x^d goes to bit 63 - d.

// x^n mod P, P written highest power first (0x104C11DB7).
constexpr std::uint64_t power_of_x_mod_p(unsigned n) noexcept {
    std::uint64_t r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if ((r >> 32) != 0) {
            r ^= 0x104C11DB7u;
        }
    }
    return r;
}

// x^n mod P with its coefficient of x^d at bit 63 - d.
constexpr std::uint64_t fold_constant(unsigned n) noexcept {
    const std::uint64_t r = power_of_x_mod_p(n);
    std::uint64_t reflected = 0;
    for (unsigned d = 0; d < 32; ++d) {
        reflected |= ((r >> d) & 1u) << (63 - d);
    }
    return reflected;
}

// The pair for a fold across T bits: for the low half, then the high half.
struct FoldPair {
    std::uint64_t low;
    std::uint64_t high;
};
constexpr FoldPair fold_pair(unsigned bits) noexcept {
    return {fold_constant(bits + 64 - 1), fold_constant(bits - 1)};
}
constexpr FoldPair kFold2048 = fold_pair(2048);  // sixteen pieces ahead: the wide folding's
constexpr FoldPair kFold512 = fold_pair(512);    // four pieces ahead
constexpr FoldPair kFold128 = fold_pair(128);    // one piece ahead

// In the processor's bit order the first byte of the message is the lowest:
// x^31 mod P = x^31, the coefficient of x^31 at bit 32.
static_assert(fold_constant(31) == std::uint64_t{1} << 32);

[[gnu::target("sse2,pclmul")]] inline __m128i fold(__m128i x, __m128i constants, __m128i into) noexcept {
    const __m128i low = _mm_clmulepi64_si128(x, constants, 0x00);
    const __m128i high = _mm_clmulepi64_si128(x, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), into);
}

[[gnu::target("sse2,pclmul")]] inline __m128i load(const std::uint8_t* p) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));  // NOLINT: the intrinsic's type
}

// Four pieces that stand one after another into one, then the pieces left,
// one at a time, then the bytes after them.
[[gnu::target("sse2,pclmul")]] std::uint32_t folded_tail(__m128i x0, __m128i x1, __m128i x2, __m128i x3,
                                                         const std::uint8_t* p, std::size_t size) noexcept {
    const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kFold128.high), static_cast<long long>(kFold128.low));
    __m128i x = fold(x0, k128, x1);
    x = fold(x, k128, x2);
    x = fold(x, k128, x3);
    while (size >= 16) {
        x = fold(x, k128, load(p));
        p += 16;
        size -= 16;
    }
    // What is left of the message is its last 16 bytes, x, and the bytes that
    // follow: their CRC from a register of zero is the register's value.
    std::array<std::uint8_t, 16> last{};
    _mm_storeu_si128(reinterpret_cast<__m128i*>(last.data()), x);  // NOLINT: the intrinsic's type
    return sliced_register(p, size, sliced_register(last.data(), last.size(), 0));
}

[[gnu::target("sse2,pclmul")]] std::uint32_t folded_register(const std::uint8_t* p, std::size_t size,
                                                             std::uint32_t r) noexcept {
    // Four pieces in flight, so that the products of one do not wait for the
    // others; the register's value added to the first 32 bits.
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(r)));
    __m128i x1 = load(p + 16);
    __m128i x2 = load(p + 32);
    __m128i x3 = load(p + 48);
    p += 64;
    size -= 64;
    const __m128i k512 = _mm_set_epi64x(static_cast<long long>(kFold512.high), static_cast<long long>(kFold512.low));
    while (size >= 64) {
        x0 = fold(x0, k512, load(p));
        x1 = fold(x1, k512, load(p + 16));
        x2 = fold(x2, k512, load(p + 32));
        x3 = fold(x3, k512, load(p + 48));
        p += 64;
        size -= 64;
    }
    return folded_tail(x0, x1, x2, x3, p, size);
}

#ifdef ROMSKIN_CRC32_WIDE_FOLDING

// The same folds on four 16-byte pieces at once: each 128-bit lane of a
// 512-bit register folds as fold() does, with the same pair of constants.
[[gnu::target("avx512f,vpclmulqdq")]] inline __m512i fold_wide(__m512i x, __m512i constants, __m512i into) noexcept {
    const __m512i low = _mm512_clmulepi64_epi128(x, constants, 0x00);
    const __m512i high = _mm512_clmulepi64_epi128(x, constants, 0x11);
    return _mm512_ternarylogic_epi64(low, high, into, 0x96);  // low ^ high ^ into
}

[[gnu::target("avx512f,vpclmulqdq")]] inline __m512i load_wide(const std::uint8_t* p) noexcept {
    return _mm512_loadu_si512(p);
}

// A fold's pair of constants in each of the four lanes.
[[gnu::target("avx512f")]] inline __m512i repeated(FoldPair pair) noexcept {
    const auto low = static_cast<long long>(pair.low);
    const auto high = static_cast<long long>(pair.high);
    return _mm512_set_epi64(high, low, high, low, high, low, high, low);
}

[[gnu::target("avx512f,vpclmulqdq,pclmul")]] std::uint32_t wide_folded_end(__m512i x0, __m512i x1, __m512i x2,
                                                                           __m512i x3, const std::uint8_t* p,
                                                                           std::size_t size) noexcept;

// At least 256 bytes.
[[gnu::target("avx512f,vpclmulqdq,pclmul")]] std::uint32_t wide_folded_register(const std::uint8_t* p, std::size_t size,
                                                                                std::uint32_t r) noexcept {
    // Sixteen pieces in flight in four registers, the register's value added
    // to the first 32 bits.
    __m512i x0 = _mm512_xor_si512(load_wide(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(r))));
    __m512i x1 = load_wide(p + 64);
    __m512i x2 = load_wide(p + 128);
    __m512i x3 = load_wide(p + 192);
    p += 256;
    size -= 256;
    const __m512i k2048 = repeated(kFold2048);
    while (size >= 256) {
        x0 = fold_wide(x0, k2048, load_wide(p));
        x1 = fold_wide(x1, k2048, load_wide(p + 64));
        x2 = fold_wide(x2, k2048, load_wide(p + 128));
        x3 = fold_wide(x3, k2048, load_wide(p + 192));
        p += 256;
        size -= 256;
    }
    return wide_folded_end(x0, x1, x2, x3, p, size);
}

// The bytes of four registers of 64 that stand one after another, folded
// into one register, then the size bytes at p (fewer than 256) after them.
[[gnu::target("avx512f,vpclmulqdq,pclmul")]] std::uint32_t wide_folded_end(__m512i x0, __m512i x1, __m512i x2,
                                                                           __m512i x3, const std::uint8_t* p,
                                                                           std::size_t size) noexcept {
    // The four registers into one, 64 bytes apart, then 64 bytes at a time.
    const __m512i k512 = repeated(kFold512);
    __m512i x = fold_wide(x0, k512, x1);
    x = fold_wide(x, k512, x2);
    x = fold_wide(x, k512, x3);
    while (size >= 64) {
        x = fold_wide(x, k512, load_wide(p));
        p += 64;
        size -= 64;
    }
    // Its four pieces are the last 64 bytes folded so far, in order. (The
    // masked forms of the lane's extraction: the plain ones read a value the
    // compiler's headers leave undefined, which it warns of.)
    return folded_tail(_mm512_maskz_extracti32x4_epi32(0xF, x, 0), _mm512_maskz_extracti32x4_epi32(0xF, x, 1),
                       _mm512_maskz_extracti32x4_epi32(0xF, x, 2), _mm512_maskz_extracti32x4_epi32(0xF, x, 3), p, size);
}

// True if 256 bytes of a, loaded in a0 to a3, equal the 256 at b.
[[gnu::target("avx512f,vpclmulqdq")]] inline bool same_wide(__m512i a0, __m512i a1, __m512i a2, __m512i a3,
                                                            const std::uint8_t* b) noexcept {
    const __m512i d01 = _mm512_or_si512(_mm512_xor_si512(a0, load_wide(b)), _mm512_xor_si512(a1, load_wide(b + 64)));
    const __m512i d23 =
        _mm512_or_si512(_mm512_xor_si512(a2, load_wide(b + 128)), _mm512_xor_si512(a3, load_wide(b + 192)));
    const __m512i d = _mm512_or_si512(d01, d23);
    return _mm512_test_epi64_mask(d, d) == 0;
}

// wide_folded_register over a (at least 256 bytes), each 256 bytes compared
// with b's as they are loaded; false, with r as it was, if any differ.
[[gnu::target("avx512f,vpclmulqdq,pclmul")]] bool wide_folded_if_same(const std::uint8_t* a, const std::uint8_t* b,
                                                                      std::size_t size, std::uint32_t& r) noexcept {
    __m512i x0 = load_wide(a);
    __m512i x1 = load_wide(a + 64);
    __m512i x2 = load_wide(a + 128);
    __m512i x3 = load_wide(a + 192);
    if (!same_wide(x0, x1, x2, x3, b)) {
        return false;
    }
    x0 = _mm512_xor_si512(x0, _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(r))));
    a += 256;
    b += 256;
    size -= 256;
    const __m512i k2048 = repeated(kFold2048);
    while (size >= 256) {
        const __m512i a0 = load_wide(a);
        const __m512i a1 = load_wide(a + 64);
        const __m512i a2 = load_wide(a + 128);
        const __m512i a3 = load_wide(a + 192);
        if (!same_wide(a0, a1, a2, a3, b)) {
            return false;
        }
        x0 = fold_wide(x0, k2048, a0);
        x1 = fold_wide(x1, k2048, a1);
        x2 = fold_wide(x2, k2048, a2);
        x3 = fold_wide(x3, k2048, a3);
        a += 256;
        b += 256;
        size -= 256;
    }
    if (std::memcmp(a, b, size) != 0) {
        return false;
    }
    r = wide_folded_end(x0, x1, x2, x3, a, size);
    return true;
}

#endif

#endif

}  // namespace

std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc) noexcept {
    return ~sliced_register(bytes.data(), bytes.size(), ~crc);
}

std::uint32_t crc32_bitwise(std::span<const std::uint8_t> bytes, std::uint32_t crc) noexcept {
    std::uint32_t r = ~crc;
    for (const std::uint8_t byte : bytes) {
        r ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            r = (r >> 1) ^ ((r & 1u) != 0 ? kPolynomial : 0u);
        }
    }
    return ~r;
}

std::uint32_t crc32_folded_wide(std::span<const std::uint8_t> bytes, std::uint32_t crc) noexcept {
#ifdef ROMSKIN_CRC32_WIDE_FOLDING
    if (bytes.size() >= 256) {
        return ~wide_folded_register(bytes.data(), bytes.size(), ~crc);
    }
    return crc32_folded(bytes, crc);
#else
    return crc32(bytes, crc);
#endif
}

bool crc32_folded_wide_if_same(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                               std::uint32_t& crc) noexcept {
    if (b.size() < a.size()) {
        return false;
    }
#ifdef ROMSKIN_CRC32_WIDE_FOLDING
    if (a.size() >= 256) {
        std::uint32_t r = ~crc;
        if (!wide_folded_if_same(a.data(), b.data(), a.size(), r)) {
            return false;
        }
        crc = ~r;
        return true;
    }
#endif
    if (!a.empty() && std::memcmp(a.data(), b.data(), a.size()) != 0) {
        return false;
    }
    crc = crc32_folded_wide(a, crc);
    return true;
}

std::uint32_t crc32_folded(std::span<const std::uint8_t> bytes, std::uint32_t crc) noexcept {
#ifdef ROMSKIN_CRC32_FOLDING
    // Below four pieces the tables cost less than setting up the folds.
    if (bytes.size() >= 64) {
        return ~folded_register(bytes.data(), bytes.size(), ~crc);
    }
#endif
    return crc32(bytes, crc);
}

bool crc32_folding_available() noexcept {
#ifdef ROMSKIN_CRC32_FOLDING
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_PCLMUL) != 0 && (edx & bit_SSE2) != 0;
#else
    return false;
#endif
}

bool crc32_wide_folding_available() noexcept {
#ifdef ROMSKIN_CRC32_WIDE_FOLDING
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    // What crc32_folding_available() asks, and whether the system tells
    // which registers it saves (OSXSAVE), in one question: in a virtual
    // machine each one is a round trip to the host.
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_PCLMUL) == 0 || (edx & bit_SSE2) == 0 ||
        (ecx & bit_OSXSAVE) == 0 || __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0 || (ebx & bit_AVX512F) == 0 ||
        (ecx & bit_VPCLMULQDQ) == 0) {
        return false;
    }
    // The system saves the SSE and AVX registers' state, the mask registers'
    // and both halves of the 512-bit registers' (XCR0 bits 1, 2, 5, 6, 7).
    unsigned xcr0_low = 0;
    unsigned xcr0_high = 0;
    __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    return (xcr0_low & 0xE6u) == 0xE6u;
#else
    return false;
#endif
}

Crc32Function crc32_fastest() noexcept {
    if (crc32_wide_folding_available()) {
        return &crc32_folded_wide;
    }
    return crc32_folding_available() ? &crc32_folded : &crc32;
}

}  // namespace romskin
