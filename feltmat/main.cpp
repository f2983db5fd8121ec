// feltmat <bmpfile> <romfile>: appends a 240x160 background picture to a ROM image.
#include "append_tool.h"

int main(int argc, char** argv) { return romskin::run_append_tool(romskin::BlockKind::Background, argc, argv); }
