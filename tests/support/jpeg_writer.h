// A small JPEG writer of the tests' own, for pictures of any size without
// fixtures: the caller gives each block's quantised coefficients (the
// quantisation table is all ones, so they are the DCT's own), the writer codes
// them as a baseline file (in one interleaved scan or a scan per component)
// or as a progressive one (DC and two bands of AC, each first at half its
// precision and then refined, with runs of end-of-band), with restart markers
// if asked. The Huffman tables are fixed: a 4-bit code for each DC size and
// an 8-bit code for each AC symbol. The same coefficients give the same
// picture whichever way they are coded.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

namespace romskin::test::jpeg {

using Bytes = std::vector<std::uint8_t>;

// Factors in blocks per MCU. Both must fit four bits, since the frame header packs them into one
// byte; {2, 2} beside two of {1, 1} makes an MCU of 16x16 pixels.
struct Sampling {
    std::uint8_t h = 1;
    std::uint8_t v = 1;
};

struct Options {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::vector<Sampling> components{{1, 1}};  // 1 (grey) or 3 (YCbCr)
    bool progressive = false;
    bool separate_scans = false;  // baseline: a scan for each component
    std::uint16_t restart = 0;    // MCUs (blocks, in a scan of one component) between restart markers
};

// The 64 coefficients of block (bx, by) of component c, in natural order
// (8 v + u), each within +-1023 (the DC within +-2047).
using Coefficients = std::function<void(std::size_t c, std::size_t bx, std::size_t by, std::array<int, 64>& coef)>;

namespace detail {

// From the zigzag position k, in which order a scan codes coefficients, to the natural index:
// kNatural[2] is 8, so the third one coded is v = 1, u = 0.
constexpr std::array<std::uint8_t, 64> kNatural{
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The AC symbols in the order of their codes: EOB, ZRL, every run and size, the runs of end-of-band.
inline std::vector<std::uint8_t> ac_symbols() {
    // A symbol's place in this list is its code, both in the table written to the file and in
    // ac_symbol. The 2 + 160 + 14 = 176 symbols leave the all-ones code unused, as JPEG demands.
    std::vector<std::uint8_t> s{0x00, 0xF0};
    for (int r = 0; r < 16; ++r) {
        for (int size = 1; size <= 10; ++size) {
            s.push_back(static_cast<std::uint8_t>(r << 4 | size));
        }
    }
    // Rows 0 and 15 are left out because 0x00 and 0xF0 already stand at the front.
    for (int r = 1; r < 15; ++r) {
        s.push_back(static_cast<std::uint8_t>(r << 4));
    }
    return s;
}

// Packs codes highest bit first into the caller's buffer. A part-filled byte waits in acc_, so
// flush must come before anything is appended to that buffer directly.
class BitWriter {
public:
    explicit BitWriter(Bytes& out) : out_(out) {}
    void put(std::uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            acc_ = static_cast<std::uint8_t>(acc_ << 1 | (value >> i & 1U));
            if (++count_ == 8) {
                out_.push_back(acc_);
                if (acc_ == 0xFF) {
                    out_.push_back(0x00);
                }
                acc_ = 0;
                count_ = 0;
            }
        }
    }
    // Fills the last byte with ones, as JPEG asks: 101 becomes 0xBF. On a byte boundary it writes
    // nothing.
    void flush() {
        while (count_ != 0) {
            put(1, 1);
        }
    }

private:
    Bytes& out_;
    std::uint8_t acc_ = 0;
    int count_ = 0;
};

inline int size_of(int v) {
    int s = 0;
    for (int a = std::abs(v); a != 0; a >>= 1) {
        ++s;
    }
    return s;
}
// A negative value is stored as v + 2^s - 1, which makes its top bit 0: with s = 3, 5 gives 101
// and -5 gives 2, or 010.
inline std::uint32_t bits_of(int v, int s) {
    return static_cast<std::uint32_t>(v < 0 ? v + (1 << s) - 1 : v);
}

struct Component {
    Sampling sampling;
    std::size_t across = 0, down = 0;  // blocks in the MCUs' grid
    std::size_t coded_across = 0, coded_down = 0;
    std::size_t index = 0;
    int dc = 0;
};

// Keeps references to the options and the callback, so both must outlive it. Coefficients are not
// stored: the callback is asked again in each scan that covers a block and must give the same
// values, or the refinement scans would not fit the first ones. Interleaved scans also ask for
// padding blocks beyond the picture's edge.
class Writer {
public:
    Writer(const Options& o, const Coefficients& coefficients) : o_(o), coefficients_(coefficients) {
        for (const Sampling& s : o.components) {
            h_max_ = std::max<std::size_t>(h_max_, s.h);
            v_max_ = std::max<std::size_t>(v_max_, s.v);
        }
        // The MCU of a one-component scan is a single block whatever its factors, so they count as
        // 1x1 here; the frame header still carries those given.
        if (o.components.size() == 1) {
            h_max_ = v_max_ = 1;
        }
        mcus_across_ = (o.width + 8 * h_max_ - 1) / (8 * h_max_);
        mcus_down_ = (o.height + 8 * v_max_ - 1) / (8 * v_max_);
        for (std::size_t i = 0; i < o.components.size(); ++i) {
            Component c;
            c.sampling = o.components.size() == 1 ? Sampling{1, 1} : o.components[i];
            c.across = mcus_across_ * c.sampling.h;
            c.down = mcus_down_ * c.sampling.v;
            // The component's width in samples, then in blocks, both rounded up; a scan of one
            // component codes just these. At 17 pixels and h_max_ = 2, h = 2 gives 17 samples and
            // 3 blocks, though the two MCUs hold 4.
            c.coded_across = ((o.width * c.sampling.h + h_max_ - 1) / h_max_ + 7) / 8;
            c.coded_down = ((o.height * c.sampling.v + v_max_ - 1) / v_max_ + 7) / 8;
            c.index = i;
            components_.push_back(std::move(c));
        }
    }

