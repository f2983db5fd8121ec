// One libFuzzer target: the build names the check it runs (ROMSKIN_FUZZ_CHECK).
#include "checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    romskin::fuzz::ROMSKIN_FUZZ_CHECK(data, size);
    return 0;
}
