// deckskin <bmpfile> <romfile>: appends a 24x32 card-back picture to a ROM image.
#include "args.h"
#include "cardback.h"
#include "tool.h"

namespace {

using namespace romskin;

constexpr ToolText kText{
    "Usage: deckskin <bmpfile> <romfile>\n",
    "Error: Bitmap must be 24x32 pixels\n",
    "Cardback successfully added!\n",
    false,
};

Outcome add_cardback(int argc, const char* const* argv, RunSignals& signals, CardBitmap& bmp) noexcept {
    // 1-4: arguments, the bitmap file, the ROM image (checked, then opened for appending).
    ToolFiles files;
    if (const Outcome opened = open_tool_files(argc, argv, files); opened != Outcome::Ok) {
        return opened;
    }
    // 5: read and check the bitmap.
    if (const Outcome read = read_tool_bitmap(files, bmp); read != Outcome::Ok) {
        return read;
    }
    // 6-8: colours, tile order and colour slots.
    CardbackPayload payload{};
    if (!make_cardback(bmp, payload)) {
        return Outcome::TooManyColors;
    }
    // 9: append the block and close the ROM image.
    return add_rom_block<kCardbackPayloadBytes>(files, kCardbackTag, payload, signals);
}

}  // namespace

int main(int argc, char** argv) {
    const Utf8Args args(argc, argv);
    RunSignals signals;  // let through once the message is out
    CardBitmap bmp;
    report(kText, add_cardback(args.count(), args.values(), signals, bmp), bmp.stated);
    return 0;
}
