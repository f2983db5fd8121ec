// The reduced-scale JPEG decoder (jpeg.h). The file's scans are decoded into
// a store of each block's coefficients, only those the scale needs (the low
// nx x ny of each block) kept as numbers; a progressive file's refinement
// scans also need to know which of the others are not zero, one bit each.
// When every scan is read, each row of MCUs goes through the scaled inverse
// DCT into a strip of samples at the reduced size, and from there into the
// picture's RGBA pixels.
//
// The scale of each component is its own: a block of a subsampled component
// covers more of the picture, so it gives more samples (a 4:2:0 picture's
// chroma block at 1/4 gives 4 x 4 where its luma blocks give 2 x 2), and
// every component comes out at the reduced size, with no upsampling; only
// where a block would need more than 8 samples (at 1/1, or subsampled 4
// times) are its 8 repeated.
#include "jpeg.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "budget.h"

namespace romskin::pixfit {

namespace {

// The zigzag order: the natural index (8 v + u) of each coefficient as coded.
constexpr std::array<std::uint8_t, 64> kNatural{
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// cos(k pi / 16) for k = 0 to 8, times 2^13, rounded.
constexpr std::array<std::int32_t, 9> kCos{8192, 8035, 7568, 6811, 5793, 4551, 3135, 1598, 0};

// cos(a pi / 16) times 2^13 for any whole a.
constexpr std::int32_t cos16(std::size_t a) noexcept {
    a %= 32;
    if (a <= 8) {
        return kCos[a];
    }
    if (a <= 16) {
        return -kCos[16 - a];
    }
    if (a <= 24) {
        return -kCos[a - 16];
    }
    return kCos[32 - a];
}

// The n-point inverse DCT's matrix, times 2^13: sample x of frequency u is
// c(u) cos((2x + 1) u pi / 2n), c(0) = 1/sqrt(2), c(u) = 1 otherwise, at
// at[8 x + u].
struct IdctTable {
    std::array<std::int32_t, 64> at{};
};
constexpr IdctTable idct_table(std::size_t n) noexcept {
    IdctTable t;
    for (std::size_t x = 0; x < n; ++x) {
        for (std::size_t u = 0; u < n; ++u) {
            t.at[x * 8 + u] = u == 0 ? kCos[4] : cos16((2 * x + 1) * u * (8 / n));
        }
    }
    return t;
}
constexpr std::array<IdctTable, 4> kIdct{idct_table(1), idct_table(2), idct_table(4), idct_table(8)};

const IdctTable& table_of(std::size_t n) noexcept { return kIdct[n == 1 ? 0 : n == 2 ? 1 : n == 4 ? 2 : 3]; }

// The sum of the two passes is 4 x 2^26 times the sample: this many bits off,
// with the half for rounding and the 128 added in.
constexpr int kIdctShift = 28;
constexpr std::int64_t kIdctBias = (std::int64_t{1} << (kIdctShift - 1)) + (std::int64_t{128} << kIdctShift);

std::uint8_t sample_of(std::int64_t sum) noexcept {
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>((sum + kIdctBias) >> kIdctShift, 0, 255));
}

constexpr std::int32_t kMaxCoefficient = 16383;

// ---- Reading the entropy-coded bytes ----

// The bits of an entropy-coded segment, most significant first, 0xFF 0x00 read
// as 0xFF. At a marker it stops and gives zeros: a decoder that takes any of
// those has read past the segment's data (overrun), which a whole file never does.
struct Bits {
    std::span<const std::uint8_t> file;
    std::size_t at = 0;
    std::uint64_t buffer = 0;  // the next bits, from the top
    int count = 0;             // how many of them there are
    bool at_marker = false;
    std::size_t zeros = 0;  // zero bits put in after the marker

