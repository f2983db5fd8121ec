/*
 * Builds a complete bitmap file in one caller-owned buffer: the 118 bytes of headers and palette
 * are filled in, then the pixel bytes follow unless they already stand there.
 */
#include "bmp16_write.h"

#include <algorithm>

#include "le_bytes.h"

namespace romskin {

std::size_t write_bmp16(std::span<std::uint8_t> out, std::size_t width, std::size_t height, const Palette& palette,
                        std::span<const std::uint8_t> pixels) noexcept {
    const std::span<std::uint8_t> head = out.first(kBmp16HeadBytes);
    const auto pixel_bytes = static_cast<std::uint32_t>(pixels.size());
    constexpr std::uint32_t kPixelsPerMetre = 2835;  // 72 dots per inch
    // Clearing first supplies the fields not stored below, among them compression 0 (plain pixels)
    // and the fourth byte of each palette entry.
    std::fill(head.begin(), head.end(), std::uint8_t{0});
    head[0] = 'B';
    head[1] = 'M';
    store_le(head, 2, static_cast<std::uint32_t>(kBmp16HeadBytes) + pixel_bytes, 4);
    store_le(head, 10, static_cast<std::uint32_t>(kBmp16HeadBytes), 4);
    store_le(head, 14, 40, 4);
    store_le(head, 18, static_cast<std::uint32_t>(width), 4);
    store_le(head, 22, static_cast<std::uint32_t>(height), 4);
    store_le(head, 26, 1, 2);  // planes
    store_le(head, 28, 4, 2);  // bits per pixel
    store_le(head, 34, pixel_bytes, 4);
    store_le(head, 38, kPixelsPerMetre, 4);
    store_le(head, 42, kPixelsPerMetre, 4);
    store_le(head, 46, 16, 4);  // colours used
    // Entry 15 starts at 54 + 60 = 114, so its zero byte at 117 is the last before the pixels.
    for (std::size_t i = 0; i < palette.size(); ++i) {
        head[54 + 4 * i] = palette[i].blue;
        head[54 + 4 * i + 1] = palette[i].green;
        head[54 + 4 * i + 2] = palette[i].red;
    }
    const std::span<std::uint8_t> pixel_array = out.subspan(kBmp16HeadBytes, pixels.size());
    // std::copy does not allow a destination that begins inside its source range, so pixels
    // already in place are skipped.
    if (pixels.data() != pixel_array.data()) {
        std::copy(pixels.begin(), pixels.end(), pixel_array.begin());
    }
    return kBmp16HeadBytes + pixels.size();
}

}  // namespace romskin
