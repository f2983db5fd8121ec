// CRC-32 against its bitwise reference, BPS numbers, the action reader's
// checks, the applier, and the writer through the applier, all in memory.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <vector>

#include "bps.h"
#include "crc32.h"
#include "support/bps_builder.h"
#include "support/files.h"

namespace romskin::test {
namespace {

// Fills a buffer with the low byte of each draw from a Mersenne Twister. The standard fixes that
// generator's output, so a seed gives the same bytes on every run and a failing length or offset
// can be reproduced.
Bytes noise(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

TEST(Crc32, KnownValues) {
    const std::string digits = "123456789";
    const Bytes bytes(digits.begin(), digits.end());
    EXPECT_EQ(crc32(bytes), 0xCBF43926u);
    EXPECT_EQ(crc32_bitwise(bytes), 0xCBF43926u);
    // An empty input leaves the seed as it is, and the seed defaults to 0.
    EXPECT_EQ(crc32({}), 0u);
    // Zero bytes still move the CRC-32, since its register starts as all ones; a version that
    // started from zero would give 0 here.
    EXPECT_EQ(crc32(Bytes(32, 0)), 0x190A55ADu);
}

// Two independent references are used for each length: the library's bitwise version and the test
// support's own. The second part then checks that a CRC-32 can be continued from an earlier one.
TEST(Crc32, SlicedAgreesWithBitwiseAtEveryLengthAndSplit) {
    const Bytes bytes = noise(1000, 1);
    for (std::size_t length = 0; length <= 70; ++length) {
        const std::span<const std::uint8_t> part(bytes.data() + 3, length);  // unaligned too
        ASSERT_EQ(crc32(part), crc32_bitwise(part)) << length;
        ASSERT_EQ(crc32(part), reference_crc32(Bytes(part.begin(), part.end()))) << length;
    }
    const std::uint32_t whole = crc32_bitwise(bytes);
    EXPECT_EQ(crc32(bytes), whole);
    // The first part's CRC-32 is the seed for the second, so any cut must give the whole's value.
    // Steps of 37 run from 0, where the first part is empty, to 999, where one byte is left.
    for (std::size_t split = 0; split <= bytes.size(); split += 37) {
        const std::span<const std::uint8_t> all(bytes);
        EXPECT_EQ(crc32(all.subspan(split), crc32(all.first(split))), whole) << split;
    }
}

// Lengths around every boundary of the folding (16-byte pieces, four pieces
// at a time, the tables' eight bytes, the wide folding's 64-byte registers,
// four at a time), and long ones.
constexpr std::size_t kFoldLengths[] = {0,   1,   3,   4,   7,   8,   15,   16,   17,   31,   32,   47,
                                        48,  63,  64,  65,  79,  80,  127,  128,  129,  191,  192,  255,
                                        256, 257, 271, 272, 319, 320, 383,  384,  447,  448,  511,  512,
                                        513, 767, 768, 769, 1000, 1023, 1024, 1025, 4095, 4096, 4097,
                                        65536 + 13, (std::size_t{1} << 20) + 5};
// A seed is the CRC-32 of the bytes that came before. The values cover a fresh start, a single low
// or high bit, all bits set and an ordinary finished CRC-32.
constexpr std::uint32_t kSeeds[] = {0, 1, 0x80000000u, 0xFFFFFFFFu, 0xCBF43926u};

// The folded versions this processor runs, each held to the references.
struct Folding {
    const char* name;
    Crc32Function function;
};
// Asks the processor before listing each version, because calling one whose instructions are
// absent would crash the test program. An empty list makes the callers skip; otherwise the narrow
// version comes before the wide one.
std::vector<Folding> foldings_here() {
    std::vector<Folding> foldings;
    if (crc32_folding_available()) {
        foldings.push_back({"folded", &crc32_folded});
    }
    if (crc32_wide_folding_available()) {
        foldings.push_back({"wide", &crc32_folded_wide});
    }
    return foldings;
}

TEST(Crc32, FoldedAgreesWithTheReferencesOnATableOfLengthsAlignmentsAndSeeds) {
    const std::vector<Folding> foldings = foldings_here();
    if (foldings.empty()) {
        GTEST_SKIP() << "this processor has no carry-less multiplication";
    }
    // The 64 spare bytes leave room for the offsets: the longest length is 2^20 + 5 and the
    // largest offset 15, so the furthest read ends at 2^20 + 20.
    const Bytes bytes = noise((std::size_t{1} << 20) + 64, 2);
    for (const Folding& folding : foldings) {
        for (const std::size_t length : kFoldLengths) {
            // Sixteen consecutive offsets put the start at every position relative to a 16-byte
            // boundary, wherever the vector's storage happens to begin.
            for (std::size_t offset = 0; offset < 16; ++offset) {
                for (const std::uint32_t seed : kSeeds) {
                    const std::span<const std::uint8_t> part(bytes.data() + offset, length);
                    // The bitwise reference on the short ones; on the long ones
                    // the sliced one, which the test above holds to it.
                    const std::uint32_t expected = length <= 4097 || (offset == 0 && seed == 0)
                                                       ? crc32_bitwise(part, seed)
                                                       : crc32(part, seed);
                    ASSERT_EQ(folding.function(part, seed), expected)
                        << folding.name << " " << length << " at " << offset << " from " << seed;
                }
            }
        }
    }
}

TEST(Crc32, FoldedAgreesWithTheReferencesOnRandomPiecesAndChains) {
    const std::vector<Folding> foldings = foldings_here();
    if (foldings.empty()) {
        GTEST_SKIP() << "this processor has no carry-less multiplication";
    }
    for (const Folding& folding : foldings) {
        // The generator is made anew inside the loop, so each folding gets the same sequence of
        // offsets, lengths and seeds.
        std::mt19937 random(3);
        const Bytes bytes = noise(70000, 4);
        for (int i = 0; i < 2000; ++i) {
            const std::size_t offset = random() % 64;
            // The modulus keeps the piece inside the buffer: at offset 63 the length is at most
            // 69936, which ends at byte 69999 of 70000.
            const std::size_t length = random() % (bytes.size() - offset);
            const auto seed = static_cast<std::uint32_t>(random());
            const std::span<const std::uint8_t> part(bytes.data() + offset, length);
            ASSERT_EQ(folding.function(part, seed), crc32(part, seed))
                << folding.name << " " << length << " at " << offset << " from " << seed;
        }
        // A whole CRC-32 made of folded pieces of every size.
        const std::uint32_t whole = crc32_bitwise(bytes);
        std::uint32_t chained = 0;
        // The pieces follow one another without gaps, each seeded with the result so far. A draw
        // of 0 gives an empty piece, which must leave the CRC-32 unchanged and only costs another
        // turn; the minimum cuts the last piece to what is left.
        for (std::size_t at = 0, piece = 0; at < bytes.size(); at += piece) {
            piece = std::min<std::size_t>(random() % 1500, bytes.size() - at);
            chained = folding.function(std::span(bytes).subspan(at, piece), chained);
        }
        EXPECT_EQ(chained, whole) << folding.name;
        // Constant bytes complement the noise: with all zeros only the starting register
        // contributes to the result, and with 0xFF every input bit is set.
        EXPECT_EQ(folding.function(Bytes(4096, 0), 0), crc32_bitwise(Bytes(4096, 0))) << folding.name;
        EXPECT_EQ(folding.function(Bytes(4096, 0xFF), 0), crc32_bitwise(Bytes(4096, 0xFF))) << folding.name;
    }
}

// The compare folded with the CRC-32 against its reference, memcmp and the
// bitwise CRC-32: the same bytes give the CRC-32, one byte changed anywhere
// (at every edge of its 64- and 256-byte registers) gives false and leaves
// the CRC-32 as it was, whatever the lengths, alignments and seeds.
TEST(Crc32, FoldedWhileTheSameAgreesWithCompareThenCrc) {
    if (!crc32_wide_folding_available()) {
        GTEST_SKIP() << "this processor has no carry-less multiplication of 512-bit registers";
    }
    const Bytes bytes = noise((std::size_t{1} << 20) + 64, 8);
    // The spare room takes the shifted copies: other offset 3 and the longest length end at 2^20 +
    // 8. The differing offsets also give the two inputs different alignments, so neither can be
    // assumed to share the other's.
    Bytes copy(bytes.size() + 64);
    for (const std::size_t length : kFoldLengths) {
        for (const std::size_t offset : {std::size_t{0}, std::size_t{5}, std::size_t{16}}) {
            for (const std::size_t other_offset : {std::size_t{0}, std::size_t{3}}) {
                const std::span<const std::uint8_t> a(bytes.data() + offset, length);
                // Only this range of the copy is rewritten for each combination; whatever earlier
                // rounds left around it is outside the compared span.
                std::copy(a.begin(), a.end(), copy.begin() + static_cast<std::ptrdiff_t>(other_offset));
                const std::span<std::uint8_t> b(copy.data() + other_offset, length);
                for (const std::uint32_t seed : {0u, 0xCBF43926u}) {
                    SCOPED_TRACE(std::to_string(length) + " at " + std::to_string(offset) + "/" +
                                 std::to_string(other_offset) + " from " + std::to_string(seed));
                    // The last argument works both ways: it brings the seed in and, when the bytes
                    // agree, takes the CRC-32 out. It therefore has to be set again for each seed.
                    std::uint32_t crc = seed;
                    ASSERT_TRUE(crc32_folded_wide_if_same(a, b, crc));
                    ASSERT_EQ(crc, length <= 4097 ? crc32_bitwise(a, seed) : crc32(a, seed));
                }
                // For length 0 the last entry wraps round to the largest size_t, and the check
                // against the length below drops it together with the other two. Length 1 gives
                // byte 0 three times, which does no harm as each change is undone.
                std::vector<std::size_t> changed = {0, length / 2, length - 1};
                // Adds the last byte of each 64-byte block and the first of the next: 63 and 64,
                // 127 and 128, up to 1087 and 1088. That passes the 256-byte edges several times
                // without trying every block of the longest inputs.
                for (std::size_t edge = 63; edge + 2 < length && edge < 1100; edge += 64) {
                    changed.insert(changed.end(), {edge, edge + 1});
                }
                for (const std::size_t at : changed) {
                    if (at >= length) {
                        continue;
                    }
                    SCOPED_TRACE(std::to_string(length) + " changed at " + std::to_string(at));
                    // Flips a single bit, the smallest difference there can be. The same XOR after
                    // the checks restores the byte, so the next position is again the only one
                    // that differs.
                    b[at] ^= 0x80;
                    // An arbitrary value that no computation here produces on purpose, so a
                    // partial CRC-32 written out before the difference was found would show.
                    std::uint32_t crc = 0x1234u;
                    ASSERT_FALSE(crc32_folded_wide_if_same(a, b, crc));
                    ASSERT_EQ(crc, 0x1234u);
                    b[at] ^= 0x80;
                }
            }
        }
    }
    // b shorter than a is not the same; b longer is compared over a's length.
    std::uint32_t crc = 7;
    EXPECT_FALSE(crc32_folded_wide_if_same(std::span(bytes).first(300), std::span(bytes).first(299), crc));
    EXPECT_EQ(crc, 7u);
    // The variable still holds 7 from the refused call, and that is the seed the expected value
    // below uses.
    EXPECT_TRUE(crc32_folded_wide_if_same(std::span(bytes).first(300), bytes, crc));
    EXPECT_EQ(crc, crc32_bitwise(std::span(bytes).first(300), 7));
}

// Compares function pointers, not results: every version gives the same CRC-32, so only the
// address shows which one was chosen. The conditions run from widest to narrowest, with the table
// version as the fallback that needs no special instructions.
TEST(Crc32, TheFastestIsTheWidestFoldingThisProcessorRuns) {
    const Crc32Function expected = crc32_wide_folding_available() ? &crc32_folded_wide
                                   : crc32_folding_available()    ? &crc32_folded
                                                                  : &crc32;
    EXPECT_EQ(crc32_fastest(), expected);
    // The wide folding needs the narrow one's instruction too.
    EXPECT_TRUE(!crc32_wide_folding_available() || crc32_folding_available());
}

// An empty encoding means that no bytes are laid down for the value and only the round trip is
// checked.
struct NumberCase {
    std::uint64_t value;
    Bytes encoded;
};

// Each byte carries seven bits, lowest first, and the high bit marks the last byte. After every
// byte that is not the last, one is subtracted from what remains, so no value has two spellings.
// For 16512 the low bits give 0x00 and leave 129, less one 128; that gives 0x00 and leaves 1, less
// one 0, which ends as 0x80.
TEST(BpsNumber, EncodesAsTheFormatWritesAndReadsBack) {
    const std::vector<NumberCase> cases = {
        {0, {0x80}},
        {1, {0x81}},
        {127, {0xFF}},
        {128, {0x00, 0x80}},
        {129, {0x01, 0x80}},
        {16511, {0x7F, 0xFF}},
        {16512, {0x00, 0x00, 0x80}},
        {0xFFFFFFFFFFFFFFFFull, {}},
        {0x8000000000000000ull, {}},
    };
    for (const NumberCase& c : cases) {
        std::array<std::uint8_t, kBpsMaxNumberBytes> out{};
        const std::size_t size = bps_encode_number(c.value, out);
        if (!c.encoded.empty()) {
            EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size)), c.encoded) << c.value;
        }
        // The position is moved past the number by the decoder, so after reading it must equal the
        // encoded size.
        std::size_t at = 0;
        std::uint64_t back = 0;
        ASSERT_TRUE(bps_decode_number(std::span(out).first(size), at, back)) << c.value;
        EXPECT_EQ(back, c.value);
        EXPECT_EQ(at, size);
        // Cut short, it is refused.
        at = 0;
        // Only the last byte has its high bit set, so without it the input runs out before the
        // number ends. For a one-byte number this is an empty input.
        EXPECT_FALSE(bps_decode_number(std::span(out).first(size - 1), at, back)) << c.value;
    }
}

