/*
 * Fills a fixed table of argument pointers: Windows ignores argv and converts the UTF-16 command
 * line into text_, while elsewhere the pointers refer to argv's own strings.
 */
#include "args.h"

#ifdef _WIN32
#include <windows.h>

// After windows.h, whose types it uses.
#include <shellapi.h>
#endif

namespace romskin {

#ifdef _WIN32

Utf8Args::Utf8Args(int /*argc*/, char** /*argv*/) noexcept {
    int wide_count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &wide_count);
    if (wide == nullptr) {
        return;
    }
    std::size_t used = 0;
    too_many_ = static_cast<std::size_t>(wide_count) > kMaxArgs;
    for (int i = 0; i < wide_count && static_cast<std::size_t>(count_) < kMaxArgs; ++i) {
        const int room = static_cast<int>(text_.size() - used);
        // The length -1 makes the count include the terminating zero, so "ab" takes 3 bytes and
        // the next argument starts right after them.
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text_.data() + used, room, nullptr, nullptr);
        if (bytes <= 0) {
            too_many_ = true;  // no room left: what could not be kept is told, never dropped unseen
            break;
        }
        values_[static_cast<std::size_t>(count_++)] = text_.data() + used;
        used += static_cast<std::size_t>(bytes);
    }
    LocalFree(wide);
}

#else

Utf8Args::Utf8Args(int argc, char** argv) noexcept {
    // With 65 arguments the first 64 are kept and this is set; the spare entry of values_ stays
    // null and ends the list.
    too_many_ = static_cast<std::size_t>(argc) > kMaxArgs;
    for (int i = 0; i < argc && static_cast<std::size_t>(count_) < kMaxArgs; ++i) {
        values_[static_cast<std::size_t>(count_++)] = argv[i];
    }
}

#endif

}  // namespace romskin
