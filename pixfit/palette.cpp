// Palette files read line by line from the bytes in memory, and pictures
// through pixfit's own decoder.
#include "palette.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "byte_source.h"
#include "colour.h"
#include "pixfit.h"

namespace romskin::pixfit {

namespace {

// The different colours met, in the order met, and whether there were more
// than it holds.
class Distinct {
public:
    // A linear search drops a repeat before the capacity test, so a 256-colour table that pads
    // itself with copies does not set more_. Only a 257th different colour does, and it is not
    // kept.
    void add(Rgb c) noexcept {
        if (std::find(colours_.begin(), colours_.begin() + static_cast<std::ptrdiff_t>(count_), c) !=
            colours_.begin() + static_cast<std::ptrdiff_t>(count_)) {
            return;
        }
        if (count_ < colours_.size()) {
            colours_[count_++] = c;
        } else {
            more_ = true;
        }
    }
    [[nodiscard]] bool full() const noexcept { return more_; }

    // The colours into given, or the fault they have.
    void finish(GivenColours& given) const noexcept {
        // count stays 0 on each fault below; the colours are copied only once all the tests have
        // passed.
        given.count = 0;
        if (count_ == 0) {
            given.fault = PaletteFault::NoColours;
            return;
        }
        // Tested before the grid, so a palette with too many colours is refused for that even if
        // two of them also coincide, and the pair loop below runs over kCardColours colours at
        // most.
        if (count_ > kCardColours) {
            given.fault = PaletteFault::TooManyColours;
            // With more_ set, count_ is 256, so found is 257, which stands for "more than 256".
            given.found = more_ ? count_ + 1 : count_;
            return;
        }
        // Each colour is compared with those before it, so first is the one met earlier in the
        // file.
        for (std::size_t i = 0; i < count_; ++i) {
            for (std::size_t k = 0; k < i; ++k) {
                const Rgb& a = colours_[k];
                const Rgb& b = colours_[i];
                if (bgr555_from_rgb(a.blue, a.green, a.red) == bgr555_from_rgb(b.blue, b.green, b.red)) {
                    given.fault = PaletteFault::SameOnTheGrid;
                    given.first = a;
                    given.second = b;
                    return;
                }
            }
        }
        std::copy_n(colours_.begin(), count_, given.colours.begin());
        given.count = count_;
        given.fault = PaletteFault::None;
    }

private:
    // 256 holds all that a JASC or Adobe table can give; only a GIMP file, a hex list or a picture
    // can go past it.
    std::array<Rgb, 256> colours_{};
    std::size_t count_ = 0;
    bool more_ = false;
};

// The file's lines, each without its line end and the spaces around it.
class Lines {
public:
    // Only a view of the bytes: they must outlive this object and its copies. A copy has its own
    // position, which is why the format readers take Lines by value.
    explicit Lines(std::span<const std::uint8_t> bytes) noexcept
        : text_(reinterpret_cast<const char*>(bytes.data()),  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
                bytes.size()) {
        // Left in place, the mark would be part of the first line, and the comparison with "GIMP
        // Palette" or "JASC-PAL" would fail.
        if (text_.starts_with("\xEF\xBB\xBF")) {
            text_.remove_prefix(3);  // a UTF-8 byte order mark
        }
    }

    // The first line, the lines left as they are.
    [[nodiscard]] std::string_view first() const noexcept {
        Lines copy = *this;
        std::string_view line;
        return copy.next(line) ? line : std::string_view{};
    }

    // Gives the next line, or returns false at the end and leaves line as it was. A blank line
    // comes back as true with an empty view, so callers must handle it. A line end closing the
    // file adds no further empty line.
    bool next(std::string_view& line) noexcept {
        if (at_ >= text_.size()) {
            return false;
        }
        // Without another '\n', find gives npos, the largest value, and min turns that into the
        // end of the text.
        const std::size_t end = std::min(text_.find('\n', at_), text_.size());
        line = trim(text_.substr(at_, end - at_));
        // After a last line without a line end this is one past the size, hence the >= in the test
        // above.
        at_ = end + 1;
        return true;
    }

