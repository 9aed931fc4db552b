// TIFF's LZW decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "io/stream.h"

namespace tessoran
{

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
//
// The decoded bytes go to a window that holds the strip's output since the last clear code.
// Every learnt string is a copy of bytes already decoded (the previous string and the first
// byte of the one after it, which follow each other in the output), so an entry is only where
// its string lies in the window and its length, and a code is decoded by copying its string
// from there, 16 bytes a step. The window starts with the 256 single bytes, so every code is
// copied the same way, and with a few bytes an entry for the rare strings that a code above the
// next free one makes, which do not lie in the output.
struct tiff_lzw_decoder {
    byte_input *input = nullptr;
    uint64_t strip_left = 0; // bytes of the strip not yet taken from the input

    // Strip bytes taken: bytes[0, available). They are the block's, followed by 8 zero bytes;
    // or, where the input holds many of the strip's bytes in memory, those bytes where they lie
    // (borrowed: `bytes` is not `block`). The next code starts at bit `bit` (most significant
    // bit first).
    const uint8_t *bytes = block;
    uint8_t block[4096 + 8] = {};
    uint32_t available = 0;
    uint64_t bit = 0;

    // How the next code is read: 0 normally; after a clear or end code, or at the strip's
    // start, the next code is the first of a stream; after a code above the next free one, the
    // previous string is not the one just written.
    uint8_t state = 0;
    bool exhausted = false; // the strip's bytes ran out: every later byte is 0
    uint32_t size = 9;      // bits per code
    uint32_t next = 258;    // the next free code

    // The previous string: where it lies in the window, its length, and (after a code above
    // the next free one) the first byte of the string written last.
    uint32_t previous_at = 0, previous_length = 0;
    uint8_t last_first = 0;

    // Each code's string: where in the window (low 32 bits), and its length. Slot 4096 takes the
    // entry a full table would learn, which no code reaches.
    uint64_t strings[4097] = {};

    // The window: [0, window_start) the single bytes and the entries' own strings, then the
    // output. [given, written) is decoded and not handed out yet; strings learnt since the
    // last clear start at clear_at or later.
    std::unique_ptr<uint8_t[]> window;
    size_t capacity = 0;
    size_t given = 0, written = 0, clear_at = 0;
};

// Starts the strip of `bytes` bytes at the input's position.
void lzwstart(tiff_lzw_decoder &decoder, byte_input &input, uint64_t bytes);
// The next `count` bytes of the strip, in order (0 once its data run out), valid until the next
// call; null when there was no memory for them.
const uint8_t *lzwbytes(tiff_lzw_decoder &decoder, uint32_t count);
// Whether every further byte of the strip is 0: its data ran out and all decoded were handed out.
bool lzw_drained(const tiff_lzw_decoder &decoder);
// The strip's bytes taken from the input and used so far.
uint64_t lzw_used(const tiff_lzw_decoder &decoder, uint64_t strip_bytes);

} // namespace tessoran
