// The properties the fuzz targets check on arbitrary input. Each aborts when a
// property does not hold. They are shared by the fuzzers and by a test that
// replays the committed corpus and every input a fuzzer has found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

namespace romskin::fuzz {

// Ends the run, naming the property, when it does not hold: the fuzzer then
// keeps the input, and the replay test fails.
inline void require(bool holds, const char* what) {
    if (!holds) {
        (void)std::fprintf(stderr, "property failed: %s\n", what);
        std::abort();
    }
}

// read_bmp16 on arbitrary bytes, for both picture sizes.
void check_read_bmp16(const std::uint8_t* data, std::size_t size);

// rle_decode on an arbitrary stream: a broken stream leaves the buffer untouched.
void check_rle_decode(const std::uint8_t* data, std::size_t size);

// rle_encode writes a stream that is_encoder_stream accepts, and rle_decode
// gives back the data followed by zeros.
void check_rle_round_trip(const std::uint8_t* data, std::size_t size);

// The card-back conversion on an arbitrary bitmap.
void check_cardback(const std::uint8_t* data, std::size_t size);

// The background conversion on an arbitrary bitmap; its stream is the encoder's.
void check_background(const std::uint8_t* data, std::size_t size);

// The ROM image scanner on arbitrary bytes: blocks in file order, whole ones
// inside the file and not overlapping, their streams such as the encoder writes.
void check_rom_scan(const std::uint8_t* data, std::size_t size);

// The scanner gives exactly the blocks of the plain scan (tests/support/naive_scan.h),
// pictures and whether each is ours included, both from bytes in memory and
// through a source that hands out one byte a read: on arbitrary bytes, and on
// the same bytes placed twice across where the scanner's window is refilled.
void check_scan_oracle(const std::uint8_t* data, std::size_t size);

// The stream index on arbitrary bytes agrees with reading the runs one by one.
void check_stream_index(const std::uint8_t* data, std::size_t size);

// pixfit's decode-and-fit on arbitrary bytes: the first byte picks the kind
// and the options, the rest is the picture file. A BMP file written is one
// that the tool of its kind takes.
void check_pixfit(const std::uint8_t* data, std::size_t size);

// pixfit's streamed PNG decoder on arbitrary bytes: the first byte picks how
// much smaller the picture is made, the rest is the PNG file. Where stb_image
// decodes the file too, the reduced picture is the plain area average of its
// pixels (png_stream.h).
void check_png_stream(const std::uint8_t* data, std::size_t size);

// pixfit's palette files on arbitrary bytes: colours read are 1 to 15, all
// different on the 15-bit grid, and the GIMP palette written of them reads
// back as the same colours; a refused file gives none.
void check_read_palette(const std::uint8_t* data, std::size_t size);

// pixfit's reduced-scale JPEG decoder on arbitrary bytes: the first byte's
// low two bits pick the scale (1, 2, 4 or 8), the rest is the file. It ends
// in one of its outcomes; pixels written are the frame's size at the scale,
// opaque, and the same when decoded again.
void check_jpeg_reduced(const std::uint8_t* data, std::size_t size);

// A BPS patch applied to a small source, as it is and with its CRC-32s made
// right: a named error or the whole target with its CRC-32, and the action
// reader's actions inside the source, the patch and the target.
void check_bps_apply(const std::uint8_t* data, std::size_t size);

// Every target by name, in the order of fuzz/CMakeLists.txt.
struct Target {
    const char* name;
    void (*check)(const std::uint8_t* data, std::size_t size);
};
[[nodiscard]] std::span<const Target> targets();

}  // namespace romskin::fuzz