TEST(BpsNumber, RefusesNumbersBeyond64Bits) {
    std::array<std::uint8_t, kBpsMaxNumberBytes> out{};
    const std::size_t size = bps_encode_number(0xFFFFFFFFFFFFFFFFull, out);
    ASSERT_EQ(size, 10u);
    std::uint64_t value = 0;
    // The largest value's tenth byte is 0x80, so 0x81 already adds 2^63 and leaves the 64-bit
    // range. The counter runs through 0xFF and ends the loop by wrapping to 0; a test for at most
    // 0xFF would never stop.
    for (std::uint8_t last = 0x81; last != 0; last = static_cast<std::uint8_t>(last + 1)) {
        Bytes bigger(out.begin(), out.begin() + 9);
        bigger.push_back(last);  // the tenth byte larger than the largest
        std::size_t at = 0;
        EXPECT_FALSE(bps_decode_number(bigger, at, value)) << int(last);
    }
    // None of the eleven bytes has the high bit, so the number never ends and is longer than the
    // ten bytes the largest value takes.
    const Bytes endless(11, 0x7F);
    std::size_t at = 0;
    EXPECT_FALSE(bps_decode_number(endless, at, value));
}

// Applies a patch in memory.
struct Applied {
    BpsError error = BpsError::None;
    Bytes target;
    BpsApplied report;
};

