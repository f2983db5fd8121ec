#include "bmp16_write.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "le_bytes.h"

namespace romskin {

namespace {

constexpr std::size_t kHeadBytes = 14 + 40 + 64;  // file header, info header, palette

// The file header, the info header and the palette of a file with these pixels.
void write_head(std::span<std::uint8_t, kHeadBytes> head, std::size_t width, std::size_t height,
                const Palette& palette, std::span<const std::uint8_t> pixels) noexcept {
    std::fill(head.begin(), head.end(), std::uint8_t{0});
    const auto pixel_bytes = static_cast<std::uint32_t>(pixels.size());
    constexpr std::uint32_t kPixelsPerMetre = 2835;  // 72 dots per inch
    head[0] = 'B';
    head[1] = 'M';
    store_le(head, 2, static_cast<std::uint32_t>(kHeadBytes) + pixel_bytes, 4);
    store_le(head, 10, static_cast<std::uint32_t>(kHeadBytes), 4);
    store_le(head, 14, 40, 4);
    store_le(head, 18, static_cast<std::uint32_t>(width), 4);
    store_le(head, 22, static_cast<std::uint32_t>(height), 4);
    store_le(head, 26, 1, 2);  // planes
    store_le(head, 28, 4, 2);  // bits per pixel
    store_le(head, 34, pixel_bytes, 4);
    store_le(head, 38, kPixelsPerMetre, 4);
    store_le(head, 42, kPixelsPerMetre, 4);
    store_le(head, 46, 16, 4);  // colours used
    for (std::size_t i = 0; i < palette.size(); ++i) {
        head[54 + 4 * i] = palette[i].blue;
        head[54 + 4 * i + 1] = palette[i].green;
        head[54 + 4 * i + 2] = palette[i].red;
    }
}

}  // namespace

std::size_t write_bmp16(std::span<std::uint8_t> out, std::size_t width, std::size_t height,
                        const Palette& palette, std::span<const std::uint8_t> pixels) noexcept {
    write_head(out.first<kHeadBytes>(), width, height, palette, pixels);
    std::copy(pixels.begin(), pixels.end(), out.begin() + kHeadBytes);
    return kHeadBytes + pixels.size();
}

bool write_bmp16(std::FILE* file, std::size_t width, std::size_t height, const Palette& palette,
                 std::span<const std::uint8_t> pixels) noexcept {
    std::array<std::uint8_t, kHeadBytes> head;  // NOLINT(cppcoreguidelines-pro-type-member-init): all set
    write_head(head, width, height, palette, pixels);
    return std::fwrite(head.data(), 1, head.size(), file) == head.size() &&
           std::fwrite(pixels.data(), 1, pixels.size(), file) == pixels.size();
}

}  // namespace romskin
