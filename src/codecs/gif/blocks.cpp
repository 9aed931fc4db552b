/*
 * Adapts GIF sub-blocks to the LZW codec through callbacks whose `context` is the stream itself,
 * so the stream must outlive the source or sink.
 */
#include "codecs/gif/blocks.h"

namespace tessoran {

bool skip_sub_blocks(byte_input &input)
{
    for (;;) {
        int count = input_byte(input);
        if (count < 0)
            return false;
        if (count == 0)
            return true;
        if (input_skip(input, uint32_t(count)) < uint32_t(count)) {
            MessageBeep(0);
            return false;
        }
    }
}

namespace {

uint32_t next_sub_block(void *context, uint8_t *block)
{
    byte_input &input = *static_cast<byte_input *>(context);
    int count = input_byte(input);
    // A zero count and an ended input (negative) both return 0; `block` needs room for 255 bytes.
    return count <= 0 ? 0 : input_read(input, block, uint32_t(count));
}

void skip_rest(void *context)
{
    skip_sub_blocks(*static_cast<byte_input *>(context));
}

void put_sub_block(void *context, const uint8_t *bytes, uint32_t count)
{
    byte_output &output = *static_cast<byte_output *>(context);
    // `count` must be 1 to 255: 256 would be stored as 0, which reads as the end of the data.
    output_byte(output, uint8_t(count));
    output_bytes(output, bytes, count);
}

} // namespace

lzw_source sub_block_source(byte_input &input)
{
    return {next_sub_block, skip_rest, &input};
}

lzw_sink sub_block_sink(byte_output &output)
{
    return {put_sub_block, &output};
}

} // namespace tessoran