    Bytes write() {
        out_ = {0xFF, 0xD8};
        // The quantisation table: all ones.
        segment(0xDB, [&](Bytes& s) {
            s.push_back(0);
            s.insert(s.end(), 64, 1);
        });
        segment(0xC4, [&](Bytes& s) {
            s.push_back(0x00);  // DC table 0: twelve 4-bit codes
            // The counts are for code lengths 1 to 16, so index 3 means four bits. With symbols 0
            // to 11 in rising order, a size's code is the size itself, as block writes it.
            for (int i = 0; i < 16; ++i) {
                s.push_back(i == 3 ? 12 : 0);
            }
            for (std::uint8_t i = 0; i < 12; ++i) {
                s.push_back(i);
            }
            const std::vector<std::uint8_t> ac = ac_symbols();
            s.push_back(0x10);  // AC table 0: 8-bit codes
            for (int i = 0; i < 16; ++i) {
                s.push_back(i == 7 ? static_cast<std::uint8_t>(ac.size()) : 0);
            }
            s.insert(s.end(), ac.begin(), ac.end());
        });
        if (o_.restart != 0) {
            segment(0xDD, [&](Bytes& s) { put16(s, o_.restart); });
        }
        segment(o_.progressive ? 0xC2 : 0xC0, [&](Bytes& s) {
            s.push_back(8);
            put16(s, o_.height);
            put16(s, o_.width);
            s.push_back(static_cast<std::uint8_t>(components_.size()));
            for (std::size_t i = 0; i < components_.size(); ++i) {
                s.push_back(static_cast<std::uint8_t>(i + 1));
                s.push_back(static_cast<std::uint8_t>(o_.components[i].h << 4 | o_.components[i].v));
                s.push_back(0);
            }
        });
        std::vector<std::size_t> all;
        for (std::size_t i = 0; i < components_.size(); ++i) {
            all.push_back(i);
        }
        if (!o_.progressive) {
            if (o_.separate_scans) {
                for (std::size_t i : all) {
                    scan({i}, 0, 63, 0, 0);
                }
            } else {
                scan(all, 0, 63, 0, 0);
            }
        } else {
            // DC scans may interleave components, but JPEG allows a progressive AC scan just one.
            // The first passes leave out the lowest bit (al = 1) and the last ones add it: an AC
            // coefficient of 5 goes out as 2, then as a correction bit of 1.
            scan(all, 0, 0, 0, 1);
            for (std::size_t i : all) {
                scan({i}, 1, 5, 0, 1);
            }
            for (std::size_t i : all) {
                scan({i}, 6, 63, 0, 1);
            }
            scan(all, 0, 0, 1, 0);
            for (std::size_t i : all) {
                scan({i}, 1, 63, 1, 0);
            }
        }
        out_.push_back(0xFF);
        out_.push_back(0xD9);
        return out_;
    }

private:
    static void put16(Bytes& s, std::size_t v) {
        s.push_back(static_cast<std::uint8_t>(v >> 8));
        s.push_back(static_cast<std::uint8_t>(v));
    }
    // The body is gathered first because its length stands before it. The length counts its own
    // two bytes: the 65 bytes of the quantisation table give 67.
    void segment(std::uint8_t marker, const std::function<void(Bytes&)>& body) {
        Bytes s;
        body(s);
        out_.push_back(0xFF);
        out_.push_back(marker);
        put16(out_, s.size() + 2);
        out_.insert(out_.end(), s.begin(), s.end());
    }