    void fill() noexcept {
        while (count <= 56) {
            std::uint64_t byte = 0;
            if (at_marker) {
                zeros += 8;
            } else if (at >= file.size()) {
                at_marker = true;
                continue;
            } else {
                byte = file[at];
                if (byte == 0xFF) {
                    const std::uint8_t next = at + 1 < file.size() ? file[at + 1] : 0xD9;
                    if (next != 0x00) {
                        at_marker = true;
                        continue;
                    }
                    at += 2;
                } else {
                    ++at;
                }
            }
            buffer |= byte << (56 - count);
            count += 8;
        }
    }
    // The next n bits (n up to 32), not taken.
    [[nodiscard]] std::uint32_t peek(int n) noexcept {
        if (count < 32) {
            fill();
        }
        return static_cast<std::uint32_t>(buffer >> (64 - n));
    }
    void skip(int n) noexcept {
        buffer <<= n;
        count -= n;
    }
    std::uint32_t take(int n) noexcept {
        if (n == 0) {
            return 0;
        }
        const std::uint32_t v = peek(n);
        skip(n);
        return v;
    }
    // A coefficient of s bits: the upper half positive, the lower negative.
    std::int32_t extend(int s) noexcept {
        if (s == 0) {
            return 0;
        }
        const auto v = static_cast<std::int32_t>(take(s));
        return v < (1 << (s - 1)) ? v - (1 << s) + 1 : v;
    }
    [[nodiscard]] bool overrun() const noexcept { return zeros > static_cast<std::size_t>(count); }
    // Starts a new segment at `from`.
    void restart(std::size_t from) noexcept {
        at = from;
        buffer = 0;
        count = 0;
        at_marker = false;
        zeros = 0;
    }
};

// A Huffman table: codes of up to 9 bits looked up at once, longer ones by length.
struct Huffman {
    bool defined = false;
    std::array<std::uint16_t, 512> fast{};  // (length << 8) | symbol, 0 for a longer code
    std::array<std::int32_t, 18> max_code{};  // per length, the last code + 1 (0 when none)
    std::array<std::int32_t, 17> offset{};    // per length, the symbol index of code 0
    std::array<std::uint8_t, 256> symbols{};
};

constexpr std::size_t kFastBits = 9;

// Builds the table from its 16 counts and its symbols; false when the counts
// give more codes than their lengths hold.
bool build(Huffman& h, std::span<const std::uint8_t, 16> counts, std::span<const std::uint8_t> symbols) noexcept {
    h = Huffman{};
    std::copy(symbols.begin(), symbols.end(), h.symbols.begin());
    std::int32_t code = 0;
    std::int32_t index = 0;
    for (std::size_t length = 1; length <= 16; ++length) {
        const std::int32_t n = counts[length - 1];
        h.offset[length] = index - code;
        if (n > 0 && code + n > (std::int32_t{1} << length)) {
            return false;
        }
        for (std::int32_t i = 0; i < n; ++i) {
            if (length <= kFastBits) {
                const std::size_t spare = kFastBits - length;
                for (std::int32_t fill = 0; fill < (1 << spare); ++fill) {
                    h.fast[static_cast<std::size_t>(((code + i) << spare) | fill)] =
                        static_cast<std::uint16_t>((length << 8) | h.symbols[static_cast<std::size_t>(index) + static_cast<std::size_t>(i)]);
                }
            }
        }
        code += n;
        index += n;
        h.max_code[length] = code;
        code <<= 1;
    }
    h.max_code[17] = INT32_MAX;
    h.defined = true;
    return true;
}

// The next symbol; -1 for bits that are no code.
int decode(Bits& bits, const Huffman& h) noexcept {
    const std::uint32_t look = bits.peek(16);
    const std::uint16_t entry = h.fast[look >> (16 - kFastBits)];
    if (entry != 0) {
        bits.skip(entry >> 8);
        return entry & 0xFF;
    }
    for (std::size_t length = kFastBits + 1; length <= 16; ++length) {
        const auto code = static_cast<std::int32_t>(look >> (16 - length));
        if (code < h.max_code[length]) {
            bits.skip(static_cast<int>(length));
            const std::int32_t index = code + h.offset[length];
            return index >= 0 && index < 256 ? h.symbols[static_cast<std::size_t>(index)] : -1;
        }
    }
    return -1;
}

// ---- The frame ----

struct Component {
    std::uint8_t id = 0;
    std::size_t h = 1, v = 1;  // sampling factors
    std::size_t tq = 0;        // quantisation table
    std::size_t blocks_across = 0, blocks_down = 0;  // in the MCUs' grid
    std::size_t coded_across = 0, coded_down = 0;    // those a scan of it alone codes
    std::size_t nx = 1, ny = 1;                      // coefficients kept across and down, samples a block
    std::size_t repeat_x = 1, repeat_y = 1;          // each sample this many times
    std::array<std::int16_t, 64> slot{};             // per zigzag index, its place among those kept, or -1
    std::array<std::int32_t, 64> quant{};            // latched at its first scan
    bool latched = false;
    std::int16_t* coef = nullptr;      // nx * ny a block
    std::uint64_t* nonzero = nullptr;  // progressive: a bit per zigzag index, for those not zero
    std::int32_t dc = 0;
    std::size_t dc_table = 0, ac_table = 0;
};

struct Frame {
    bool found = false;
    bool progressive = false;
    PictureSize size{};
    std::size_t count = 0;
    std::array<Component, 3> components{};
    std::size_t h_max = 1, v_max = 1;
    std::size_t mcus_across = 0, mcus_down = 0;
    bool rgb = false;  // stored as RGB, not YCbCr
};

std::uint32_t be16(std::span<const std::uint8_t> b, std::size_t at) noexcept {
    return at + 2 <= b.size() ? std::uint32_t{b[at]} << 8 | b[at + 1] : 0;
}

bool power_of_two_ratio(std::size_t max, std::size_t f) noexcept {
    return f != 0 && max % f == 0 && (max / f == 1 || max / f == 2 || max / f == 4);
}

// Reads a frame header (segment: its bytes after the length).
bool read_frame(std::span<const std::uint8_t> s, std::uint8_t marker, Frame& f) noexcept {
    if (s.size() < 6 || s[0] != 8) {
        return false;
    }
    f.found = true;
    f.progressive = marker == 0xC2;
    f.size = PictureSize{be16(s, 3), be16(s, 1)};
    f.count = s[5];
    if ((f.count != 1 && f.count != 3) || s.size() < 6 + 3 * f.count || f.size.width == 0 || f.size.height == 0) {
        return false;
    }
    for (std::size_t i = 0; i < f.count; ++i) {
        Component& c = f.components[i];
        c.id = s[6 + 3 * i];
        c.h = s[7 + 3 * i] >> 4U;
        c.v = s[7 + 3 * i] & 15U;
        c.tq = s[8 + 3 * i];
        if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4 || c.tq > 3) {
            return false;
        }
        f.h_max = std::max(f.h_max, c.h);
        f.v_max = std::max(f.v_max, c.v);
    }
    for (std::size_t i = 0; i < f.count; ++i) {
        if (!power_of_two_ratio(f.h_max, f.components[i].h) || !power_of_two_ratio(f.v_max, f.components[i].v)) {
            return false;
        }
    }
    if (f.count == 1) {
        // A single component is coded block by block whatever its factors say.
        f.components[0].h = f.components[0].v = 1;
        f.h_max = f.v_max = 1;
    }
    f.mcus_across = (f.size.width + 8 * f.h_max - 1) / (8 * f.h_max);
    f.mcus_down = (f.size.height + 8 * f.v_max - 1) / (8 * f.v_max);
    return true;
}

// Sets each component's block counts and what it keeps at the scale.
void plan(Frame& f, std::size_t scale) noexcept {
    for (std::size_t i = 0; i < f.count; ++i) {
        Component& c = f.components[i];
        c.blocks_across = f.mcus_across * c.h;
        c.blocks_down = f.mcus_down * c.v;
        const std::size_t width = (f.size.width * c.h + f.h_max - 1) / f.h_max;
        const std::size_t height = (f.size.height * c.v + f.v_max - 1) / f.v_max;
        c.coded_across = (width + 7) / 8;
        c.coded_down = (height + 7) / 8;
        // The samples a block covers at the reduced size.
        const std::size_t across = 8 * (f.h_max / c.h) / scale;
        const std::size_t down = 8 * (f.v_max / c.v) / scale;
        c.nx = std::min<std::size_t>(across, 8);
        c.ny = std::min<std::size_t>(down, 8);
        c.repeat_x = across / c.nx;
        c.repeat_y = down / c.ny;
        for (std::size_t k = 0; k < 64; ++k) {
            const std::size_t u = kNatural[k] % 8;
            const std::size_t v = kNatural[k] / 8;
            c.slot[k] = u < c.nx && v < c.ny ? static_cast<std::int16_t>(v * c.nx + u) : std::int16_t{-1};
        }
    }
}

// The bytes of the coefficient store and the strips, and the picture.
std::size_t store_bytes(const Frame& f, std::size_t scale) noexcept {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < f.count; ++i) {
        const Component& c = f.components[i];
        const std::size_t blocks = c.blocks_across * c.blocks_down;
        bytes += blocks * c.nx * c.ny * sizeof(std::int16_t) + (f.progressive ? blocks * sizeof(std::uint64_t) : 0);
    }
    const std::size_t strip = f.mcus_across * 8 * f.h_max / scale * (8 * f.v_max / scale);
    const std::size_t out = ((f.size.width + scale - 1) / scale) * ((f.size.height + scale - 1) / scale);
    return bytes + f.count * strip + 4 * out;
}

