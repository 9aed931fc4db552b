// TIFF's LZW decoder.
#pragma once

#include <cstdint>

#include "codecs/lzw/strings.h"
#include "io/stream.h"

namespace tessoran {

// TIFF's LZW: 8-bit strings (256 clears, 257 ends), codes packed most significant bit first,
// 9 bits wide at first and one bit wider each time the next free code reaches 511, 1023 and
// 2047: one code earlier than GIF's rule. Each strip is a stream of its own, read from its bytes
// in the input (at most the strip's byte count); the strip's bytes are never collected first.
//
// Its results are those of a byte-at-a-time decoder that starts each strip as after a clear
// code, decodes a code above the next free one like the next free one but then takes 0 as the
// previous code, gives the byte 0 for a first code after a clear that is above the end code,
// restarts at the next byte boundary after an end code (the strip's bytes go on), and reads
// zero bits once the strip's bytes run out (so the rest of the strip is 0).
struct tiff_lzw_decoder {
    byte_input *input;
    uint64_t strip_left; // bytes of the strip not yet taken from the input
    uint8_t block[4096]; // strip bytes taken; the unread ones are [position, available)

    // The bits in `registers` are the strip bits not yet used, the next at bit bit_count - 1;
    // those above bit_count are meaningless. bit_count is 0..63. `exhausted`: the strip's
    // bytes ran out and every later code is 0.
    lzw_registers registers;
    lzw_strings strings;
};

// Starts the strip of `bytes` bytes at the input's position.
void lzwstart(tiff_lzw_decoder &decoder, byte_input &input, uint64_t bytes);
// The next `count` bytes of the strip, in order (0 once its data run out).
void lzwbytes(tiff_lzw_decoder &decoder, uint8_t *out, uint32_t count);

} // namespace tessoran