    // Codes zigzag positions ss to se down to bit al; ah is the bit the previous pass reached, or
    // 0 in a first pass. The fields set here steer block and the AC coders.
    void scan(const std::vector<std::size_t>& in, int ss, int se, int ah, int al) {
        segment(0xDA, [&](Bytes& s) {
            s.push_back(static_cast<std::uint8_t>(in.size()));
            for (std::size_t i : in) {
                s.push_back(static_cast<std::uint8_t>(i + 1));
                s.push_back(0x00);
            }
            s.push_back(static_cast<std::uint8_t>(ss));
            s.push_back(static_cast<std::uint8_t>(se));
            s.push_back(static_cast<std::uint8_t>(ah << 4 | al));
        });
        BitWriter bits(out_);
        ss_ = ss;
        se_ = se;
        ah_ = ah;
        al_ = al;
        eob_run_ = 0;
        correction_.clear();
        for (std::size_t i : in) {
            components_[i].dc = 0;
        }
        std::size_t units = 0;
        std::size_t restarts = 0;
        const auto unit_done = [&]() {
            ++units;
            if (o_.restart != 0 && units % o_.restart == 0) {
                // No marker follows the last unit: with four units and an interval of 2, one goes
                // in after the second and none after the fourth.
                const bool last = in.size() == 1 ? units == components_[in[0]].coded_across * components_[in[0]].coded_down
                                                 : units == mcus_across_ * mcus_down_;
                if (!last) {
                    // The order matters: a run of end-of-band cannot cross a marker, so it goes
                    // out first, then the part-filled byte, and then the marker, which bypasses
                    // the bit writer.
                    end_of_bands(bits);
                    bits.flush();
                    out_.push_back(0xFF);
                    out_.push_back(static_cast<std::uint8_t>(0xD0 + restarts++ % 8));
                    for (std::size_t i : in) {
                        components_[i].dc = 0;
                    }
                }
            }
        };
        if (in.size() == 1) {
            Component& c = components_[in[0]];
            for (std::size_t by = 0; by < c.coded_down; ++by) {
                for (std::size_t bx = 0; bx < c.coded_across; ++bx) {
                    block(bits, c, bx, by);
                    unit_done();
                }
            }
        } else {
            for (std::size_t my = 0; my < mcus_down_; ++my) {
                for (std::size_t mx = 0; mx < mcus_across_; ++mx) {
                    for (std::size_t i : in) {
                        Component& c = components_[i];
                        for (std::size_t y = 0; y < c.sampling.v; ++y) {
                            for (std::size_t x = 0; x < c.sampling.h; ++x) {
                                block(bits, c, mx * c.sampling.h + x, my * c.sampling.v + y);
                            }
                        }
                    }
                    unit_done();
                }
            }
        }
        end_of_bands(bits);
        bits.flush();
    }

