/*
 * Splits arguments into one request and a list of operands, and answers a request that needs no
 * run. Parsing prints nothing; it records what answer_request later turns into output and an exit
 * status. Operands and the unknown option stay pointers into argv, whose strings must outlive the
 * CommandLine.
 */
#include "command_line.h"

#include <cstdio>
#include <cstring>

namespace romskin {

CommandLine read_command_line(int argc, const char* const* argv) noexcept {
    CommandLine line;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!options_ended && arg[0] == '-' && arg[1] != '\0') {
            if (std::strcmp(arg, "--") == 0) {
                options_ended = true;
            } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
                // An UnknownOption recorded earlier passes this test, so "--bad --help" ends as
                // Help, while "--version --help" stays Version.
                if (line.request != Request::Help && line.request != Request::Version) {
                    line.request = Request::Help;
                }
            } else if (std::strcmp(arg, "--version") == 0) {
                if (line.request != Request::Help && line.request != Request::Version) {
                    line.request = Request::Version;
                }
            } else if (line.request == Request::Run) {
                line.request = Request::UnknownOption;
                line.unknown_option = arg;
            }
            continue;
        }
        // Keeps the write inside the fixed array: count stops at kMaxOperands, and further
        // operands are not stored.
        if (line.count < line.operands.size()) {
            line.operands[line.count++] = arg;
        }
    }
    return line;
}

bool answer_request(const ProgramInfo& program, const CommandLine& line, int& exit_status) noexcept {
    switch (line.request) {
        case Request::Run: return false;
        case Request::Help:
            (void)std::fputs(program.usage, stdout);
            (void)std::fputs(program.help, stdout);
            exit_status = kExitSuccess;
            return true;
        case Request::Version:
            (void)std::printf("%s (romskin) %s\n", program.name, program.version);
            exit_status = kExitSuccess;
            return true;
        case Request::UnknownOption:
            (void)std::printf("Unknown option: %s\n", line.unknown_option);
            exit_status = usage_error(program);
            return true;
    }
    // Reached only if request holds a value outside the enumeration, since each enumerator returns
    // above.
    return false;
}

int usage_error(const ProgramInfo& program) noexcept {
    (void)std::fputs(program.usage, stdout);
    return kExitUsage;
}

}  // namespace romskin