// The frame header of the file, found by following its markers.
bool find_frame(std::span<const std::uint8_t> file, Frame& f) noexcept {
    std::size_t at = 2;
    while (at + 4 <= file.size()) {
        if (file[at] != 0xFF) {
            ++at;
            continue;
        }
        const std::uint8_t m = file[at + 1];
        if (m == 0xFF || m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7) || m == 0x00) {
            ++at;
            continue;
        }
        const std::size_t length = be16(file, at + 2);
        if (length < 2 || at + 2 + length > file.size()) {
            return false;
        }
        if (m == 0xC0 || m == 0xC1 || m == 0xC2) {
            return read_frame(file.subspan(at + 4, length - 2), m, f);
        }
        if (m == 0xDA || m == 0xD9 || (m >= 0xC3 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC)) {
            return false;  // a scan before the frame, or a kind of frame not read here
        }
        at += 2 + length;
    }
    return false;
}

// ---- Decoding ----

class Decoder {
public:
    Decoder(std::span<const std::uint8_t> file, std::size_t scale) noexcept : file_(file), scale_(scale) {}
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    ~Decoder() {
        for (Component& c : frame_.components) {
            budget_free(c.coef);
            budget_free(c.nonzero);
        }
        budget_free(strip_);
    }

    Outcome run(JpegPixels& out) noexcept {
        std::size_t at = 2;
        bool jfif = false;
        int adobe_transform = -1;
        while (true) {
            // The next marker: bytes up to an 0xFF passed over, and fill bytes.
            while (at < file_.size() && file_[at] != 0xFF) {
                ++at;
            }
            while (at < file_.size() && file_[at] == 0xFF) {
                ++at;
            }
            if (at >= file_.size()) {
                return Outcome::Damaged;  // no end of image, and not every scan yet
            }
            const std::uint8_t m = file_[at++];
            if (m == 0xD9) {
                break;
            }
            if (m == 0xD8 || m == 0x01 || m == 0x00 || (m >= 0xD0 && m <= 0xD7)) {
                continue;
            }
            const std::size_t length = be16(file_, at);
            if (length < 2 || at + length > file_.size()) {
                return Outcome::Damaged;
            }
            const std::span<const std::uint8_t> s = file_.subspan(at + 2, length - 2);
            at += length;
            switch (m) {
                case 0xDB:
                    if (!read_quant(s)) {
                        return Outcome::Damaged;
                    }
                    break;
                case 0xC4:
                    if (!read_huffman(s)) {
                        return Outcome::Damaged;
                    }
                    break;
                case 0xDD:
                    if (s.size() < 2) {
                        return Outcome::Damaged;
                    }
                    restart_interval_ = be16(s, 0);
                    break;
                case 0xE0:
                    jfif = jfif || (s.size() >= 5 && std::memcmp(s.data(), "JFIF", 5) == 0);
                    break;
                case 0xEE:
                    if (s.size() >= 12 && std::memcmp(s.data(), "Adobe", 5) == 0) {
                        adobe_transform = s[11];
                    }
                    break;
                case 0xC0:
                case 0xC1:
                case 0xC2:
                    if (frame_.found) {
                        return Outcome::Damaged;
                    }
                    if (!read_frame(s, m, frame_)) {
                        return Outcome::UnsupportedVariant;
                    }
                    if (const Outcome made = allocate(); made != Outcome::Written) {
                        return made;
                    }
                    break;
                // The other kinds of frame (lossless, hierarchical,
                // arithmetic-coded), which this decoder does not read, as
                // find_frame does not: the file is not decoded here at all.
                case 0xC3:
                case 0xC5:
                case 0xC6:
                case 0xC7:
                case 0xC9:
                case 0xCA:
                case 0xCB:
                case 0xCD:
                case 0xCE:
                case 0xCF:
                    if (!frame_.found) {
                        return Outcome::UnsupportedVariant;
                    }
                    break;
                case 0xDA: {
                    if (!frame_.found) {
                        return Outcome::Damaged;
                    }
                    std::size_t end = at;
                    if (!scan(s, end)) {
                        return Outcome::Damaged;
                    }
                    at = end;
                    ++scans_;
                    break;
                }
                default: break;
            }
        }
        if (!frame_.found || scans_ == 0) {
            return Outcome::Damaged;
        }
        const auto& cs = frame_.components;
        frame_.rgb = frame_.count == 3 && ((cs[0].id == 'R' && cs[1].id == 'G' && cs[2].id == 'B') ||
                                           (adobe_transform == 0 && !jfif));
        return finish(out);
    }

private:
    bool read_quant(std::span<const std::uint8_t> s) noexcept {
        std::size_t at = 0;
        while (at < s.size()) {
            const std::size_t precision = s[at] >> 4U;
            const std::size_t id = s[at] & 15U;
            const std::size_t size = precision == 0 ? 64 : 128;
            if (precision > 1 || id > 3 || at + 1 + size > s.size()) {
                return false;
            }
            for (std::size_t k = 0; k < 64; ++k) {
                const std::int32_t q = precision == 0 ? s[at + 1 + k] : static_cast<std::int32_t>(be16(s, at + 1 + 2 * k));
                quant_[id][kNatural[k]] = q;
            }
            at += 1 + size;
        }
        return true;
    }

