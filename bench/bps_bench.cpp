// skinpatch's costs on a 32 MiB ROM image, each beside the limit it is
// measured against in the same run: CRC-32 (folded wide and narrow, sliced, bit by bit, and
// zlib's where the benchmark is built with it), a whole apply of a skin patch
// against a plain copy of the same bytes, and a whole make (the program run as
// a user runs it) against reading both of its inputs.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "blocks.h"
#include "bps.h"
#include "bps_files.h"
#include "crc32.h"
#include "file.h"
#include "first_difference.h"
#include "romblock.h"

#ifdef ROMSKIN_BENCH_ZLIB
#include <zlib.h>
#endif

extern char** environ;  // NOLINT: POSIX's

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

// The bytes a skin patch adds: one background block, its indices raw.
const std::vector<std::uint8_t>& added() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> indices(kBackgroundBytes);
        for (std::size_t i = 0; i < indices.size(); ++i) {
            indices[i] = static_cast<std::uint8_t>(0x11 * (1 + i % 15));
        }
        std::vector<std::uint8_t> block(rom_block_size(indices.size()));
        (void)frame_rom_block(kBackgroundTag, indices, block);
        return block;
    }();
    return bytes;
}

void count_bytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kImageBytes));
}

void BM_Crc32Sliced(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(crc32(image()));
    }
    count_bytes(state);
}
BENCHMARK(BM_Crc32Sliced)->Unit(benchmark::kMillisecond);

void BM_Crc32Folded(benchmark::State& state) {
    if (!crc32_folding_available()) {
        state.SkipWithError("this processor has no carry-less multiplication");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(crc32_folded(image()));
    }
    count_bytes(state);
}
BENCHMARK(BM_Crc32Folded)->Unit(benchmark::kMillisecond);

void BM_Crc32FoldedWide(benchmark::State& state) {
    if (!crc32_wide_folding_available()) {
        state.SkipWithError("this processor has no carry-less multiplication of 512-bit registers");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(crc32_folded_wide(image()));
    }
    count_bytes(state);
}
BENCHMARK(BM_Crc32FoldedWide)->Unit(benchmark::kMillisecond);

void BM_Crc32Bitwise(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(crc32_bitwise(image()));
    }
    count_bytes(state);
}
BENCHMARK(BM_Crc32Bitwise)->Unit(benchmark::kMillisecond);

// make's compare of the two images with the original's CRC-32, in memory:
// in 256 KiB pieces, each compared and added to the CRC-32 in steps of 32 KiB
// (the way where the CRC-32 is not folded wide), or in one pass.
const std::vector<std::uint8_t>& image_copy() {
    static const std::vector<std::uint8_t> bytes = image();
    return bytes;
}

void BM_CompareThenCrc32(benchmark::State& state) {
    const Crc32Function crc32_of = crc32_fastest();
    for (auto _ : state) {
        std::uint32_t crc = 0;
        std::size_t same = 0;
        for (std::size_t at = 0; at < kImageBytes; at += kBpsChunkBytes) {
            for (std::size_t from = at; from < at + kBpsChunkBytes; from += std::size_t{32} << 10) {
                const auto step = std::span(image()).subspan(from, std::size_t{32} << 10);
                same += first_difference(step, std::span(image_copy()).subspan(from, step.size()));
                crc = crc32_of(step, crc);
            }
        }
        benchmark::DoNotOptimize(crc);
        benchmark::DoNotOptimize(same);
    }
    count_bytes(state);
}
BENCHMARK(BM_CompareThenCrc32)->Unit(benchmark::kMillisecond);

void BM_CompareFoldedWide(benchmark::State& state) {
    if (!crc32_wide_folding_available()) {
        state.SkipWithError("this processor has no carry-less multiplication of 512-bit registers");
        return;
    }
    for (auto _ : state) {
        std::uint32_t crc = 0;
        bool same = true;
        for (std::size_t at = 0; at < kImageBytes; at += kBpsChunkBytes) {
            same = crc32_folded_wide_if_same(std::span(image()).subspan(at, kBpsChunkBytes),
                                             std::span(image_copy()).subspan(at, kBpsChunkBytes), crc) &&
                   same;
        }
        benchmark::DoNotOptimize(crc);
        benchmark::DoNotOptimize(same);
    }
    count_bytes(state);
}
BENCHMARK(BM_CompareFoldedWide)->Unit(benchmark::kMillisecond);

