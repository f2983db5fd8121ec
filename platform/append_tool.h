// The run of a tool that appends one block to a ROM image: deckskin and
// feltmat are this run, each with its row of the block table.
#pragma once

#include "blocks.h"
#include "bmp16.h"
#include "outcome.h"

namespace romskin {

// Checks the arguments, opens the bitmap and the ROM image (checked to exist,
// then opened for appending, nothing written yet), makes the block from the
// bitmap and appends it. stated is the bitmap's own size once its header is read.
[[nodiscard]] Outcome append_block(BlockKind kind, int argc, const char* const* argv,
                                   BmpSize& stated) noexcept;

// The whole program: the command line as UTF-8, the run, its one message on
// standard output. The exit status is 0 on every path.
int run_append_tool(BlockKind kind, int argc, char** argv) noexcept;

}  // namespace romskin
