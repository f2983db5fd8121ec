// Runs the core on the sample pictures and writes what it made, so that the
// WebAssembly build (in Node, with a 64 KiB stack) can be compared byte for
// byte with the Linux build:
//
//   romskin_core_check <samples folder> <output folder>
//
// It writes cardback.block and background.block (the blocks the two tools
// append for the sample pictures), cardback.bmp and background.bmp (the
// pictures tileview writes for those blocks, the background's stream expanded
// again), cardback.png and background-3x.png (the PNG pictures tileview
// --png writes for them, the background enlarged three times), crc.bin (the
// CRC-32 of lengths around every boundary of its fastest way here, folded on
// Linux, sliced in WebAssembly), codec.bin (the encoder's result and stream
// for inputs that compress and one that does not), scan.txt (the blocks found in the sample ROM image
// with both blocks behind it) and messages.txt (every message of both tools).
// Whatever the core is given or makes lives in static storage; only this
// program touches files. The exit status is 1 if a step fails.
#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "blocks.h"
#include "byte_source.h"
#include "crc32.h"
#include "le_bytes.h"
#include "outcome.h"
#include "pictures.h"
#include "rle.h"
#include "scan.h"

namespace {

using namespace romskin;

using Bytes = std::span<const std::uint8_t>;

std::array<std::uint8_t, 1 << 20> g_input;
std::array<std::uint8_t, kMaxBlockBytes> g_cardback;
std::array<std::uint8_t, kMaxBlockBytes> g_background;
std::array<std::uint8_t, kRleOutputBytes> g_expanded;
std::array<std::uint8_t, kMaxPictureFileBytes> g_card_picture;
std::array<std::uint8_t, kMaxPictureFileBytes> g_background_picture;
std::array<std::uint8_t, picture_png_bytes(BlockKind::Cardback, 1)> g_card_png;
std::array<std::uint8_t, picture_png_bytes(BlockKind::Background, 3)> g_background_png;
std::array<std::uint8_t, 100000> g_crc_input;
std::array<std::uint8_t, 4 * 64> g_crcs;
std::array<std::uint8_t, (1 << 20) + 2 * kMaxBlockBytes> g_rom;
std::array<std::uint8_t, 4 * (4 + kRleRawLength)> g_codec;

// Reads a whole file into buffer; its length, or 0 if it cannot be read.
std::size_t load(const std::string& path, std::span<std::uint8_t> buffer) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return 0;
    }
    const std::size_t length = std::fread(buffer.data(), 1, buffer.size(), file);
    std::fclose(file);
    return length;
}

