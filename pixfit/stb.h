// stb_image and stb_image_resize as pixfit uses them: PNG, BMP and JPEG only,
// no file functions (bytes come through callbacks), at most kMaxSide pixels a
// side, and the same scalar code on every system, so that a picture decodes to
// the same pixels everywhere. Every file that includes the stb headers does so
// through this one.
#pragma once

#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_NO_SIMD
#define STBI_MAX_DIMENSIONS 8192

#include <stb_image.h>
#include <stb_image_resize.h>
