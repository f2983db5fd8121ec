/*
 * Gives each libFuzzer input to check_stream_index; returning 0 lets libFuzzer keep it in the
 * corpus.
 */
#include "checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    romskin::fuzz::check_stream_index(data, size);
    return 0;
}
