// How tileview and skinpatch show write a block's picture: as the 16-colour
// BMP file deckskin and feltmat take (the default: adding it again gives the
// same block), or with --png as a 4-bit indexed PNG file to share, enlarged
// by --zoom N.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "blocks.h"
#include "command_line.h"
#include "pictures.h"

namespace romskin {

inline constexpr OptionRule kPngOption{"--png", false};
inline constexpr OptionRule kZoomOption{"--zoom", true};

struct PictureFormat {
    bool png = false;
    std::size_t zoom = 1;  // PNG only
};

// The format from the options' values as read_command_line gives them (null
// when not given). Usage errors are reported here, with the program's usage:
// a zoom that is not a whole number from 1 to kMaxPictureZoom, or a zoom
// without --png. False then; status is the exit status.
[[nodiscard]] bool read_picture_format(const ProgramText& program, const char* png, const char* zoom,
                                       PictureFormat& format, int& status) noexcept;

// What follows the block's offset in a picture's file name: ".bmp", ".png",
// or for an enlarged PNG "-4x.png", so that it stands beside the others.
struct PictureName {
    char ending[12];
};
[[nodiscard]] PictureName picture_name(const PictureFormat& format) noexcept;

// The largest file of either format.
constexpr std::size_t kMaxPictureOutBytes = kMaxPicturePngBytes;

// The picture file of a block (a card back's 416 payload bytes, or a
// background's 19200 index bytes) in the format, written into out, which
// holds kMaxPictureOutBytes; returns its size.
std::size_t picture_out(const PictureFormat& format, BlockKind kind, std::span<const std::uint8_t> picture,
                        std::span<std::uint8_t> out) noexcept;

}  // namespace romskin