// Accepts a write only exactly at the end of what is there. A gap, a repeated piece or one out of
// order returns false, so each test using this also holds the applier to writing the target front
// to back.
bool write_vector(void* user, std::uint64_t offset, const std::uint8_t* data, std::size_t size) noexcept {
    auto& out = *static_cast<Bytes*>(user);
    if (offset != out.size()) {
        return false;
    }
    out.insert(out.end(), data, data + size);
    return true;
}

// Hands back bytes already written, for target copies that reach further back than the applier's
// buffer. A range that goes beyond the written end is refused, not filled in.
bool read_vector(void* user, std::uint64_t offset, std::uint8_t* data, std::size_t size) noexcept {
    const auto& out = *static_cast<const Bytes*>(user);
    if (offset + size > out.size()) {
        return false;
    }
    std::copy_n(out.begin() + static_cast<std::ptrdiff_t>(offset), size, data);
    return true;
}

// The work area is static, which keeps it off the stack and means every call reuses what the
// previous one left in it, failed runs included. The callbacks write through a pointer to the
// local result's vector, which is used only until the applier returns.
Applied apply_in_memory(const Bytes& patch, const Bytes& source) {
    static BpsWork work;
    Applied applied;
    SpanInput patch_input(patch);
    SpanInput source_input(source);
    const BpsTarget target{&write_vector, &read_vector, &applied.target};
    applied.error = apply_bps(patch_input.input(), source_input.input(), target, work, applied.report);
    return applied;
}

