// deckskin <bmpfile> <romfile>: appends a 24x32 card-back picture to a ROM image.
#include "append_tool.h"

int main(int argc, char** argv) { return romskin::run_append_tool(romskin::BlockKind::Cardback, argc, argv); }
