// Byte streams under the GIF cores: a buffered input over a file or a block of memory, and a
// buffered output over a file. The header, colour tables, extensions and image data are all
// read through the input, so a file costs one _lread per 8 KiB however it is laid out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace tessoran {

struct gif_input {
    HFILE file;            // the file read from, or HFILE_ERROR for memory
    const uint8_t *memory; // the bytes not yet delivered when reading from memory
    size_t memory_left;
    uint32_t position, end; // the undelivered bytes of buffer are [position, end)
    uint8_t buffer[8192];
};

void input_from_file(gif_input &input, HFILE file);
void input_from_memory(gif_input &input, const uint8_t *bytes, size_t size);
// Copies up to count bytes to out and returns how many came: fewer only at the end of the
// input (a failing read counts as the end).
uint32_t input_read(gif_input &input, void *out, uint32_t count);
// The next byte, or -1 at the end of the input.
inline int input_byte(gif_input &input)
{
    if (input.position < input.end)
        return input.buffer[input.position++];
    uint8_t byte;
    return input_read(input, &byte, 1) == 1 ? byte : -1;
}

struct gif_output {
    HFILE file;
    uint32_t count; // bytes waiting in buffer
    bool failed;    // some write came up short
    uint8_t buffer[16384];
};

// Skips data sub-blocks (a count byte 1..255 and that many bytes) up to the zero count that
// ends them. A block shorter than its count sounds the default beep. False when the input
// ends before the zero count.
bool skip_sub_blocks(gif_input &input);

void output_to_file(gif_output &output, HFILE file);
void output_bytes(gif_output &output, const void *bytes, uint32_t count);
// Writes what waits; a short write sets `failed` and sounds the default beep.
void output_flush(gif_output &output);

} // namespace tessoran