    // The run of end-of-band blocks so far, and its correction bits.
    void end_of_bands(BitWriter& bits) {
        if (eob_run_ == 0) {
            return;
        }
        // The symbol carries the place r of the run's highest bit, and the r bits below follow: 5
        // gives r = 2, symbol 0x20, then 01. A run of 1 is a plain 0x00.
        const int r = size_of(static_cast<int>(eob_run_)) - 1;
        ac_symbol(bits, static_cast<std::uint8_t>(r << 4));
        bits.put(static_cast<std::uint32_t>(eob_run_) & ((1U << r) - 1), r);
        for (const int b : correction_) {
            bits.put(static_cast<std::uint32_t>(b), 1);
        }
        correction_.clear();
        eob_run_ = 0;
    }

    static void ac_symbol(BitWriter& bits, std::uint8_t symbol) {
        // The search gives the code, which is the place in the list. A symbol that is not there,
        // such as one with size 11, aborts the program.
        static const std::vector<std::uint8_t> symbols = ac_symbols();
        for (std::size_t i = 0; i < symbols.size(); ++i) {
            if (symbols[i] == symbol) {
                bits.put(static_cast<std::uint32_t>(i), 8);
                return;
            }
        }
        std::abort();
    }

    void block(BitWriter& bits, Component& c, std::size_t bx, std::size_t by) {
        std::array<int, 64> coef{};
        coefficients_(c.index, bx, by, coef);
        if (ss_ == 0) {
            if (ah_ == 0) {
                const int dc = coef[0] >> al_;  // an arithmetic shift, as the point transform of DC is
                const int diff = dc - c.dc;
                c.dc = dc;
                const int s = size_of(diff);
                bits.put(static_cast<std::uint32_t>(s), 4);
                bits.put(bits_of(diff, s), s);
            } else {
                // A DC refinement is the next bit of the value, with no Huffman code: -5 was first
                // sent as -3, and -3 * 2 + 1 gives -5 back.
                bits.put(static_cast<std::uint32_t>(coef[0] >> al_ & 1), 1);
            }
            if (se_ == 0) {
                return;
            }
        }
        if (!o_.progressive) {
            int run = 0;
            for (int k = 1; k < 64; ++k) {
                const int v = coef[kNatural[k]];
                if (v == 0) {
                    ++run;
                    continue;
                }
                // A symbol's run has four bits, so 20 zeros become one 0xF0 for sixteen and a run
                // of 4. Zeros at the end of the block do not come here; one 0x00 covers them.
                for (; run > 15; run -= 16) {
                    ac_symbol(bits, 0xF0);
                }
                const int s = size_of(v);
                ac_symbol(bits, static_cast<std::uint8_t>(run << 4 | s));
                bits.put(bits_of(v, s), s);
                run = 0;
            }
            if (run > 0) {
                ac_symbol(bits, 0x00);
            }
            return;
        }
        if (ah_ == 0) {
            ac_first(bits, coef);
        } else {
            ac_refine(bits, coef);
        }
    }

    // The point transform of an AC coefficient: its magnitude shifted, its sign kept.
    [[nodiscard]] int shifted(int v) const { return v < 0 ? -((-v) >> al_) : v >> al_; }

