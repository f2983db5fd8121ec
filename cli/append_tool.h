// The run of a tool that appends one block to a ROM image: deckskin and
// feltmat are this run, each with its row of the block table.
#pragma once

#include "blocks.h"
#include "bmp16.h"
#include "outcome.h"
#include "signals.h"

namespace romskin {

// Checks the arguments, opens the bitmap and the ROM image (checked to exist,
// then opened for appending, nothing written yet), makes the block from the
// bitmap and appends it. stated is the bitmap's own size once its header is
// read. From the moment the ROM image is locked, SIGINT, SIGTERM and SIGHUP
// are held off by signals; a ROM image that other runs keep locked for too
// long is reported as not writable.
[[nodiscard]] Outcome append_block(BlockKind kind, int argc, const char* const* argv, RunSignals& signals,
                                   BmpSize& stated) noexcept;

// The whole program: the command line as UTF-8, the run, its one message on
// standard output, and then any signal that was held off. The exit status is
// 0 on every path the run itself ends.
int run_append_tool(BlockKind kind, int argc, char** argv) noexcept;

}  // namespace romskin
