/*
 * Swaps byte order, compares four-byte tags, and starts or flushes byte streams through the
 * functions of io/stream.h.
 */
#include "io/bytes.h"

#include <cstring>

namespace tessoran {

uint32_t swaplong(uint32_t value)
{
    return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

uint16_t swapshort(uint16_t value)
{
    // The shift works on an int, so the cast must drop the old high byte: 0x1234 gives 0x123412,
    // then 0x3412.
    return uint16_t((value >> 8) | (value << 8));
}

int sametag(const void *a, const void *b)
{
    return std::memcmp(a, b, 4) == 0 ? 1 : 0;
}

void initread(byte_input &input, HFILE file, uint64_t offset)
{
    input_from_file(input, file, sizeof input.buffer, offset);
}

void initread(byte_input &input)
{
    input_restart(input);
}

void initwrite(byte_output &output, HFILE file)
{
    output_to_file(output, file, buffered_write_block);
}

bool flushwrite(byte_output &output)
{
    // Unlike output_flush, an empty buffer still makes one write of 0 bytes.
    bool complete = output_write_buffer(output, output.count);
    // Cleared even after a short write, so a later flush does not repeat these bytes.
    output.count = 0;
    return complete;
}

} // namespace tessoran