    bool read_huffman(std::span<const std::uint8_t> s) noexcept {
        std::size_t at = 0;
        while (at < s.size()) {
            if (at + 17 > s.size()) {
                return false;
            }
            const std::size_t kind = s[at] >> 4U;
            const std::size_t id = s[at] & 15U;
            std::size_t codes = 0;
            for (std::size_t i = 0; i < 16; ++i) {
                codes += s[at + 1 + i];
            }
            if (kind > 1 || id > 3 || codes > 256 || at + 17 + codes > s.size()) {
                return false;
            }
            Huffman& h = kind == 0 ? dc_[id] : ac_[id];
            if (!build(h, s.subspan(at + 1).first<16>(), s.subspan(at + 17, codes))) {
                return false;
            }
            at += 17 + codes;
        }
        return true;
    }

    Outcome allocate() noexcept {
        plan(frame_, scale_);
        for (std::size_t i = 0; i < frame_.count; ++i) {
            Component& c = frame_.components[i];
            const std::size_t blocks = c.blocks_across * c.blocks_down;
            const std::size_t bytes = blocks * c.nx * c.ny * sizeof(std::int16_t);
            c.coef = static_cast<std::int16_t*>(budget_alloc(bytes));
            if (c.coef == nullptr) {
                return failed_allocation();
            }
            std::memset(c.coef, 0, bytes);
            if (frame_.progressive) {
                c.nonzero = static_cast<std::uint64_t*>(budget_alloc(blocks * sizeof(std::uint64_t)));
                if (c.nonzero == nullptr) {
                    return failed_allocation();
                }
                std::memset(c.nonzero, 0, blocks * sizeof(std::uint64_t));
            }
        }
        return Outcome::Written;
    }

