/*
 * Settles how a picture is written out, from the --png and --zoom values to the file name's ending
 * and the bytes. read_picture_format must succeed first; picture_name and picture_out then rely on
 * its PictureFormat without checking it again.
 */
#include "picture_format.h"

#include <cstdio>

#include "console.h"

namespace romskin {

static_assert(kMaxPictureZoom == 16, "the message names the largest zoom");

bool read_picture_format(const ProgramText& program, const char* png, const char* zoom, PictureFormat& format,
                         int& status) noexcept {
    format = PictureFormat{png != nullptr, 1};
    if (zoom == nullptr) {
        return true;
    }
    std::size_t value = 0;
    const char* c = zoom;
    // Stopping once the value passes the limit prevents overflow: "999" stops at 99 with a digit
    // left and is refused. Leading zeros are accepted, so "016" gives 16.
    for (; *c >= '0' && *c <= '9' && value <= kMaxPictureZoom; ++c) {
        value = value * 10 + static_cast<std::size_t>(*c - '0');
    }
    if (c == zoom || *c != '\0' || value < 1 || value > kMaxPictureZoom) {
        status = usage_error(program, "The zoom must be a whole number from 1 to 16: '", zoom);
        return false;
    }
    // Even "--zoom 1" is refused without --png.
    if (!format.png) {
        print_error("--zoom enlarges PNG pictures only: give --png too\n");
        print_error(program.usage);
        status = kExitUsage;
        return false;
    }
    format.zoom = value;
    return true;
}

// The longest ending, "-16x.png", takes 9 bytes with its terminator and fits the 12 of ending.
PictureName picture_name(const PictureFormat& format) noexcept {
    PictureName name{};
    if (!format.png) {
        (void)std::snprintf(name.ending, sizeof name.ending, ".bmp");
    } else if (format.zoom == 1) {
        (void)std::snprintf(name.ending, sizeof name.ending, ".png");
    } else {
        (void)std::snprintf(name.ending, sizeof name.ending, "-%zux.png", format.zoom);
    }
    return name;
}

std::size_t picture_out(const PictureFormat& format, BlockKind kind, std::span<const std::uint8_t> picture,
                        std::span<std::uint8_t> out) noexcept {
    return format.png ? picture_png(kind, picture, format.zoom, out) : picture_file(kind, picture, out);
}

}  // namespace romskin
