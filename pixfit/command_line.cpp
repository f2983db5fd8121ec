/*
 * Reads the argument list in two passes: the first looks only for a help or version request, the
 * second takes options and the three names in order and returns at the first fault. Which options
 * suit which kind is settled after the second pass, because options may come before the kind. The
 * picture and output names in the finished Command point into argv, so argv must outlive it.
 */
#include <cstring>

#include "pixfit.h"

namespace romskin::pixfit {

namespace {

bool is(const char* argument, const char* text) noexcept { return std::strcmp(argument, text) == 0; }

int hex_digit(char c) noexcept {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    // Zero is a valid digit, so a negative value marks a character that is not one.
    return -1;
}

// RRGGBB, with or without a leading '#'.
bool parse_colour(const char* text, Rgb& colour) noexcept {
    // Null arrives here when --matte is the last argument and has no value after it.
    if (text == nullptr) {
        return false;
    }
    if (*text == '#') {
        ++text;
    }
    if (std::strlen(text) != 6) {
        return false;
    }
    std::uint8_t parts[3] = {};
    for (std::size_t i = 0; i < 3; ++i) {
        const int high = hex_digit(text[2 * i]);
        const int low = hex_digit(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        parts[i] = static_cast<std::uint8_t>(16 * high + low);
    }
    colour = Rgb{.red = parts[0], .green = parts[1], .blue = parts[2]};
    return true;
}

Outcome usage_error(Outcome outcome, const char* argument, Report& report) noexcept {
    report.argument = argument;
    return report.outcome = outcome;
}

}  // namespace

Outcome parse_command_line(int argc, const char* const* argv, Command& command, Report& report) noexcept {
    // --help and --version answer whatever else the command line holds.
    for (int i = 1; i < argc && !is(argv[i], "--"); ++i) {
        // This pass doesn't know which arguments are values, so "--matte --help" gives help. It
        // stops at "--", after which "--help" is just a name.
        if (is(argv[i], "--help") || is(argv[i], "-h")) {
            return report.outcome = Outcome::Help;
        }
        if (is(argv[i], "--version")) {
            return report.outcome = Outcome::Version;
        }
    }
    FitOptions& options = command.options;
    const char* positional[3] = {};
    int positionals = 0;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        // A lone "-" counts as a name, not an option.
        if (!options_end && argument[0] == '-' && argument[1] != '\0') {
            if (is(argument, "--")) {
                // From here on a leading '-' means nothing special, so a picture called "-x.png"
                // can be given.
                options_end = true;
            } else if (is(argument, "--scale")) {
                options.scale = true;
            } else if (is(argument, "--reduce")) {
                options.reduce = true;
            } else if (is(argument, "--dither")) {
                options.dither = true;
            } else if (is(argument, "--grey") || is(argument, "--gray")) {
                options.grey = true;
            } else if (is(argument, "--stretch")) {
                options.stretch = true;
            } else if (is(argument, "--matte")) {
                // The next argument is taken as the colour whatever it looks like: "--matte
                // --scale" is a bad matte.
                if (!parse_colour(i + 1 < argc ? argv[i + 1] : nullptr, options.matte)) {
                    return usage_error(Outcome::BadMatte, argument, report);
                }
                // Steps over the colour, which would otherwise be read as a name.
                ++i;
            } else if (std::strncmp(argument, "--matte=", 8) == 0) {
                // 8 is the length of "--matte=", so "--matte=#00FF80" passes on "#00FF80".
                if (!parse_colour(argument + 8, options.matte)) {
                    return usage_error(Outcome::BadMatte, argument, report);
                }
            } else {
                return usage_error(Outcome::UnknownOption, argument, report);
            }
            continue;
        }
        // Keeps the store below within the array's three places.
        if (positionals == 3) {
            return usage_error(Outcome::TooManyArguments, argument, report);
        }
        if (positionals == 0) {
            if (is(argument, "cardback")) {
                options.kind = Kind::Cardback;
            } else if (is(argument, "background")) {
                options.kind = Kind::Background;
            } else {
                return usage_error(Outcome::UnknownKind, argument, report);
            }
        }
        positional[positionals++] = argument;
    }
    if (positionals < 3) {
        return usage_error(Outcome::MissingArguments, "", report);
    }
    report.kind = options.kind;
    if (options.kind == Kind::Background && options.reduce) {
        return usage_error(Outcome::OptionNotForKind, "--reduce", report);
    }
    if (options.kind == Kind::Cardback && (options.grey || options.stretch)) {
        // When both are given, --grey is the one named.
        return usage_error(Outcome::OptionNotForKind, options.grey ? "--grey" : "--stretch", report);
    }
    command.picture = positional[1];
    command.output = positional[2];
    report.picture_path = command.picture;
    report.output_path = command.output;
    return report.outcome = Outcome::Written;
}

}  // namespace romskin::pixfit
