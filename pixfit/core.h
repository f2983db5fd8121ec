// What pixfit takes from the shared core, in one place: the picture sizes of
// the two blocks, the 16-entry palette, 15-bit colours, and writing a
// 16-colour BMP file into memory.
#pragma once

#include "blocks.h"
#include "bmp16.h"
#include "bmp16_write.h"