// Uses a work area of its own, so changing its CRC function cannot affect the runs made through
// apply_in_memory.
TEST(BpsApply, TheWorkAreaChecksWithTheFastestCrcAndEveryOneChecksAlike) {
    static BpsWork work;
    EXPECT_EQ(work.crc32_of, crc32_fastest());
    // A source longer than the applier's pieces, a patch that keeps it and
    // adds to it, and the same source with one byte changed.
    const Bytes source = noise(kBpsChunkBytes * 2 + 1234, 6);
    Bytes target = source;
    const Bytes fresh = noise(5000, 7);
    target.insert(target.end(), fresh.begin(), fresh.end());
    PatchBuilder p(source.size(), target.size());
    p.source_read(source.size());
    p.target_read(fresh);
    const Bytes patch = p.finish(source, target);
    Bytes wrong = source;
    // The changed byte lies in the source's second chunk, so it is found only if the CRC-32 is
    // carried from one chunk to the next.
    wrong[kBpsChunkBytes + 5] ^= 0x40;
    std::vector<Crc32Function> functions = {&crc32_bitwise, &crc32};
    for (const Folding& folding : foldings_here()) {
        functions.push_back(folding.function);
    }
    for (const Crc32Function function : functions) {
        work.crc32_of = function;
        Applied applied;
        SpanInput patch_input(patch);
        SpanInput source_input(source);
        const BpsTarget into{&write_vector, &read_vector, &applied.target};
        EXPECT_EQ(apply_bps(patch_input.input(), source_input.input(), into, work, applied.report), BpsError::None);
        EXPECT_EQ(applied.target, target);
        EXPECT_EQ(applied.report.source_crc, reference_crc32(source));
        EXPECT_EQ(applied.report.target_crc, reference_crc32(target));
        Applied refused;
        SpanInput wrong_input(wrong);
        const BpsTarget nowhere{&write_vector, &read_vector, &refused.target};
        // The report holds the CRC-32 computed from the source that was given, not the one the
        // patch asks for, and it is filled in even though the patch is refused. The empty target
        // shows that the source is checked before the first write.
        EXPECT_EQ(apply_bps(patch_input.input(), wrong_input.input(), nowhere, work, refused.report),
                  BpsError::SourceCrc);
        EXPECT_EQ(refused.report.source_crc, reference_crc32(wrong));
        EXPECT_TRUE(refused.target.empty());
    }
    // Puts the default back because the work area is static: if the test is repeated in one
    // process, its first check would otherwise see the last function tried.
    work.crc32_of = crc32_fastest();
}

