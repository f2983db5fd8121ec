// CRC-32 as zip, PNG and BPS patches use it (IEEE 802.3, reflected, polynomial
// 0xEDB88320, starting from and finished with all bits inverted).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace romskin {

// The CRC-32 of the bytes that follow `crc`, the CRC-32 of the bytes before
// them (0 for none): crc32(b, crc32(a)) is the CRC-32 of a then b. Tables of
// eight bytes at a time (slicing-by-8), on every processor; the WebAssembly
// build's, and the reference of crc32_folded().
[[nodiscard]] std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0) noexcept;

// The same, one bit at a time: the reference the tests check the others
// against, and the baseline of their benchmark.
[[nodiscard]] std::uint32_t crc32_bitwise(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0) noexcept;

// The same, 64 bytes at a time folded forward with carry-less multiplication
// (PCLMULQDQ), several times faster than crc32() on long inputs. It runs only
// on an x86 processor that has the instruction: call it where
// crc32_folding_available() said so, or through crc32_fastest(). Elsewhere
// than x86 it is crc32().
[[nodiscard]] std::uint32_t crc32_folded(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0) noexcept;

// Whether this processor runs crc32_folded(): asked of the processor itself
// (cpuid) at every call, which is no system call but costs more than a short
// CRC-32. Always false off x86.
[[nodiscard]] bool crc32_folding_available() noexcept;

// The same as crc32_folded(), 256 bytes at a time: four 512-bit registers,
// each folding four 16-byte pieces at once (VPCLMULQDQ with AVX-512), about
// three times crc32_folded()'s speed on long inputs; below 256 bytes it is
// crc32_folded(). It runs only where crc32_wide_folding_available() said so,
// or through crc32_fastest(). Elsewhere than x86-64, and on Windows, where
// the compiler does not align the stack for 512-bit registers, it is crc32().
[[nodiscard]] std::uint32_t crc32_folded_wide(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0) noexcept;

// Whether a and the first a.size() bytes of b are the same; if they are, crc
// becomes crc32(a, crc), else it stays as it was. Where crc32_folded_wide()
// folds wide, each 256 bytes are compared as they are loaded to be folded, in
// one pass over both; memcmp then crc32_folded_wide() is its reference, and
// what it is elsewhere. It runs only where crc32_folded_wide() does.
[[nodiscard]] bool crc32_folded_wide_if_same(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                                             std::uint32_t& crc) noexcept;

// Whether this processor and its operating system run crc32_folded_wide():
// the instructions (cpuid) and the 512-bit registers' state saved by the
// system (xgetbv), asked at every call as for crc32_folding_available().
// Always false where crc32_folded_wide() is crc32().
[[nodiscard]] bool crc32_wide_folding_available() noexcept;

// One of the functions above; all give the same values.
using Crc32Function = std::uint32_t (*)(std::span<const std::uint8_t> bytes, std::uint32_t crc) noexcept;

// crc32_folded_wide where this processor runs it, else crc32_folded where it
// runs, else crc32. The core keeps no state: the caller asks once and keeps
// the answer with its work (the BPS applier's is in BpsWork).
[[nodiscard]] Crc32Function crc32_fastest() noexcept;

}  // namespace romskin
