/*
 * Feeds libFuzzer's bytes to check_rom_scan unfiltered, so empty input reaches it too.
 */
#include "checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    romskin::fuzz::check_rom_scan(data, size);
    return 0;
}
