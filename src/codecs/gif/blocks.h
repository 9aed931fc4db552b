// GIF data sub-blocks: a count byte 1..255 and that many bytes, ended by a zero count.
#pragma once

#include "codecs/lzw/gif_lzw.h"
#include "io/stream.h"

namespace tessoran {

// Skips data sub-blocks up to the zero count that ends them. A block shorter than its count
// sounds the default beep. False when the input ends before the zero count.
bool skip_sub_blocks(byte_input &input);

// The LZW decoder's source over the data sub-blocks that follow in `input`: each piece is one
// sub-block (a block cut short by the end of the input gives the bytes it has), a zero count or
// the end of the input ends the data, and after the end code the rest is skipped.
lzw_source sub_block_source(byte_input &input);

// The LZW encoder's sink into `output`: each piece leaves as one sub-block, its count first.
lzw_sink sub_block_sink(byte_output &output);

} // namespace tessoran
