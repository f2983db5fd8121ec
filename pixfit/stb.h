// stb_image and stb_image_resize as pixfit uses them: PNG, BMP, JPEG and GIF
// only, no file functions (the bytes are handed over in memory), at most
// kMaxSide pixels a side, every allocation counted against the memory budget
// (budget.h), and the same scalar code on every system, so that a picture
// decodes to the same pixels everywhere. Every file that includes the stb
// headers does so through this one.
#pragma once

#include "budget.h"

#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_NO_SIMD
#define STBI_MAX_DIMENSIONS 8192

#define STBI_MALLOC(size) ::romskin::pixfit::budget_alloc(size)
#define STBI_REALLOC(block, size) ::romskin::pixfit::budget_realloc(block, size)
#define STBI_FREE(block) ::romskin::pixfit::budget_free(block)
#define STBIR_MALLOC(size, context) ((void)(context), ::romskin::pixfit::budget_alloc(size))
#define STBIR_FREE(block, context) ((void)(context), ::romskin::pixfit::budget_free(block))

#include <stb_image.h>
#include <stb_image_resize.h>
