// GIF data sub-blocks: a count byte 1..255 and that many bytes, ended by a zero count.
#pragma once

#include "io/stream.h"

namespace tessoran {

// Skips data sub-blocks up to the zero count that ends them. A block shorter than its count
// sounds the default beep. False when the input ends before the zero count.
bool skip_sub_blocks(byte_input &input);

} // namespace tessoran