    static std::string_view trim(std::string_view s) noexcept {
        // '\r' counts as a space, so files with CR LF line ends read the same as those with LF.
        const auto space = [](char c) noexcept { return c == ' ' || c == '\t' || c == '\r'; };
        while (!s.empty() && space(s.front())) {
            s.remove_prefix(1);
        }
        while (!s.empty() && space(s.back())) {
            s.remove_suffix(1);
        }
        return s;
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

// A decimal number of at most 3 digits up to `most`, after spaces; the rest after it.
bool take_number(std::string_view& s, unsigned most, unsigned& value) noexcept {
    s = Lines::trim(s);
    std::size_t digits = 0;
    value = 0;
    // Up to four digits are taken, so that a fourth is noticed and refused, while value cannot
    // pass 9999. "007" is read as 7; "0012" is refused for its length.
    while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9' && digits < 4) {
        value = 10 * value + static_cast<unsigned>(s[digits] - '0');
        ++digits;
    }
    if (digits == 0 || digits > 3 || value > most) {
        return false;
    }
    s.remove_prefix(digits);
    // The number has to end at a space, a tab or the end of the text: "12a" and "255,0,0" fail. By
    // then s has already moved on, so after a false result it is not to be parsed again.
    return s.empty() || s.front() == ' ' || s.front() == '\t';
}

// Three numbers 0 to 255, red, green and blue; with `rest`, anything may follow them.
bool take_rgb(std::string_view line, bool rest, Rgb& c) noexcept {
    std::array<unsigned, 3> v{};
    for (unsigned& component : v) {
        if (!take_number(line, 255, component)) {
            return false;
        }
    }
    c = Rgb{static_cast<std::uint8_t>(v[0]), static_cast<std::uint8_t>(v[1]), static_cast<std::uint8_t>(v[2])};
    // Without `rest`, a fourth column refuses the line, though c is already written. With it the
    // third number must still end properly: "255 0 0 Red" passes, "255 0 0Red" does not.
    return rest || Lines::trim(line).empty();
}

// GIMP: "GIMP Palette", then lines of red, green, blue and a name; the
// name and column lines and '#' comments passed over.
PaletteFault gimp(Lines lines, Distinct& colours) noexcept {
    std::string_view line;
    (void)lines.next(line);
    while (lines.next(line)) {
        // The lines come trimmed, so an indented '#' is recognised too. These lines are skipped
        // wherever they stand, not just in the header.
        if (line.empty() || line.front() == '#' || line.starts_with("Name:") || line.starts_with("Columns:")) {
            continue;
        }
        Rgb c;
        // A single line that is not a colour refuses the whole file. A file with no colour lines
        // passes here and becomes NoColours in finish.
        if (!take_rgb(line, true, c)) {
            return PaletteFault::NotAPalette;
        }
        colours.add(c);
    }
    return PaletteFault::None;
}

// JASC-PAL (Paint Shop Pro): "JASC-PAL", "0100", the number of colours, then
// one line of red, green and blue for each.
PaletteFault jasc(Lines lines, Distinct& colours) noexcept {
    std::string_view line;
    (void)lines.next(line);
    unsigned count = 0;
    // The order of the || operands is the order of the file: each next() moves on one line, so the
    // version is checked before line is overwritten by the count. A count of 0 is accepted here
    // and ends as NoColours.
    if (!lines.next(line) || line != "0100" || !lines.next(line) || !take_number(line, 256, count) ||
        !Lines::trim(line).empty()) {
        return PaletteFault::NotAPalette;
    }
    for (unsigned i = 0; i < count; ++i) {
        Rgb c;
        // A blank line among the colours fails here, since take_rgb finds no number in it.
        if (!lines.next(line) || !take_rgb(line, false, c)) {
            return PaletteFault::NotAPalette;
        }
        colours.add(c);
    }
    // Only blank lines may follow the announced colours, so a count that is too low refuses the
    // file instead of dropping its last colours.
    while (lines.next(line)) {
        if (!line.empty()) {
            return PaletteFault::NotAPalette;
        }
    }
    return PaletteFault::None;
}

// RRGGBB or #RRGGBB, separated by spaces, tabs, commas or lines.
PaletteFault hex_list(Lines lines, Distinct& colours) noexcept {
    std::string_view line;
    while (lines.next(line)) {
        if (line.starts_with(";") || line.starts_with("//")) {
            continue;
        }
        while (!line.empty()) {
            const std::size_t end = std::min(line.find_first_of(" \t,"), line.size());
            std::string_view token = line.substr(0, end);
            // Drops the token and its separator; min covers the last token, which has none after
            // it.
            line.remove_prefix(std::min(end + 1, line.size()));
            // Separators in a row leave empty tokens: "FF0000, 00FF00" gives "FF0000", then an
            // empty one between comma and space, then "00FF00".
            if (token.empty()) {
                continue;
            }
            if (token.front() == '#') {
                token.remove_prefix(1);
            }
            // Exactly six characters also keeps the indexes 2 * i and 2 * i + 1 below within the
            // token.
            if (token.size() != 6) {
                return PaletteFault::NotAPalette;
            }
            std::array<std::uint8_t, 3> v{};
            for (std::size_t i = 0; i < 3; ++i) {
                const int high = hex_digit_value(token[2 * i]);
                const int low = hex_digit_value(token[2 * i + 1]);
                if (high < 0 || low < 0) {
                    return PaletteFault::NotAPalette;
                }
                // Two digits make one component: "1F" is 16 * 1 + 15 = 31.
                v[i] = static_cast<std::uint8_t>(16 * high + low);
            }
            colours.add(Rgb{v[0], v[1], v[2]});
        }
    }
    return PaletteFault::None;
}

// Adobe's colour table: 256 entries of red, green and blue; in a file of 772
// bytes then the number of colours and the entry that is transparent (0xFFFF
// for none), big-endian.
PaletteFault adobe(std::span<const std::uint8_t> file, Distinct& colours) noexcept {
    // The file must be 768 or 772 bytes long, which read_colours checks before calling; the
    // entries are read here without a further test.
    constexpr std::size_t kEntries = 256;
    std::size_t count = kEntries;
    // 256 is an index the loop does not reach, so it means that no entry is transparent. The
    // 0xFFFF of a 772-byte file works the same way.
    std::size_t transparent = kEntries;
    if (file.size() == 3 * kEntries + 4) {
        // High byte first: 0x00 0x10 is 16 colours.
        count = std::size_t{file[768]} << 8 | file[769];
        transparent = std::size_t{file[770]} << 8 | file[771];
        if (count == 0 || count > kEntries) {
            return PaletteFault::NotAPalette;
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (i != transparent) {
            colours.add(Rgb{file[3 * i], file[3 * i + 1], file[3 * i + 2]});
        }
    }
    return PaletteFault::None;
}

// A picture's colours: those of its fully opaque pixels.
PaletteFault picture(std::span<const std::uint8_t> file, Distinct& colours) noexcept {
    SpanSource memory(file);
    // The decoder fills a report of its own; whatever stopped it, the caller learns only
    // NotAPalette.
    DecodedPicture decoded;
    Report report;
    if (decode_picture(memory.source(), decoded, report) != Outcome::Written) {
        return PaletteFault::NotAPalette;
    }
    const std::span<const std::uint8_t> pixels = decoded.pixels();
    // Stops at the 257th different colour: further pixels could not change the result, and each
    // costs a search through 256 colours.
    for (std::size_t i = 0; i + 4 <= pixels.size() && !colours.full(); i += 4) {
        if (pixels[i + 3] == 255) {
            colours.add(Rgb{pixels[i], pixels[i + 1], pixels[i + 2]});
        }
    }
    // pixels views the decoder's memory, so it is released only after the loop. A failed decode
    // leaves nothing to release.
    release_picture(decoded);
    return PaletteFault::None;
}

bool is_picture(std::span<const std::uint8_t> file) noexcept {
    // The signature's characters are cast because char may be signed: '\x89' would then be -119
    // and not equal the byte 137.
    const auto starts = [&](std::string_view signature) noexcept {
        return file.size() >= signature.size() &&
               std::equal(signature.begin(), signature.end(), file.begin(),
                          [](char a, std::uint8_t b) noexcept { return static_cast<std::uint8_t>(a) == b; });
    };
    return starts("\x89PNG") || starts("BM") || starts("\xFF\xD8\xFF") || starts("GIF8");
}

// The colours of the file in whichever format it is.
PaletteFault read_colours(std::span<const std::uint8_t> file, Distinct& colours) noexcept {
    // A picture's signature settles the format: if decoding then fails, the text formats are not
    // tried.
    if (is_picture(file)) {
        return picture(file, colours);
    }
    const Lines lines(file);
    const std::string_view head = lines.first();
    if (head == "GIMP Palette") {
        return gimp(lines, colours);
    }
    if (head == "JASC-PAL") {
        return jasc(lines, colours);
    }
    // An Adobe table has no signature, only its size, so it comes last: a hex list that happens to
    // be 768 bytes long is still read as a list.
    const PaletteFault listed = hex_list(lines, colours);
    if (listed != PaletteFault::None && (file.size() == 768 || file.size() == 772)) {
        // The failed attempt may have added colours before its fault; they must not mix with the
        // table's.
        colours = Distinct{};
        return adobe(file, colours);
    }
    return listed;
}

}  // namespace

// given is cleared first, so nothing of an earlier palette remains. A reader's fault is passed on
// as it is; otherwise finish judges the colours.
void read_palette(std::span<const std::uint8_t> file, GivenColours& given) noexcept {
    given = GivenColours{};
    Distinct colours;
    const PaletteFault fault = read_colours(file, colours);
    if (fault != PaletteFault::None) {
        given.fault = fault;
        return;
    }
    colours.finish(given);
}

Outcome read_palette_file(std::span<const std::uint8_t> file, GivenColours& given, Report& report) noexcept {
    if (file.size() > kMaxPaletteFileBytes) {
        // fault stays None here, with no colours: the refusal shows only in the outcome.
        given = GivenColours{};
        return report.outcome = Outcome::PaletteTooLarge;
    }
    read_palette(file, given);
    // found is set only for TooManyColours, so palette_colours is 0 otherwise, also for a palette
    // that was accepted.
    report.palette_colours = given.found;
    report.same_first = given.first;
    report.same_second = given.second;
    switch (given.fault) {
        case PaletteFault::None: return report.outcome = Outcome::Written;
        case PaletteFault::NotAPalette: return report.outcome = Outcome::NotAPalette;
        case PaletteFault::NoColours: return report.outcome = Outcome::PaletteWithoutColours;
        case PaletteFault::TooManyColours: return report.outcome = Outcome::PaletteTooManyColours;
        case PaletteFault::SameOnTheGrid: return report.outcome = Outcome::PaletteSameOnTheGrid;
    }
    // Reached only if fault holds a value outside the enumerators. With no default above, a
    // compiler can warn when a new fault lacks its case.
    return report.outcome = Outcome::NotAPalette;
}

std::size_t write_gimp_palette(std::span<const Rgb> colours, const char* name, std::span<char> out) noexcept {
    std::size_t length = 0;
    // snprintf returns the length the whole text needs, without its terminating zero. With 10
    // bytes free, a result of 10 is therefore already cut. length is then set to the full size,
    // which marks the failure for the loop and the return, so out must hold one byte more than the
    // text.
    const auto put = [&](int written) noexcept {
        if (written < 0 || static_cast<std::size_t>(written) >= out.size() - length) {
            length = out.size();  // cut: too small
            return;
        }
        length += static_cast<std::size_t>(written);
    };
    if (out.empty()) {
        return 0;
    }
    // The name on one line: a control character in it (a file name may hold a line end) becomes a space.
    std::array<char, 256> one_line{};
    std::size_t n = 0;
    // Stops at 255 characters, so the last element stays the terminating zero.
    for (const char* c = name; *c != '\0' && n + 1 < one_line.size(); ++c) {
        // The cast keeps bytes from 0x80 up, such as those of UTF-8, from being negative and
        // replaced. A line end left in the name would start a line that gimp() refuses as no
        // colour.
        one_line[n++] = static_cast<unsigned char>(*c) < 0x20 ? ' ' : *c;
    }
    put(std::snprintf(out.data(), out.size(), "GIMP Palette\nName: %s\nColumns: 0\n#\n", one_line.data()));
    for (const Rgb& c : colours) {
        if (length >= out.size()) {
            break;
        }
        // 255, 128, 0 becomes "255 128   0", a tab and "#ff8000". The hex value stands in the name
        // column, which gimp() passes over when it reads the file back.
        put(std::snprintf(out.data() + length, out.size() - length, "%3u %3u %3u\t#%02x%02x%02x\n", c.red, c.green,
                          c.blue, c.red, c.green, c.blue));
    }
    // After a cut, out still holds the beginning of the text; the 0 tells the caller not to use
    // it.
    return length >= out.size() ? 0 : length;
}

std::size_t write_used_palette(std::span<const std::uint8_t> bmp, std::size_t colours, const char* output_path,
                               std::span<char> out) noexcept {
    std::array<Rgb, kCardColours> used{};
    const std::size_t count = std::min(colours, kCardColours);
    constexpr std::size_t kPaletteAt = 54;  // the palette after the file's and the info header
    // All the entries must be there before one is read: 15 colours need 54 + 60 = 114 bytes.
    if (bmp.size() < kPaletteAt + 4 * count) {
        return 0;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = kPaletteAt + 4 * i;
        // A BMP palette entry is blue, green, red and a fourth byte, which is passed over; entry 1
        // starts at byte 58.
        used[i] = Rgb{.red = bmp[at + 2], .green = bmp[at + 1], .blue = bmp[at]};
    }
    // name ends up just after the last separator of either kind, or stays the whole path if there
    // is none. A path ending in a separator gives an empty name.
    const char* name = output_path;
    for (const char* c = output_path; *c != '\0'; ++c) {
        if (*c == '/' || *c == '\\') {
            name = c + 1;
        }
    }
    return write_gimp_palette(std::span(used).first(count), name, out);
}

}  // namespace romskin::pixfit