    void ac_first(BitWriter& bits, const std::array<int, 64>& coef) {
        int run = 0;
        for (int k = ss_; k <= se_; ++k) {
            const int v = shifted(coef[kNatural[k]]);
            if (v == 0) {
                ++run;
                continue;
            }
            // The waiting run covers earlier blocks, so it must come out before this block's first
            // symbol; for later symbols the call does nothing.
            end_of_bands(bits);
            for (; run > 15; run -= 16) {
                ac_symbol(bits, 0xF0);
            }
            const int s = size_of(v);
            ac_symbol(bits, static_cast<std::uint8_t>(run << 4 | s));
            bits.put(bits_of(v, s), s);
            run = 0;
        }
        // Zeros at the end add this block to the run. 0x7FFF is the longest run that symbol 0xE0
        // can carry: 2^14 plus fourteen extra bits.
        if (run > 0 && ++eob_run_ == 0x7FFF) {
            end_of_bands(bits);
        }
    }

    // Coefficients already non-zero get a correction bit; one whose magnitude is now 1 is new and
    // gets a symbol, its run counting the zeros and passing over the non-zero ones. Magnitudes 0,
    // 3, 0, 1 give symbol 0x21, a sign bit, then the 3's correction bit, 1.
    void ac_refine(BitWriter& bits, const std::array<int, 64>& coef) {
        std::array<int, 64> magnitude{};
        int last_new = -1;  // the last coefficient that becomes non-zero in this scan
        for (int k = ss_; k <= se_; ++k) {
            magnitude[static_cast<std::size_t>(k)] = std::abs(coef[kNatural[k]]) >> al_;
            if (magnitude[static_cast<std::size_t>(k)] == 1) {
                last_new = k;
            }
        }
        int run = 0;
        std::vector<int> pending;  // correction bits since the last symbol
        for (int k = ss_; k <= se_; ++k) {
            const int m = magnitude[static_cast<std::size_t>(k)];
            if (m == 0) {
                ++run;
                continue;
            }
            // Needed just while a new coefficient is still to come; otherwise the zeros belong to
            // the end-of-band. The pending bits follow 0xF0 because their coefficients lie before
            // its sixteenth zero.
            while (run > 15 && k <= last_new) {
                end_of_bands(bits);
                ac_symbol(bits, 0xF0);
                run -= 16;
                for (const int b : pending) {
                    bits.put(static_cast<std::uint32_t>(b), 1);
                }
                pending.clear();
            }
            if (m > 1) {
                pending.push_back(m & 1);
                continue;
            }
            end_of_bands(bits);
            // A new coefficient has magnitude 1, so its size is 1. A decoder reads the sign next,
            // 1 for positive, and then the correction bits passed on the way.
            ac_symbol(bits, static_cast<std::uint8_t>(run << 4 | 1));
            bits.put(coef[kNatural[k]] < 0 ? 0 : 1, 1);
            for (const int b : pending) {
                bits.put(static_cast<std::uint32_t>(b), 1);
            }
            pending.clear();
            run = 0;
        }
        // Left-over zeros or correction bits put the block into the run. The bits move to
        // correction_ because they must follow the run's symbol, which is not written yet.
        if (run > 0 || !pending.empty()) {
            ++eob_run_;
            correction_.insert(correction_.end(), pending.begin(), pending.end());
            // A run may be split after any block. One block adds at most 63 bits, so correction_
            // stays within 963.
            if (eob_run_ == 0x7FFF || correction_.size() > 900) {
                end_of_bands(bits);
            }
        }
    }

    const Options& o_;
    const Coefficients& coefficients_;
    std::size_t h_max_ = 1, v_max_ = 1;
    std::size_t mcus_across_ = 0, mcus_down_ = 0;
    std::vector<Component> components_;
    Bytes out_;
    int ss_ = 0, se_ = 63, ah_ = 0, al_ = 0;
    // Carried from block to block within a scan; end_of_bands empties both the run and its
    // correction bits.
    std::size_t eob_run_ = 0;
    std::vector<int> correction_;
};

}  // namespace detail

inline Bytes write(const Options& options, const Coefficients& coefficients) {
    detail::Writer writer(options, coefficients);
    return writer.write();
}

}  // namespace romskin::test::jpeg