// The 3100-byte target is laid out as source bytes at 0, fresh ones at 2000, moved ones at 2100,
// the run at 2500 and the far copy at 2800. The offsets in the delta patch follow from these
// positions.
TEST(BpsApply, LinearAndDeltaPatchesGiveTheTarget) {
    const Bytes source = noise(3000, 2);
    Bytes target(source.begin(), source.begin() + 2000);  // the source's start
    const Bytes fresh = noise(100, 3);
    target.insert(target.end(), fresh.begin(), fresh.end());
    target.insert(target.end(), source.begin() + 500, source.begin() + 900);  // source bytes moved
    target.insert(target.end(), 300, 0x00);                                   // a run
    target.insert(target.end(), target.begin() + 100, target.begin() + 400);  // target bytes far back

    PatchBuilder linear(source.size(), target.size(), "linear");
    linear.source_read(2000);
    // Everything behind the shared start is carried as plain bytes, 1100 of them, so this patch
    // works without any copy action.
    linear.target_read(Bytes(target.begin() + 2000, target.end()));
    Applied a = apply_in_memory(linear.finish(source, target), source);
    EXPECT_EQ(a.error, BpsError::None);
    EXPECT_EQ(a.target, target);

    PatchBuilder delta(source.size(), target.size());
    delta.source_read(2000);
    delta.target_read(fresh);
    // Copy offsets are relative to where the previous copy of the same kind ended, source and
    // target apart. This one reads 500 to 899 of the source and leaves its position at 900.
    delta.source_copy(400, 500);  // forwards from 0
    delta.target_read({0x00});
    // The copy reads from 2500 while writing from 2501, so each byte it needs was produced just
    // before. It has to go forward byte by byte, or in pieces no longer than the distance.
    // Afterwards the target position is 2799, and 2799 - 2699 gives the 100 needed next.
    delta.target_copy(299, 2500);   // one byte back: the run
    delta.target_copy(300, -2699);  // back to 100 from behind the run
    Applied d = apply_in_memory(delta.finish(source, target), source);
    EXPECT_EQ(d.error, BpsError::None);
    EXPECT_EQ(d.target, target);
}