    static Outcome failed_allocation() noexcept {
        return budget_use().over_budget ? Outcome::OverBudget : Outcome::OutOfMemory;
    }

    // One scan: its header s, then its entropy-coded data from `at`; `at` is
    // left where the data ends.
    bool scan(std::span<const std::uint8_t> s, std::size_t& at) noexcept {
        if (s.empty()) {
            return false;
        }
        const std::size_t n = s[0];
        if (n < 1 || n > frame_.count || s.size() < 1 + 2 * n + 3) {
            return false;
        }
        std::array<Component*, 3> in{};
        for (std::size_t i = 0; i < n; ++i) {
            Component* found = nullptr;
            for (std::size_t k = 0; k < frame_.count; ++k) {
                if (frame_.components[k].id == s[1 + 2 * i]) {
                    found = &frame_.components[k];
                }
            }
            if (found == nullptr || std::find(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(i), found) !=
                                        in.begin() + static_cast<std::ptrdiff_t>(i)) {
                return false;
            }
            found->dc_table = s[2 + 2 * i] >> 4U;
            found->ac_table = s[2 + 2 * i] & 15U;
            if (found->dc_table > 3 || found->ac_table > 3) {
                return false;
            }
            if (!found->latched) {
                found->quant = quant_[found->tq];
                found->latched = true;
            }
            in[i] = found;
        }
        ss_ = s[1 + 2 * n];
        se_ = s[2 + 2 * n];
        ah_ = s[3 + 2 * n] >> 4U;
        al_ = s[3 + 2 * n] & 15U;
        if (frame_.progressive) {
            if (ss_ > se_ || se_ > 63 || (ss_ == 0) != (se_ == 0) || (ss_ > 0 && n != 1) || ah_ > 13 || al_ > 13) {
                return false;
            }
        } else {
            ss_ = 0;
            se_ = 63;
            ah_ = al_ = 0;
        }
        // The tables each block of the scan needs.
        for (std::size_t i = 0; i < n; ++i) {
            const bool dc_needed = ss_ == 0 && ah_ == 0;
            const bool ac_needed = se_ > 0;
            if ((dc_needed && !dc_[in[i]->dc_table].defined) || (ac_needed && !ac_[in[i]->ac_table].defined)) {
                return false;
            }
            in[i]->dc = 0;
        }
        bits_.file = file_;
        bits_.restart(at);
        eob_run_ = 0;
        std::size_t left = restart_interval_;  // units (MCUs or blocks) before the next restart marker
        const auto unit_done = [&]() noexcept {
            if (bits_.overrun()) {
                return false;
            }
            if (restart_interval_ == 0 || --left > 0) {
                return true;
            }
            left = restart_interval_;
            return restart(in, n);
        };
        if (n == 1) {
            Component& c = *in[0];
            for (std::size_t by = 0; by < c.coded_down; ++by) {
                for (std::size_t bx = 0; bx < c.coded_across; ++bx) {
                    if (!block(c, by * c.blocks_across + bx) || !unit_done()) {
                        return false;
                    }
                }
            }
        } else {
            for (std::size_t my = 0; my < frame_.mcus_down; ++my) {
                for (std::size_t mx = 0; mx < frame_.mcus_across; ++mx) {
                    for (std::size_t i = 0; i < n; ++i) {
                        Component& c = *in[i];
                        for (std::size_t y = 0; y < c.v; ++y) {
                            for (std::size_t x = 0; x < c.h; ++x) {
                                if (!block(c, (my * c.v + y) * c.blocks_across + mx * c.h + x)) {
                                    return false;
                                }
                            }
                        }
                    }
                    if (!unit_done()) {
                        return false;
                    }
                }
            }
        }
        if (bits_.overrun()) {
            return false;
        }
        at = bits_.at;
        return true;
    }

    // The restart marker after an interval: the bits left in its last byte
    // are passed over, and the next segment starts after the marker.
    bool restart(const std::array<Component*, 3>& in, std::size_t n) noexcept {
        std::size_t at = bits_.at;
        while (at < file_.size() && file_[at] != 0xFF) {
            ++at;  // data the interval did not need
        }
        while (at < file_.size() && file_[at] == 0xFF) {
            ++at;
        }
        if (at >= file_.size()) {
            // The last interval of the scan needs no marker after it.
            bits_.restart(at);
            return true;
        }
        const std::uint8_t m = file_[at];
        if (m < 0xD0 || m > 0xD7) {
            // A marker that ends the scan: fine only if the scan is over.
            bits_.restart(at - 1);
            bits_.at_marker = true;
            return true;
        }
        bits_.restart(at + 1);
        eob_run_ = 0;
        for (std::size_t i = 0; i < n; ++i) {
            in[i]->dc = 0;
        }
        return true;
    }

