// What pixfit takes from the shared core, in one place: the picture sizes of
// the two blocks, the 16-entry palette, 15-bit colours, writing a 16-colour
// BMP file into memory, and the byte sources its input comes through.
#pragma once

#include "blocks.h"
#include "bmp16.h"
#include "bmp16_write.h"
#include "byte_source.h"