TEST(BpsApply, TargetCopiesReachBackPastTheBuffer) {
    // Longer than the applier's buffer: copies read back what was written out.
    const Bytes head = noise(kBpsChunkBytes + 1000, 4);
    Bytes target = head;
    target.insert(target.end(), head.begin() + 10, head.begin() + 10 + kBpsChunkBytes + 500);
    PatchBuilder patch(0, target.size());
    patch.target_read(head);
    // Output stands at kBpsChunkBytes + 1000 and the copy starts at 10, a distance of
    // kBpsChunkBytes + 990. This is more than one buffer, so the bytes must come through
    // read_vector.
    patch.target_copy(kBpsChunkBytes + 500, 10);
    const Applied a = apply_in_memory(patch.finish(Bytes{}, target), {});
    EXPECT_EQ(a.error, BpsError::None);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two large vectors.
    EXPECT_TRUE(a.target == target);
}

struct FaultCase {
    std::string name;
    BpsError error;
    Bytes patch;
};

// Patches sound in every other way, each with one fault.
std::vector<FaultCase> fault_cases(const Bytes& source) {
    std::vector<FaultCase> cases;
    // The cases count on a source of 16 bytes: the 17-byte read and the copy from 10 are faults
    // only against that size.
    const Bytes target(source.begin(), source.begin() + 8);
    // Both CRCs are always taken over the whole source and the 8-byte target, whatever target size
    // is declared. The builder seals the patch after the actions, so a bad action is met with a
    // valid patch CRC-32.
    const auto make = [&](std::uint64_t target_size, auto&& actions) {
        PatchBuilder p(source.size(), target_size);
        actions(p);
        return p.finish(source, target);
    };
    cases.push_back(
        {"write past target", BpsError::WritePastTarget, make(8, [](PatchBuilder& p) { p.source_read(9); })});
    // The declared target is 20 bytes so that 17 still fit; with 8 the write past the target would
    // be reported instead.
    cases.push_back(
        {"read past source", BpsError::ReadPastSource, make(20, [](PatchBuilder& p) { p.source_read(17); })});
    {
        PatchBuilder p(source.size(), 8);
        p.command(1, 8);
        p.raw({1, 2, 3});  // three of eight bytes, then the footer
        cases.push_back({"read past patch", BpsError::ReadPastPatch, p.finish(source, target)});
    }
    cases.push_back({"source copy before start", BpsError::SourceCopyOutside,
                     make(8, [](PatchBuilder& p) { p.source_copy(8, -1); })});
    cases.push_back(
        {"source copy past end", BpsError::SourceCopyOutside, make(8, [](PatchBuilder& p) { p.source_copy(8, 10); })});
    cases.push_back({"target copy of nothing written", BpsError::TargetCopyOutside,
                     make(8, [](PatchBuilder& p) { p.target_copy(8, 0); })});
    // Byte 4 is the very one about to be written, so there is nothing to copy yet. One byte less
    // would be a valid run.
    cases.push_back({"target copy from ahead", BpsError::TargetCopyOutside, make(8, [](PatchBuilder& p) {
                         p.source_read(4);
                         p.target_copy(4, 4);
                     })});
    cases.push_back({"target copy before start", BpsError::TargetCopyOutside, make(8, [](PatchBuilder& p) {
                         p.source_read(4);
                         p.target_copy(4, -1);
                     })});
    cases.push_back({"target short", BpsError::TargetShort, make(8, [](PatchBuilder& p) { p.source_read(7); })});
    // The target is already complete, but a byte is left before the footer. With its high bit
    // clear it starts a number that could only end inside the footer.
    cases.push_back({"number into footer", BpsError::BadNumber, make(8, [](PatchBuilder& p) {
                         p.source_read(8);
                         p.raw({0x00});
                     })});
    {
        PatchBuilder p(source.size(), 8, "");
        Bytes patch = p.finish(source, target);
        // Four bytes of signature and one byte each for sizes 16 and 8 put the metadata size at
        // index 6. An empty metadata is written there as 0x80.
        patch[6] = 0x85;  // metadata size 5, where only the footer follows
        // The patch's own CRC-32, its last four bytes with the lowest first, is computed again
        // after the change. Otherwise the patch would be reported as damaged before its metadata
        // size was considered.
        const std::uint32_t crc = reference_crc32(Bytes(patch.begin(), patch.end() - 4));
        for (int i = 0; i < 4; ++i) {
            patch[patch.size() - 4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
        }
        cases.push_back({"metadata past end", BpsError::MetadataPastEnd, patch});
    }
    {
        // The CRC-32 is left stale here on purpose of the order of checks: the signature must be
        // reported before the damage. In the same way the 14-byte piece below is damaged too, yet
        // must be reported as too short.
        Bytes patch = make(8, [](PatchBuilder& p) { p.source_read(8); });
        patch[0] = 'X';
        cases.push_back({"not bps", BpsError::NotBps, patch});
        Bytes damaged = make(8, [](PatchBuilder& p) { p.source_read(8); });
        damaged[7] ^= 1;
        cases.push_back({"damaged", BpsError::PatchDamaged, damaged});
        cases.push_back({"too short", BpsError::TooShort, Bytes(damaged.begin(), damaged.begin() + 14)});
    }
    {
        PatchBuilder p(source.size(), 8);
        p.source_read(8);
        // This form of finish takes the two CRCs directly, source first, so either can be wrong
        // while the patch stays intact.
        cases.push_back({"wrong target crc", BpsError::TargetCrc, p.finish(reference_crc32(source), 1234)});
        cases.push_back({"wrong source crc", BpsError::SourceCrc, p.finish(1234, reference_crc32(target))});
        PatchBuilder q(source.size() + 1, 8);
        q.source_read(8);
        cases.push_back({"wrong source size", BpsError::SourceSize, q.finish(source, target)});
    }
    return cases;
}

TEST(BpsApply, EachFaultIsNamedAndNothingIsWrittenBeforeTheSourceIsChecked) {
    const Bytes source = noise(16, 5);
    for (const FaultCase& c : fault_cases(source)) {
        const Applied a = apply_in_memory(c.patch, source);
        EXPECT_EQ(a.error, c.error) << c.name << ": " << bps_error_text(a.error);
        // These faults are decided before any action runs, so no byte may have been written.
        // Faults met among the actions, or a wrong target CRC-32, may leave part of the target
        // behind.
        if (c.error == BpsError::PatchDamaged || c.error == BpsError::SourceCrc || c.error == BpsError::SourceSize ||
            c.error == BpsError::NotBps || c.error == BpsError::TooShort) {
            EXPECT_TRUE(a.target.empty()) << c.name;
        }
    }
}

// An input whose every read fails: what is decided without reading it.
bool unreadable(void*, std::uint64_t, std::uint8_t*, std::size_t) noexcept { return false; }

TEST(BpsApply, SizesAndLimitsAreCheckedBeforeTheSourceIsRead) {
    const Bytes source = noise(5000, 8);
    const Bytes target = concat(source, Bytes(3000, 0x11));
    PatchBuilder builder(source.size(), target.size());
    builder.source_read(source.size());
    builder.target_read({0x11});
    builder.target_copy(2999, static_cast<std::int64_t>(source.size()));
    const Bytes patch = builder.finish(source, target);
    static BpsWork work;
    struct Case {
        std::string name;
        std::uint64_t source_size;
        BpsLimits limits;
        BpsError error;
    };
    // The limits are inclusive: one byte less than the target's size is refused, exactly its size
    // passes. The last case must end in ReadFailed, which shows that all the size checks passed
    // and the source was really asked for.
    const std::vector<Case> cases = {
        {"wrong size", source.size() + 1, {}, BpsError::SourceSize},
        {"over the limit", source.size(), {target.size() - 1, kBpsMaxSize, nullptr}, BpsError::TargetTooLarge},
        {"no room", source.size(), {kBpsMaxSize, target.size() - 1, nullptr}, BpsError::NoRoom},
        {"fits: the source is read", source.size(), {target.size(), target.size(), nullptr}, BpsError::ReadFailed},
    };
    for (const Case& c : cases) {
        SpanInput patch_input(patch);
        // The size is stated beside the read function, so it can be compared without a read. The
        // user pointer may be null because unreadable ignores it.
        const BpsInput source_input{&unreadable, nullptr, c.source_size};
        Bytes out;
        const BpsTarget sink{&write_vector, &read_vector, &out};
        BpsApplied applied;
        EXPECT_EQ(apply_bps(patch_input.input(), source_input, sink, work, applied, c.limits), c.error) << c.name;
        EXPECT_TRUE(out.empty()) << c.name;
    }
}

TEST(BpsApply, AStopRequestEndsTheRunAtTheNextPiece) {
    // A result of many pieces: a stop set before the start writes nothing;
    // one set by the first write ends the run there.
    const Bytes source = noise(1000, 9);
    const Bytes target = concat(source, Bytes(10 * kBpsChunkBytes, 0x22));
    PatchBuilder builder(source.size(), target.size());
    builder.source_read(source.size());
    builder.target_read({0x22});
    builder.target_copy(target.size() - source.size() - 1, static_cast<std::int64_t>(source.size()));
    const Bytes patch = builder.finish(source, target);
    static BpsWork work;
    // Output and stop flag share one struct because the callbacks receive a single user pointer.
    struct Stopping {
        Bytes out;
        std::atomic<bool> stop{false};
    };
    // Captures nothing, so that it converts to the plain function pointer the target takes. It
    // raises the flag and still stores its piece, which is why the second round ends with one
    // piece, not none.
    const auto write_then_stop = [](void* user, std::uint64_t offset, const std::uint8_t* data,
                                    std::size_t size) noexcept {
        auto& s = *static_cast<Stopping*>(user);
        s.stop = true;
        return write_vector(&s.out, offset, data, size);
    };
    const auto read_back = [](void* user, std::uint64_t offset, std::uint8_t* data, std::size_t size) noexcept {
        return read_vector(&static_cast<Stopping*>(user)->out, offset, data, size);
    };
    for (const bool at_start : {true, false}) {
        Stopping stopping;
        stopping.stop = at_start;
        SpanInput patch_input(patch);
        SpanInput source_input(source);
        const BpsTarget sink{write_then_stop, read_back, &stopping};
        BpsApplied applied;
        const BpsError error = apply_bps(patch_input.input(), source_input.input(), sink, work, applied,
                                         {kBpsMaxSize, kBpsMaxSize, &stopping.stop});
        EXPECT_EQ(error, BpsError::Stopped) << at_start;
        // The first write is a full chunk: the 1000 source bytes and the start of the run are
        // gathered in the buffer before anything goes out.
        EXPECT_EQ(stopping.out.size(), at_start ? 0u : kBpsChunkBytes) << at_start;
    }
}

// A sink into a vector, for the writer.
bool append_vector(void* user, const std::uint8_t* data, std::size_t size) noexcept {
    // Takes no offset, since the writer only ever appends to its patch.
    auto& out = *static_cast<Bytes*>(user);
    out.insert(out.end(), data, data + size);
    return true;
}

// Drives the writer in the order a patch is laid out: header with both sizes, the kept source, the
// added bytes, then the CRCs, which the caller supplies. The piece size must not be 0, or the loop
// would not advance.
Bytes write_patch(const Bytes& source, const Bytes& added, std::size_t piece) {
    Bytes patch;
    BpsWriter writer({&append_vector, &patch});
    const std::string metadata = "meta";
    const Bytes target = concat(source, added);
    EXPECT_TRUE(writer.header(source.size(), target.size(), Bytes(metadata.begin(), metadata.end())));
    EXPECT_TRUE(writer.source_read(source.size()));
    for (std::size_t at = 0; at < added.size(); at += piece) {
        const std::span<const std::uint8_t> all(added);
        EXPECT_TRUE(writer.add(all.subspan(at, std::min(piece, added.size() - at))));
    }
    EXPECT_TRUE(writer.finish(reference_crc32(source), reference_crc32(target)));
    return patch;
}

TEST(BpsWriter, PatchesApplyToTheTargetWhateverThePieces) {
    const Bytes source = noise(5000, 6);
    Bytes added = noise(300, 7);
    added.insert(added.end(), 5000, 0x00);
    added.insert(added.end(), 11, 0x22);  // a run too short to copy
    added.insert(added.end(), 12, 0x33);  // the shortest copied
    added.push_back(9);
    added.insert(added.end(), 10000, 0xFF);
    // With pieces of 1 and 7 bytes every long run is spread over many calls, so the writer must
    // carry a run from one call to the next to find it.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, added.size()}) {
        const Bytes patch = write_patch(source, added, piece);
        const Applied a = apply_in_memory(patch, source);
        ASSERT_EQ(a.error, BpsError::None) << piece;
        EXPECT_TRUE(a.target == concat(source, added)) << piece;
        // The added bytes number 15324, so the bound holds only if both long runs become copies.
        // It allows for the noise, the two short runs and 100 bytes of actions, header and footer.
        EXPECT_LT(patch.size(), 300u + 11 + 12 + 100) << piece;  // the runs cost a few bytes each
    }
    // With no source the writer is asked to keep 0 bytes, which must succeed and still leave a
    // patch that applies.
    const Bytes empty_source_patch = write_patch({}, added, 100);
    EXPECT_EQ(apply_in_memory(empty_source_patch, {}).target, added);
}

}  // namespace
}  // namespace romskin::test