    static std::int16_t clamp16(std::int64_t v) noexcept {
        return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, -32768, 32767));
    }

    bool block(Component& c, std::size_t index) noexcept {
        std::int16_t* coef = c.coef + index * c.nx * c.ny;
        if (!frame_.progressive) {
            return baseline_block(c, coef);
        }
        std::uint64_t& nonzero = c.nonzero[index];
        if (ss_ == 0) {
            if (ah_ == 0) {
                const int t = decode(bits_, dc_[c.dc_table]);
                if (t < 0 || t > 15) {
                    return false;
                }
                c.dc = std::clamp(c.dc + bits_.extend(t), -32768, 32767);
                coef[0] = clamp16(static_cast<std::int64_t>(c.dc) * (static_cast<std::int64_t>(1) << al_));
            } else if (bits_.take(1) != 0) {
                coef[0] = static_cast<std::int16_t>(coef[0] | (1 << al_));
            }
            return true;
        }
        return ah_ == 0 ? ac_first(c, coef, nonzero) : ac_refine(c, coef, nonzero);
    }

    bool baseline_block(Component& c, std::int16_t* coef) noexcept {
        const int t = decode(bits_, dc_[c.dc_table]);
        if (t < 0 || t > 15) {
            return false;
        }
        c.dc = std::clamp(c.dc + bits_.extend(t), -32768, 32767);
        coef[0] = static_cast<std::int16_t>(c.dc);
        const Huffman& ac = ac_[c.ac_table];
        for (std::size_t k = 1; k < 64;) {
            const int rs = decode(bits_, ac);
            if (rs < 0) {
                return false;
            }
            const auto r = static_cast<std::size_t>(rs >> 4);
            const int s = rs & 15;
            if (s == 0) {
                if (r != 15) {
                    break;
                }
                k += 16;
                continue;
            }
            k += r;
            if (k > 63) {
                return false;
            }
            const int slot = c.slot[k];
            if (slot >= 0) {
                coef[slot] = static_cast<std::int16_t>(bits_.extend(s));
            } else {
                (void)bits_.take(s);
            }
            ++k;
        }
        return true;
    }

    bool ac_first(Component& c, std::int16_t* coef, std::uint64_t& nonzero) noexcept {
        if (eob_run_ > 0) {
            --eob_run_;
            return true;
        }
        const Huffman& ac = ac_[c.ac_table];
        for (std::size_t k = ss_; k <= se_;) {
            const int rs = decode(bits_, ac);
            if (rs < 0) {
                return false;
            }
            const auto r = static_cast<std::size_t>(rs >> 4);
            const int s = rs & 15;
            if (s == 0) {
                if (r < 15) {
                    eob_run_ = (std::size_t{1} << r) - 1 + bits_.take(static_cast<int>(r));
                    break;
                }
                k += 16;
                continue;
            }
            k += r;
            if (k > se_) {
                return false;
            }
            const std::int32_t value = bits_.extend(s);
            nonzero |= std::uint64_t{1} << k;
            const int slot = c.slot[k];
            if (slot >= 0) {
                coef[slot] = clamp16(static_cast<std::int64_t>(value) * (static_cast<std::int64_t>(1) << al_));
            }
            ++k;
        }
        return true;
    }

    // A refinement bit for coefficient k (zigzag), not zero before this scan.
    void refine(Component& c, std::int16_t* coef, std::size_t k) noexcept {
        // The bit is taken whether the coefficient is kept or not (most are
        // not, and most bits are 0: one test of both, not two branches).
        const std::uint32_t one = bits_.take(1);
        const int slot = c.slot[k];
        if ((static_cast<std::uint32_t>(slot >= 0) & one) == 0) {
            return;
        }
        const std::int32_t bit = 1 << al_;
        std::int16_t& v = coef[slot];
        if ((v & bit) == 0) {
            v = clamp16(v >= 0 ? std::int64_t{v} + bit : std::int64_t{v} - bit);
        }
    }

    bool ac_refine(Component& c, std::int16_t* coef, std::uint64_t& nonzero) noexcept {
        std::size_t k = ss_;
        const auto was_nonzero = [&](std::size_t at) noexcept { return (nonzero >> at & 1U) != 0; };
        if (eob_run_ == 0) {
            const Huffman& ac = ac_[c.ac_table];
            while (k <= se_) {
                const int rs = decode(bits_, ac);
                if (rs < 0) {
                    return false;
                }
                auto r = static_cast<std::size_t>(rs >> 4);
                const int s = rs & 15;
                std::int32_t value = 0;
                if (s == 0) {
                    if (r < 15) {
                        eob_run_ = (std::size_t{1} << r) + bits_.take(static_cast<int>(r));
                        break;
                    }
                } else {
                    if (s != 1) {
                        return false;
                    }
                    value = bits_.take(1) != 0 ? (1 << al_) : -(1 << al_);
                }
                while (k <= se_) {
                    if (was_nonzero(k)) {
                        refine(c, coef, k);
                    } else {
                        if (r == 0) {
                            if (value != 0) {
                                nonzero |= std::uint64_t{1} << k;
                                const int slot = c.slot[k];
                                if (slot >= 0) {
                                    coef[slot] = static_cast<std::int16_t>(value);
                                }
                            }
                            ++k;
                            break;
                        }
                        --r;
                    }
                    ++k;
                }
            }
        }
        if (eob_run_ > 0) {
            // The rest of the band: only the coefficients not zero take a bit.
            if (k <= se_) {
                std::uint64_t left = nonzero >> k;
                if (se_ - k < 63) {
                    left &= (std::uint64_t{2} << (se_ - k)) - 1;
                }
                while (left != 0) {
                    const auto at = static_cast<std::size_t>(std::countr_zero(left));
                    refine(c, coef, k + at);
                    left &= left - 1;
                }
            }
            --eob_run_;
        }
        return true;
    }

    // Every block through the inverse DCT, a row of MCUs at a time, into the picture.
    Outcome finish(JpegPixels& out) noexcept {
        const std::size_t scale = scale_;
        const PictureSize size{(frame_.size.width + scale - 1) / scale, (frame_.size.height + scale - 1) / scale};
        const std::size_t strip_width = frame_.mcus_across * 8 * frame_.h_max / scale;
        const std::size_t strip_height = 8 * frame_.v_max / scale;
        const std::size_t plane = strip_width * strip_height;
        strip_ = static_cast<std::uint8_t*>(budget_alloc(frame_.count * plane));
        auto* rgba = static_cast<std::uint8_t*>(budget_alloc(4 * size.width * size.height));
        if (strip_ == nullptr || rgba == nullptr) {
            budget_free(rgba);
            return failed_allocation();
        }
        std::array<std::uint8_t, 64> samples{};
        std::array<std::int32_t, 64> dequantised{};
        for (std::size_t my = 0; my < frame_.mcus_down; ++my) {
            for (std::size_t i = 0; i < frame_.count; ++i) {
                const Component& c = frame_.components[i];
                std::uint8_t* const to = strip_ + i * plane;
                const std::size_t kept = c.nx * c.ny;
                for (std::size_t y = 0; y < c.v; ++y) {
                    for (std::size_t bx = 0; bx < c.blocks_across; ++bx) {
                        const std::int16_t* coef = c.coef + ((my * c.v + y) * c.blocks_across + bx) * kept;
                        for (std::size_t v = 0; v < c.ny; ++v) {
                            for (std::size_t u = 0; u < c.nx; ++u) {
                                // A 16-bit table's entry times a coefficient may pass the range of int32.
                                dequantised[v * 8 + u] = static_cast<std::int32_t>(
                                    std::clamp<std::int64_t>(static_cast<std::int64_t>(coef[v * c.nx + u]) * c.quant[v * 8 + u],
                                                             -kMaxCoefficient, kMaxCoefficient));
                            }
                        }
                        jpeg_idct(dequantised.data(), c.nx, c.ny, samples.data(), 8);
                        // Into the strip, each sample repeated where a block covers more.
                        const std::size_t x0 = bx * c.nx * c.repeat_x;
                        const std::size_t y0 = y * c.ny * c.repeat_y;
                        for (std::size_t sy = 0; sy < c.ny * c.repeat_y; ++sy) {
                            std::uint8_t* row = to + (y0 + sy) * strip_width + x0;
                            const std::uint8_t* from = samples.data() + (sy / c.repeat_y) * 8;
                            if (c.repeat_x == 1) {
                                std::memcpy(row, from, c.nx);
                            } else {
                                for (std::size_t sx = 0; sx < c.nx * c.repeat_x; ++sx) {
                                    row[sx] = from[sx / c.repeat_x];
                                }
                            }
                        }
                    }
                }
            }
            const std::size_t first = my * strip_height;
            const std::size_t rows = std::min(strip_height, size.height - first);
            for (std::size_t y = 0; y < rows; ++y) {
                std::uint8_t* to = rgba + 4 * (first + y) * size.width;
                const std::uint8_t* y_row = strip_ + y * strip_width;
                if (frame_.count == 1) {
                    for (std::size_t x = 0; x < size.width; ++x, to += 4) {
                        to[0] = to[1] = to[2] = y_row[x];
                        to[3] = 255;
                    }
                    continue;
                }
                const std::uint8_t* b_row = y_row + plane;
                const std::uint8_t* r_row = b_row + plane;
                if (frame_.rgb) {
                    for (std::size_t x = 0; x < size.width; ++x, to += 4) {
                        to[0] = y_row[x];
                        to[1] = b_row[x];
                        to[2] = r_row[x];
                        to[3] = 255;
                    }
                    continue;
                }
                for (std::size_t x = 0; x < size.width; ++x, to += 4) {
                    const std::int32_t luma = y_row[x];
                    const std::int32_t cb = b_row[x] - 128;
                    const std::int32_t cr = r_row[x] - 128;
                    // 1.402, 0.344136, 0.714136 and 1.772 times 2^16.
                    to[0] = static_cast<std::uint8_t>(std::clamp(luma + ((91881 * cr + 32768) >> 16), 0, 255));
                    to[1] = static_cast<std::uint8_t>(
                        std::clamp(luma + ((-22554 * cb - 46802 * cr + 32768) >> 16), 0, 255));
                    to[2] = static_cast<std::uint8_t>(std::clamp(luma + ((116130 * cb + 32768) >> 16), 0, 255));
                    to[3] = 255;
                }
            }
        }
        out.rgba = rgba;
        out.size = size;
        return Outcome::Written;
    }

    std::span<const std::uint8_t> file_;
    std::size_t scale_;
    Frame frame_;
    std::array<std::array<std::int32_t, 64>, 4> quant_{};
    std::array<Huffman, 4> dc_{};
    std::array<Huffman, 4> ac_{};
    std::size_t restart_interval_ = 0;
    std::size_t scans_ = 0;
    Bits bits_;
    std::size_t eob_run_ = 0;
    std::size_t ss_ = 0, se_ = 63, ah_ = 0, al_ = 0;
    std::uint8_t* strip_ = nullptr;
};

}  // namespace

