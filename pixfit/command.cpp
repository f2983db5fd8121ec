/*
 * Turns the program's arguments into a checked Command, or into an Outcome with the argument at
 * fault noted in the Report. A help or version request is looked for first and ends the work;
 * otherwise an ArgumentReader, driven by the option table, hands over options and names one at a
 * time and the loop stores them. Rules that tie an option to a kind wait until the loop is done,
 * since an option may stand before the kind. The picture and output are filled in only once those
 * checks pass, but a failed call may already have changed the options.
 */
#include "command.h"

#include <array>
#include <cstring>
#include <string_view>

#include "command_line.h"
#include "palette.h"

namespace romskin::pixfit {

namespace {

// The options, in the order of the table below.
enum Option : std::size_t {
    kScale,
    kFit,
    kReduce,
    kDither,
    kGrey,
    kGray,
    kRed,
    kStretch,
    kMatte,
    kForce,
    kPalette,
    kSavePalette
};

// The flag marks an option that takes a value. A new entry needs its enumerator at the same
// position, or the switch below acts on the wrong option.
constexpr std::array<OptionRule, 12> kOptions{{
    {"--scale", false},
    {"--fit", true},
    {"--reduce", false},
    {"--dither", false},
    {"--grey", false},
    {"--gray", false},
    {"--red", false},
    {"--stretch", false},
    {"--matte", true},
    {"--force", false},
    {"--palette", true},
    {"--save-palette", true},
}};

// RRGGBB, with or without a leading '#'.
bool parse_colour(const char* text, Rgb& colour) noexcept {
    if (text == nullptr) {
        return false;
    }
    if (*text == '#') {
        ++text;
    }
    // The length is checked after the '#' is skipped and before any indexing, so the loop can read
    // text[0] to text[5] without passing the end.
    if (std::strlen(text) != 6) {
        return false;
    }
    std::array<std::uint8_t, 3> parts{};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const int high = hex_digit_value(text[2 * i]);
        const int low = hex_digit_value(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        // Two digits give at most 16 * 15 + 15 = 255, so the cast loses nothing; "F8" gives 16 *
        // 15 + 8 = 248.
        parts[i] = static_cast<std::uint8_t>(16 * high + low);
    }
    // Assigned only when all six digits were good, so a refused text leaves the caller's colour as
    // it was.
    colour = Rgb{.red = parts[0], .green = parts[1], .blue = parts[2]};
    return true;
}

// cover, contain or stretch.
bool parse_fit(const char* text, FitMode& mode) noexcept {
    // A string_view must not be built from a null pointer, hence the substitute. The names are
    // compared exactly, so "Cover" is refused.
    const std::string_view name = text == nullptr ? "" : text;
    if (name == "cover") {
        mode = FitMode::Cover;
    } else if (name == "contain") {
        mode = FitMode::Contain;
    } else if (name == "stretch") {
        mode = FitMode::Stretch;
    } else {
        return false;
    }
    return true;
}

Outcome usage_error(Outcome outcome, const char* argument, Report& report) noexcept {
    // Both fields are set together and the outcome is handed back, so a caller can report and
    // return in one statement.
    report.argument = argument;
    return report.outcome = outcome;
}

}  // namespace

Outcome parse_command_line(int argc, const char* const* argv, Command& command, Report& report) noexcept {
    // --help and --version answer whatever else the command line holds.
    switch (help_or_version(argc, argv)) {
        case CommandLine::Help: return report.outcome = Outcome::Help;
        case CommandLine::Version: return report.outcome = Outcome::Version;
        default: break;
    }
    // The rest in order: the first fault is the one reported. The kind is
    // checked where it stands, before anything after it.
    FitOptions& options = command.options;
    std::array<const char*, 3> positional{};
    std::size_t positionals = 0;
    const char* level_rule = nullptr;  // the first of --grey, --gray and --red given
    ArgumentReader reader(argc, argv, kOptions);
    Argument argument;
    while (reader.next(argument)) {
        switch (argument.kind) {
            case Argument::Kind::UnknownOption: return usage_error(Outcome::UnknownOption, argument.text, report);
            case Argument::Kind::MissingValue:
                // The two palette options share one outcome. Of the other options that take a
                // value, --fit has its own and the rest fall to BadMatte, so a new one needs a
                // case here.
                if (argument.option == kPalette || argument.option == kSavePalette) {
                    return usage_error(Outcome::MissingFileName, argument.text, report);
                }
                return usage_error(argument.option == kFit ? Outcome::BadFit : Outcome::BadMatte, argument.text,
                                   report);
            case Argument::Kind::Option:
                switch (argument.option) {
                    case kScale: options.scale = true; break;
                    case kFit:
                        if (!parse_fit(argument.value, options.fit)) {
                            return usage_error(Outcome::BadFit, argument.text, report);
                        }
                        // Naming a fit also turns scaling on, without --scale being given.
                        options.scale = true;
                        break;
                    case kReduce: options.reduce = true; break;
                    case kDither: options.dither = true; break;
                    case kGrey:
                    case kGray:
                    case kRed:
                        options.red = argument.option == kRed;  // the last one given is the rule
                        // The first spelling is kept for the error message while the last one
                        // decides the rule: "--red --grey" leaves red false, but a cardback's
                        // error names --red.
                        if (level_rule == nullptr) {
                            level_rule = argument.text;
                        }
                        break;
                    case kStretch: options.stretch = true; break;
                    case kMatte:
                        if (!parse_colour(argument.value, options.matte)) {
                            return usage_error(Outcome::BadMatte, argument.text, report);
                        }
                        break;
                    case kForce: command.force = true; break;
                    case kPalette: command.palette = argument.value; break;
                    case kSavePalette: command.save_palette = argument.value; break;
                    default: break;
                }
                break;
            case Argument::Kind::Name:
                // Tested before the store below, so a fourth name is reported and never written
                // past the array.
                if (positionals == positional.size()) {
                    return usage_error(Outcome::TooManyArguments, argument.text, report);
                }
                if (positionals == 0) {
                    const std::string_view kind = argument.text;
                    if (kind == "cardback") {
                        options.kind = Kind::Cardback;
                    } else if (kind == "background") {
                        options.kind = Kind::Background;
                    } else {
                        return usage_error(Outcome::UnknownKind, argument.text, report);
                    }
                }
                positional[positionals++] = argument.text;
                break;
        }
    }
    if (positionals < positional.size()) {
        return usage_error(Outcome::MissingArguments, "", report);
    }
    // Set only once all three names are present; a fault found earlier leaves the report's kind
    // untouched.
    report.kind = options.kind;
    if (options.kind == Kind::Background && options.reduce) {
        return usage_error(Outcome::OptionNotForKind, "--reduce", report);
    }
    if (options.kind == Kind::Background && (command.palette != nullptr || command.save_palette != nullptr)) {
        // With both palette options given, --palette is named, whichever came first.
        return usage_error(Outcome::OptionNotForKind, command.palette != nullptr ? "--palette" : "--save-palette",
                           report);
    }
    if (options.kind == Kind::Cardback && (level_rule != nullptr || options.stretch)) {
        return usage_error(Outcome::OptionNotForKind, level_rule != nullptr ? level_rule : "--stretch", report);
    }
    command.picture = positional[1];
    command.output = positional[2];
    report.picture_path = command.picture;
    report.output_path = command.output;
    // The report gets a real string even when no palette was given, never a null pointer.
    report.palette_path = command.palette != nullptr ? command.palette : "";
    return report.outcome = Outcome::Written;
}

}  // namespace romskin::pixfit
