/*
 * Runs check_read_bmp16 on each libFuzzer input; a failed property aborts instead of returning.
 */
#include "checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    romskin::fuzz::check_read_bmp16(data, size);
    return 0;
}