void jpeg_idct(const std::int32_t* coef, std::size_t nx, std::size_t ny, std::uint8_t* out,
               std::size_t stride) noexcept {
    const IdctTable& across = table_of(nx);
    const IdctTable& down = table_of(ny);
    // Along each row of coefficients: |coefficient| < 2^14, entries <= 2^13, 8 terms: within 2^30.
    std::array<std::int32_t, 64> rows{};
    for (std::size_t v = 0; v < ny; ++v) {
        const std::int32_t* f = coef + 8 * v;
        for (std::size_t x = 0; x < nx; ++x) {
            const std::int32_t* t = across.at.data() + 8 * x;
            std::int32_t sum = 0;
            for (std::size_t u = 0; u < nx; ++u) {
                sum += t[u] * f[u];
            }
            rows[8 * v + x] = sum;
        }
    }
    for (std::size_t y = 0; y < ny; ++y) {
        const std::int32_t* t = down.at.data() + 8 * y;
        for (std::size_t x = 0; x < nx; ++x) {
            std::int64_t sum = 0;
            for (std::size_t v = 0; v < ny; ++v) {
                sum += std::int64_t{t[v]} * rows[8 * v + x];
            }
            out[y * stride + x] = sample_of(sum);
        }
    }
}

void jpeg_idct_plain(const std::int32_t* coef, std::size_t nx, std::size_t ny, std::uint8_t* out,
                     std::size_t stride) noexcept {
    // sample(x, y) = 1/4 sum over u < nx, v < ny of c(u) c(v) F(v, u)
    //                cos((2x + 1) u pi / 2 nx) cos((2y + 1) v pi / 2 ny)
    for (std::size_t y = 0; y < ny; ++y) {
        for (std::size_t x = 0; x < nx; ++x) {
            std::int64_t sum = 0;
            for (std::size_t v = 0; v < ny; ++v) {
                for (std::size_t u = 0; u < nx; ++u) {
                    const std::int64_t cu = u == 0 ? kCos[4] : cos16((2 * x + 1) * u * (8 / nx));
                    const std::int64_t cv = v == 0 ? kCos[4] : cos16((2 * y + 1) * v * (8 / ny));
                    sum += cu * cv * coef[8 * v + u];
                }
            }
            out[y * stride + x] = sample_of(sum);
        }
    }
}

