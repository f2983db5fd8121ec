// Writing a 4-bit indexed PNG file into memory, as tileview and skinpatch show
// give a block's picture to share: the signature, IHDR (bit depth 4, colour
// type 3), PLTE with the 16 colours, tRNS when palette entry 0 is transparent,
// one IDAT and IEND. The IDAT's zlib stream holds stored (uncompressed)
// deflate blocks: the file's size is known before it is written, so that a
// caller's buffer of that size always holds it, and its bytes are the same on
// every platform; a picture of the game is at most 19 KiB of pixels.
// Optionally enlarged by a whole factor, each pixel a square of zoom x zoom.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "bmp16.h"

namespace romskin {

// The Adler-32 of bytes (zlib's check value) following the Adler-32 of the
// bytes before them (1 for none).
[[nodiscard]] std::uint32_t adler32(std::span<const std::uint8_t> bytes, std::uint32_t adler = 1) noexcept;

// The largest stored deflate block.
constexpr std::size_t kStoredBlockBytes = 65535;

// The enlargement a zoom asks for: 0 is taken as 1, here and by the writer,
// so that the size and the file written always agree.
[[nodiscard]] constexpr std::size_t png4_zoom(std::size_t zoom) noexcept { return zoom == 0 ? 1 : zoom; }

// The size of the file of a width x height picture enlarged zoom times (0 as
// 1), with or without its tRNS chunk.
[[nodiscard]] constexpr std::size_t png4_file_bytes(std::size_t width, std::size_t height, std::size_t zoom,
                                                    bool transparent_0) noexcept {
    zoom = png4_zoom(zoom);
    const std::size_t row = 1 + (width * zoom + 1) / 2;  // the filter byte, then two pixels a byte
    const std::size_t raw = row * height * zoom;
    const std::size_t blocks = raw == 0 ? 1 : (raw + kStoredBlockBytes - 1) / kStoredBlockBytes;
    const std::size_t idat = 2 + raw + 5 * blocks + 4;  // the zlib header, the blocks, the Adler-32
    return 8 + (12 + 13) + (12 + 48) + (transparent_0 ? 12 + 1 : 0) + (12 + idat) + 12;
}

// Writes the whole file into out, which holds png4_file_bytes(...) bytes, and
// returns that size. pixels is a 16-colour BMP's pixel array (rows bottom-up,
// two pixels a byte, the left in the high nibble), width * height / 2 bytes
// with width even; palette entry i is colour i. With transparent_0, pixels of
// colour 0 are fully transparent (tRNS), the others opaque.
std::size_t write_png4(std::span<std::uint8_t> out, std::size_t width, std::size_t height, const Palette& palette,
                       bool transparent_0, std::span<const std::uint8_t> pixels, std::size_t zoom) noexcept;

}  // namespace romskin
