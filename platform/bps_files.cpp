/*
 * Callbacks that turn the user pointer, set to this by the constructors, back into its object and
 * pass the call on to the descriptor it refers to.
 */
#include "bps_files.h"

namespace romskin {

// A read that meets the end of the file before size bytes is false.
bool FileInput::read(void* user, std::uint64_t offset, std::uint8_t* data, std::size_t size) noexcept {
    return read_at(static_cast<const FileInput*>(user)->fd_, offset, data, size);
}

bool FileTarget::write(void* user, std::uint64_t offset, const std::uint8_t* data, std::size_t size) noexcept {
    return write_at(static_cast<const FileTarget*>(user)->fd_, offset, data, size);
}

bool FileTarget::read(void* user, std::uint64_t offset, std::uint8_t* data, std::size_t size) noexcept {
    return read_at(static_cast<const FileTarget*>(user)->fd_, offset, data, size);
}

}  // namespace romskin
