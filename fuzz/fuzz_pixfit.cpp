/*
 * Hands each libFuzzer input whole, kind-picking first byte included, to check_pixfit.
 */
#include "checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    romskin::fuzz::check_pixfit(data, size);
    return 0;
}
