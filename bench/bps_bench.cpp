// CRC-32 of a 32 MiB ROM image, sliced against bit by bit, and a whole apply
// of a skin patch to it, read and written through files as skinpatch does.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bps.h"
#include "bps_files.h"
#include "crc32.h"
#include "file.h"

namespace {

using namespace romskin;

constexpr std::size_t kImageBytes = std::size_t{32} << 20;

const std::vector<std::uint8_t>& image() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> b(kImageBytes);
        std::uint32_t x = 1;
        for (auto& byte : b) {
            x = x * 1664525u + 1013904223u;
            byte = static_cast<std::uint8_t>(x >> 24);
        }
        return b;
    }();
    return bytes;
}

void BM_Crc32Sliced(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(crc32(image()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kImageBytes));
}
BENCHMARK(BM_Crc32Sliced)->Unit(benchmark::kMillisecond);

void BM_Crc32Bitwise(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(crc32_bitwise(image()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kImageBytes));
}
BENCHMARK(BM_Crc32Bitwise)->Unit(benchmark::kMillisecond);

bool append(void* user, const std::uint8_t* data, std::size_t size) noexcept {
    auto& out = *static_cast<std::vector<std::uint8_t>*>(user);
    out.insert(out.end(), data, data + size);
    return true;
}

// A 32 MiB image on disk (in the page cache after the first run), a patch
// adding a raw background, applied into a new file that is synced and removed.
void BM_ApplyFiles(benchmark::State& state) {
    const std::string folder = "/tmp";
    const std::string rom_path = folder + "/romskin-bench-" + std::to_string(getpid()) + ".gba";
    const std::string out_path = rom_path + ".out";
    std::FILE* f = std::fopen(rom_path.c_str(), "wb");
    (void)std::fwrite(image().data(), 1, kImageBytes, f);
    (void)std::fclose(f);
    std::vector<std::uint8_t> added(19212);
    for (std::size_t i = 0; i < added.size(); ++i) {
        added[i] = static_cast<std::uint8_t>(i * 7);
    }
    std::vector<std::uint8_t> patch;
    BpsWriter writer({&append, &patch});
    const std::uint32_t source_crc = crc32(image());
    (void)writer.header(kImageBytes, kImageBytes + added.size(), {});
    (void)writer.source_read(kImageBytes);
    (void)writer.add(added);
    (void)writer.finish(source_crc, crc32(added, source_crc));
    static BpsWork work;
    for (auto _ : state) {
        std::uint64_t size = 0;
        const Descriptor rom = open_regular_for_reading(rom_path.c_str(), size);
        bool existed = false;
        Descriptor out = create_new_descriptor(out_path.c_str(), existed);
        SpanInput patch_input(patch);
        const FileInput rom_input(rom, size);
        const FileTarget target(out);
        BpsApplied applied;
        if (apply_bps(patch_input.input(), rom_input.input(), target.target(), work, applied) != BpsError::None ||
            !sync_file(out) || !out.close()) {
            state.SkipWithError("apply failed");
        }
        (void)remove_file(out_path.c_str());
    }
    (void)remove_file(rom_path.c_str());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kImageBytes));
}
BENCHMARK(BM_ApplyFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