#ifdef ROMSKIN_BENCH_ZLIB
// zlib's crc32 as the measure of what is fast: a reference only, the tools do not link zlib.
void BM_Crc32Zlib(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(::crc32(0, image().data(), static_cast<uInt>(kImageBytes)));
    }
    count_bytes(state);
}
BENCHMARK(BM_Crc32Zlib)->Unit(benchmark::kMillisecond);
#endif

bool append(void* user, const std::uint8_t* data, std::size_t size) noexcept {
    auto& out = *static_cast<std::vector<std::uint8_t>*>(user);
    out.insert(out.end(), data, data + size);
    return true;
}

bool write_file(const std::string& path, const std::vector<std::uint8_t>& first,
                const std::vector<std::uint8_t>& second = {}) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    bool written = std::fwrite(first.data(), 1, first.size(), f) == first.size();
    written = (second.empty() || std::fwrite(second.data(), 1, second.size(), f) == second.size()) && written;
    return std::fclose(f) == 0 && written;
}

std::string bench_path(const char* suffix) {
    return "/tmp/romskin-bench-" + std::to_string(getpid()) + suffix;
}

// The buffers of the apply and the copy, as skinpatch holds them: in static storage.
BpsWork work;  // NOLINT: the benchmark's work area

// A 32 MiB image on disk (in the page cache after the first run), a patch
// adding a raw background, applied into a new file that is synced and removed.
void BM_ApplyFiles(benchmark::State& state) {
    const std::string rom_path = bench_path(".gba");
    const std::string out_path = rom_path + ".out";
    if (!write_file(rom_path, image())) {
        state.SkipWithError("the image could not be written");
        return;
    }
    std::vector<std::uint8_t> patch;
    BpsWriter writer({&append, &patch});
    const std::uint32_t source_crc = crc32(image());
    (void)writer.header(kImageBytes, kImageBytes + added().size(), {});
    (void)writer.source_read(kImageBytes);
    (void)writer.add(added());
    (void)writer.finish(source_crc, crc32(added(), source_crc));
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
    count_bytes(state);
}
BENCHMARK(BM_ApplyFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// Apply's limit: the same image copied, as the applier moves its bytes (read
// by offset in the applier's pieces, written behind each other) into a new
// file that is synced and removed, with nothing checked.
void BM_CopyFiles(benchmark::State& state) {
    const std::string rom_path = bench_path(".gba");
    const std::string out_path = rom_path + ".out";
    if (!write_file(rom_path, image())) {
        state.SkipWithError("the image could not be written");
        return;
    }
    for (auto _ : state) {
        std::uint64_t size = 0;
        const Descriptor rom = open_regular_for_reading(rom_path.c_str(), size);
        bool existed = false;
        Descriptor out = create_new_descriptor(out_path.c_str(), existed);
        const FileTarget target(out);
        bool copied = rom.is_open() && out.is_open();
        for (std::uint64_t at = 0; copied && at < size;) {
            const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(kBpsChunkBytes, size - at));
            copied = read_at(rom, at, work.out.data(), piece) &&
                     target.target().write(target.target().user, at, work.out.data(), piece);
            at += piece;
        }
        if (!copied || !sync_file(out) || !out.close()) {
            state.SkipWithError("copy failed");
        }
        (void)remove_file(out_path.c_str());
    }
    (void)remove_file(rom_path.c_str());
    count_bytes(state);
}
BENCHMARK(BM_CopyFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs a program and waits for it; true if it exited 0.
bool run_program(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));  // NOLINT: posix_spawn's signature
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", 1, 0);  // O_WRONLY
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The skinpatch program measured: the one built with the benchmark, or the
// one SKINPATCH names (an older build, to compare).
std::string skinpatch() {
    const char* other = std::getenv("SKINPATCH");
    return other != nullptr && *other != 0 ? other : SKINPATCH_PATH;
}