JpegFrame jpeg_frame(std::span<const std::uint8_t> file) noexcept {
    Frame f;
    JpegFrame info;
    info.readable = find_frame(file, f);
    info.size = f.size;
    info.components = f.count;
    info.progressive = f.progressive;
    return info;
}

std::size_t jpeg_scale_for(PictureSize size) noexcept {
    std::size_t scale = 8;
    while (scale > 1 && ((size.width + scale - 1) / scale < kReducedAtLeast * kBackgroundWidth ||
                         (size.height + scale - 1) / scale < kReducedAtLeast * kBackgroundHeight)) {
        scale /= 2;
    }
    while (scale < 8 && std::max(size.width, size.height) > kMaxSide * scale) {
        scale *= 2;
    }
    return scale;
}

bool jpeg_long_enough(std::span<const std::uint8_t> file) noexcept {
    Frame f;
    if (!find_frame(file, f)) {
        return false;
    }
    plan(f, 1);
    std::size_t blocks = 0;
    for (std::size_t i = 0; i < f.count; ++i) {
        blocks += f.components[i].coded_across * f.components[i].coded_down;
    }
    return file.size() >= blocks / 8;
}

std::size_t jpeg_bytes_needed(std::span<const std::uint8_t> file, std::size_t scale) noexcept {
    Frame f;
    if (!find_frame(file, f)) {
        return 0;
    }
    plan(f, scale);
    return store_bytes(f, scale);
}

Outcome jpeg_decode(std::span<const std::uint8_t> file, std::size_t scale, JpegPixels& out) noexcept {
    out = JpegPixels{};
    Decoder decoder(file, scale);
    return decoder.run(out);
}

}  // namespace romskin::pixfit
