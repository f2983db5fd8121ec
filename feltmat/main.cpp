// feltmat <bmpfile> <romfile>: appends a 240x160 background picture to a ROM image.
#include "args.h"
#include "background.h"
#include "tool.h"

namespace {

using namespace romskin;

constexpr ToolText kText{
    "Usage: feltmat <bmpfile> <romfile>\n",
    "Error: Bitmap must be 240x160 pixels\n",
    "Background successfully added!\n",
    true,
};

Outcome add_background(int argc, const char* const* argv, RunSignals& signals, BackgroundBitmap& bmp) noexcept {
    // 1-4: arguments, the bitmap file, the ROM image (checked, then opened for appending).
    ToolFiles files;
    if (const Outcome opened = open_tool_files(argc, argv, files); opened != Outcome::Ok) {
        return opened;
    }
    // 5: read and check the bitmap.
    if (const Outcome read = read_tool_bitmap(files, bmp); read != Outcome::Ok) {
        return read;
    }
    // 6-9: index map, tile order, index bytes, compression (or the raw bytes).
    IndexBuffer indices;  // NOLINT(cppcoreguidelines-pro-type-member-init): make_background fills it
    const std::size_t length = make_background(bmp, indices);
    // 10: append the block and close the ROM image.
    return add_rom_block<kBackgroundBytes>(files, kBackgroundTag,
                                           std::span<const std::uint8_t>(indices).first(length), signals);
}

}  // namespace

int main(int argc, char** argv) {
    const Utf8Args args(argc, argv);
    RunSignals signals;  // let through once the message is out
    BackgroundBitmap bmp;
    report(kText, add_background(args.count(), args.values(), signals, bmp), bmp.stated);
    return 0;
}