// `skinpatch apply` as a user runs it, the skin patch of BM_ApplyFiles on the
// 32 MiB image; the result is removed after each run.
void BM_ApplyProgram(benchmark::State& state) {
    const std::string rom = bench_path(".gba");
    const std::string customised = bench_path("-custom.gba");
    const std::string patch = bench_path(".bps");
    const std::string out = bench_path("-out.gba");
    if (!write_file(rom, image()) || !write_file(customised, image(), added()) ||
        !run_program({skinpatch(), "make", rom, customised, patch})) {
        state.SkipWithError("the files could not be made");
        return;
    }
    for (auto _ : state) {
        if (!run_program({skinpatch(), "apply", patch, rom, out})) {
            state.SkipWithError("apply failed");
        }
        (void)remove_file(out.c_str());
    }
    for (const std::string& path : {rom, customised, patch}) {
        (void)remove_file(path.c_str());
    }
    count_bytes(state);
}
BENCHMARK(BM_ApplyProgram)->Unit(benchmark::kMillisecond)->UseRealTime();

// `skinpatch make` as a user runs it, on the 32 MiB image and that image with
// a raw background added; the patch is removed after each run.
void BM_MakeProgram(benchmark::State& state) {
    const std::string original = bench_path(".gba");
    const std::string customised = bench_path("-custom.gba");
    const std::string patch = bench_path(".bps");
    if (!write_file(original, image()) || !write_file(customised, image(), added())) {
        state.SkipWithError("the images could not be written");
        return;
    }
    for (auto _ : state) {
        if (!run_program({skinpatch(), "make", original, customised, patch})) {
            state.SkipWithError("make failed");
        }
        (void)remove_file(patch.c_str());
    }
    (void)remove_file(original.c_str());
    (void)remove_file(customised.c_str());
    count_bytes(state);
}
BENCHMARK(BM_MakeProgram)->Unit(benchmark::kMillisecond)->UseRealTime();

// Make's limit: both of its inputs read by offset in make's pieces, and nothing else.
void BM_ReadBoth(benchmark::State& state) {
    const std::string original = bench_path(".gba");
    const std::string customised = bench_path("-custom.gba");
    if (!write_file(original, image()) || !write_file(customised, image(), added())) {
        state.SkipWithError("the images could not be written");
        return;
    }
    for (auto _ : state) {
        for (const std::string& path : {original, customised}) {
            std::uint64_t size = 0;
            const Descriptor fd = open_regular_for_reading(path.c_str(), size);
            bool read = fd.is_open();
            for (std::uint64_t at = 0; read && at < size;) {
                const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(kBpsChunkBytes, size - at));
                read = read_at(fd, at, work.in.data(), piece);
                at += piece;
            }
            if (!read) {
                state.SkipWithError("reading failed");
            }
        }
        benchmark::DoNotOptimize(work.in.data());
    }
    (void)remove_file(original.c_str());
    (void)remove_file(customised.c_str());
    count_bytes(state);
}
BENCHMARK(BM_ReadBoth)->Unit(benchmark::kMillisecond)->UseRealTime();

// Make's limit as a program: one that only reads both inputs, cat into /dev/null.
void BM_CatBoth(benchmark::State& state) {
    const std::string original = bench_path(".gba");
    const std::string customised = bench_path("-custom.gba");
    if (!write_file(original, image()) || !write_file(customised, image(), added())) {
        state.SkipWithError("the images could not be written");
        return;
    }
    for (auto _ : state) {
        if (!run_program({"/bin/cat", original, customised})) {
            state.SkipWithError("cat failed");
        }
    }
    (void)remove_file(original.c_str());
    (void)remove_file(customised.c_str());
    count_bytes(state);
}
BENCHMARK(BM_CatBoth)->Unit(benchmark::kMillisecond)->UseRealTime();

// What starting the program costs, which the run of make includes.
void BM_StartProgram(benchmark::State& state) {
    for (auto _ : state) {
        if (!run_program({skinpatch(), "--version"})) {
            state.SkipWithError("skinpatch --version failed");
        }
    }
}
BENCHMARK(BM_StartProgram)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