bool save(const std::string& path, Bytes bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

bool save_text(const std::string& path, const std::string& text) {
    return save(path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// The block the tool of this kind makes from a bitmap file, or nothing.
Bytes block_of(BlockKind kind, const std::string& path, std::span<std::uint8_t> block) {
    SpanSource bitmap(Bytes(g_input).first(load(path, g_input)));
    std::size_t size = 0;
    BmpSize stated{};
    if (make_block(kind, bitmap.source(), block, size, stated) != Outcome::Ok) {
        return {};
    }
    return block.first(size);
}

// The picture tileview writes for a block, or nothing.
Bytes picture_of(BlockKind kind, Bytes block, std::span<std::uint8_t> file) {
    const std::uint32_t length = load_le32(block.data() + 8);
    Bytes picture = block.subspan(kRomBlockHeader, length);
    if (kind == BlockKind::Background && length < kBackgroundBytes) {
        if (rle_decode(picture, g_expanded) != RleDecoded::Expanded) {
            return {};
        }
        picture = std::span(g_expanded).first(kBackgroundBytes);
    }
    return file.first(picture_file(kind, picture, file));
}

// The PNG picture tileview --png writes for a block whose picture the BMP
// file was made from: the picture read back out of that BMP file's block.
Bytes png_of(BlockKind kind, Bytes block, std::size_t zoom, std::span<std::uint8_t> file) {
    const std::uint32_t length = load_le32(block.data() + 8);
    Bytes picture = block.subspan(kRomBlockHeader, length);
    if (kind == BlockKind::Background && length < kBackgroundBytes) {
        picture = std::span(g_expanded).first(kBackgroundBytes);  // expanded by picture_of
    }
    return file.first(picture_png(kind, picture, zoom, file));
}

// The CRC-32s of pieces of a fixed pattern, each from the CRC-32 before it, as
// 4 little-endian bytes each.
Bytes crc_results() {
    std::uint32_t x = 7;
    for (auto& byte : g_crc_input) {
        x = x * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(x >> 24);
    }
    const Crc32Function fastest = crc32_fastest();
    std::uint32_t crc = 0;
    std::size_t at = 0;
    std::size_t from = 0;
    constexpr std::array<std::size_t, 14> kLengths{0, 1, 15, 16, 17, 63, 64, 65, 127, 128, 129, 1000, 4096, 65539};
    for (const std::size_t length : kLengths) {
        crc = fastest(std::span(g_crc_input).subspan(from % 64, length), crc);
        store_le(g_crcs, at, crc, 4);
        at += 4;
        ++from;
    }
    return std::span(g_crcs).first(at);
}

// For each input (19200 equal bytes, 19200 with no two equal neighbours, the
// sample background's index bytes, 300 equal bytes): the encoder's result as 4
// little-endian bytes, then its stream if it kept one.
Bytes codec_results(Bytes background_indices) {
    static std::array<std::uint8_t, kRleRawLength> equal;
    static std::array<std::uint8_t, kRleRawLength> alternating;
    static std::array<std::uint8_t, kRleRawLength> stream;
    equal.fill(0x11);
    for (std::size_t i = 0; i < alternating.size(); ++i) {
        alternating[i] = static_cast<std::uint8_t>(i % 2 == 0 ? 0x21 : 0x43);
    }
    std::size_t at = 0;
    for (const Bytes input : {Bytes(equal), Bytes(alternating), background_indices, Bytes(equal).first(300)}) {
        const std::uint32_t result = rle_encode(input, stream);
        store_le(g_codec, at, result, 4);
        at += 4;
        if (result < kRleRawLength) {
            std::copy_n(stream.begin(), result, g_codec.begin() + static_cast<std::ptrdiff_t>(at));
            at += result;
        }
    }
    return std::span(g_codec).first(at);
}

std::string scan_listing(Bytes rom) {
    static SpanSource source(rom);
    static ScanWork work;  // too large for the stack
    RomScanner scanner(source.source(), work);
    std::string listing;
    FoundBlock block;
    while (scanner.next(block)) {
        std::array<char, 80> line{};
        const std::string_view state = state_word(block_state(block));
        const int length =
            std::snprintf(line.data(), line.size(), "%08" PRIx64 " %.8s %" PRIu32 " %.*s %02x\n", block.offset,
                          block_info(block.kind).tag.chars.data(), block.length, static_cast<int>(state.size()),
                          state.data(), block.damaged ? 0 : block.picture[100]);
        listing.append(line.data(), static_cast<std::size_t>(length));
    }
    return listing + (scanner.failed() ? "failed\n" : "end\n");
}

std::string all_messages() {
    std::string text;
    for (const BlockKind kind : {BlockKind::Cardback, BlockKind::Background}) {
        for (int outcome = 0; outcome <= static_cast<int>(Outcome::RomWriteFailed); ++outcome) {
            std::array<char, kMaxMessageBytes> message{};
            const std::size_t length = format_message(kind, static_cast<Outcome>(outcome), {-240, 2147483647}, message);
            text.append(message.data(), length);
        }
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: romskin_core_check <samples folder> <output folder>\n", stderr);
        return 2;
    }
    const std::string samples = std::string(argv[1]) + "/";
    const std::string out = std::string(argv[2]) + "/";

    // Both conversions, each into its whole block.
    const Bytes cardback = block_of(BlockKind::Cardback, samples + "cardback.bmp", g_cardback);
    const Bytes background = block_of(BlockKind::Background, samples + "background.bmp", g_background);
    // The codec, both ways: the background's stream expanded into its picture,
    // and the encoder on inputs of every kind.
    const Bytes card_picture = picture_of(BlockKind::Cardback, cardback, g_card_picture);
    const Bytes background_picture = picture_of(BlockKind::Background, background, g_background_picture);
    const Bytes card_png = png_of(BlockKind::Cardback, cardback, 1, g_card_png);
    const Bytes background_png = png_of(BlockKind::Background, background, 3, g_background_png);
    const Bytes crcs = crc_results();
    const Bytes codec = codec_results(std::span(g_expanded).first(kBackgroundBytes));
    // The scanner on the sample ROM image with both blocks behind it.
    const std::size_t rom_length = load(samples + "sample-rom.gba", std::span(g_rom).first(1 << 20));
    std::copy(cardback.begin(), cardback.end(), g_rom.begin() + static_cast<std::ptrdiff_t>(rom_length));
    std::copy(background.begin(), background.end(),
              g_rom.begin() + static_cast<std::ptrdiff_t>(rom_length + cardback.size()));
    const std::string listing = scan_listing(std::span(g_rom).first(rom_length + cardback.size() + background.size()));

    const bool made = !cardback.empty() && !background.empty() && !card_picture.empty() &&
                      !background_picture.empty() && rom_length > 0;
    const bool saved = save(out + "cardback.block", cardback) && save(out + "background.block", background) &&
                       save(out + "cardback.bmp", card_picture) && save(out + "background.bmp", background_picture) &&
                       save(out + "cardback.png", card_png) && save(out + "background-3x.png", background_png) &&
                       save(out + "crc.bin", crcs) && save(out + "codec.bin", codec) && save_text(out + "scan.txt", listing) &&
                       save_text(out + "messages.txt", all_messages());
    if (!made || !saved) {
        std::fputs("romskin_core_check: a step failed\n", stderr);
        return 1;
    }
    return 0;
}
