// The one translation unit that holds the stb code itself. It is compiled with
// its warnings relaxed: it is not this project's code.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include "stb.h"
