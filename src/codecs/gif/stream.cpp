/*
 * Moves bytes between a file or memory block and the fixed buffers inside the stream structs.
 * Reads drain the buffer and refill it only once it is empty; a file of HFILE_ERROR selects memory
 * as the source. Writes collect until the buffer is full, so the caller must flush after its last
 * write. File handles stay open here.
 */
#include "codecs/gif/stream.h"

#include <algorithm>
#include <cstring>

namespace tessoran {

void input_from_file(gif_input &input, HFILE file)
{
    input.file = file;
    input.memory = nullptr;
    input.memory_left = 0;
    input.position = input.end = 0;
}

void input_from_memory(gif_input &input, const uint8_t *bytes, size_t size)
{
    input.file = HFILE_ERROR;
    input.memory = bytes;
    // A null pointer reads as empty input whatever the size. The bytes are not copied here, so
    // they must outlive the reads.
    input.memory_left = bytes ? size : 0;
    input.position = input.end = 0;
}

namespace {

// Refills the empty buffer; false at the end of the input.
bool refill(gif_input &input)
{
    // Emptied first, so a failed refill cannot deliver old bytes again.
    input.position = input.end = 0;
    if (input.file == HFILE_ERROR) {
        // The minimum is taken in size_t, before narrowing, so a huge block keeps its true size.
        uint32_t n = uint32_t(std::min(input.memory_left, sizeof input.buffer));
        if (n == 0)
            return false;
        std::memcpy(input.buffer, input.memory, n);
        input.memory += n;
        input.memory_left -= n;
        input.end = n;
        return true;
    }
    UINT got = _lread(input.file, input.buffer, sizeof input.buffer);
    // HFILE_ERROR comes back as a count larger than the buffer: that ends the input too.
    if (got == 0 || got > sizeof input.buffer)
        return false;
    input.end = got;
    return true;
}

} // namespace

uint32_t input_read(gif_input &input, void *out, uint32_t count)
{
    auto *to = static_cast<uint8_t *>(out);
    uint32_t done = 0;
    while (done < count) {
        if (input.position == input.end && !refill(input))
            break;
        // With 3 bytes buffered and 10 wanted, this takes 3, then 7 after a refill.
        uint32_t n = std::min(count - done, input.end - input.position);
        std::memcpy(to + done, input.buffer + input.position, n);
        input.position += n;
        done += n;
    }
    return done;
}

bool skip_sub_blocks(gif_input &input)
{
    uint8_t block[255];
    for (;;) {
        int count = input_byte(input);
        if (count < 0)
            return false;
        if (count == 0)
            return true;
        if (input_read(input, block, uint32_t(count)) < uint32_t(count)) {
            MessageBeep(0);
            return false;
        }
    }
}

void output_to_file(gif_output &output, HFILE file)
{
    output.file = file;
    output.count = 0;
    output.failed = false;
}

void output_bytes(gif_output &output, const void *bytes, uint32_t count)
{
    const auto *from = static_cast<const uint8_t *>(bytes);
    while (count > 0) {
        if (output.count == sizeof output.buffer)
            output_flush(output);
        uint32_t n = std::min<uint32_t>(count, sizeof output.buffer - output.count);
        std::memcpy(output.buffer + output.count, from, n);
        output.count += n;
        from += n;
        count -= n;
    }
}

void output_flush(gif_output &output)
{
    if (output.count == 0)
        return;
    UINT put = _lwrite(output.file, reinterpret_cast<const char *>(output.buffer), output.count);
    // An error return, as a UINT, also differs from count.
    if (put != output.count) {
        output.failed = true;
        MessageBeep(0);
    }
    // Cleared even after a short write, because output_bytes needs the room to go on; failed stays
    // set.
    output.count = 0;
}

} // namespace tessoran
