// The scanner over a ROM image longer than its window, read from memory at
// once and handed out one byte per read: both find the same blocks.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "byte_source.h"
#include "checks.h"
#include "one_byte_source.h"
#include "scan.h"

namespace romskin::fuzz {

namespace {

// The input repeated until the image passes the window twice, so that its
// blocks and near misses fall across refills at many offsets.
constexpr std::size_t kImageBytes = 2 * StreamIndex::kMaxBytes + 1;

}  // namespace

void check_rom_scan_sources(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return;
    }
    static std::array<std::uint8_t, kImageBytes + StreamIndex::kMaxBytes> image;
    const std::size_t piece = std::min(size, StreamIndex::kMaxBytes);
    std::size_t length = 0;
    while (length < kImageBytes) {
        std::copy_n(data, piece, image.begin() + static_cast<std::ptrdiff_t>(length));
        length += piece;
    }
    const std::span<const std::uint8_t> rom(image.data(), length);

    // Both scanners are too large for the stack.
    static ScanWork span_work;
    static ScanWork one_work;
    static std::optional<RomScanner> in_memory;
    static std::optional<RomScanner> byte_by_byte;
    SpanSource span(rom);
    test::OneByteSource one(rom);
    in_memory.emplace(span.source(), span_work);
    byte_by_byte.emplace(one.source(), one_work);
    FoundBlock a;
    FoundBlock b;
    while (true) {
        const bool more = in_memory->next(a);
        require(byte_by_byte->next(b) == more, "as many blocks");
        if (!more) {
            break;
        }
        require(a.kind == b.kind && a.offset == b.offset && a.length == b.length && a.compressed == b.compressed &&
                    a.damaged == b.damaged,
                "the same block");
        require(std::equal(a.picture.begin(), a.picture.end(), b.picture.begin(), b.picture.end()), "the same picture");
    }
    require(!in_memory->failed() && !byte_by_byte->failed(), "no read error");
    in_memory.reset();
    byte_by_byte.reset();
}

}  // namespace romskin::fuzz
