/*
 * Buffers reads and writes over file handles, and lets a block of memory be read through the same
 * calls. On the input side next and limit bound the unread bytes, and for a file limit_offset
 * follows the handle's position, which refills, direct reads and seeks keep in step. An input must
 * first be set up by input_from_file or input_from_memory. On the output side a full block is
 * written only when a further byte arrives, so a writer has to end with output_flush.
 */
#include "io/stream.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tessoran {

void input_from_file(byte_input &input, HFILE file, uint32_t block, uint64_t offset)
{
    input.file = file;
    input.memory = nullptr;
    input.memory_size = 0;
    // A block of 0 would make _lread return 0, which input_refill takes for the end of the file.
    input.block = std::clamp<uint32_t>(block, 1, sizeof input.buffer);
    input.next = input.limit = input.buffer;
    input.limit_offset = offset;
    input.ended = false;
}

void input_from_memory(byte_input &input, const uint8_t *bytes, size_t size)
{
    input.file = HFILE_ERROR;
    // A null source points at the input's own buffer with size 0, so next equals limit and the
    // first read ends at once.
    input.memory = bytes ? bytes : input.buffer;
    input.memory_size = bytes ? size : 0;
    input.block = sizeof input.buffer;
    // The whole block is at hand from the start: nothing is ever copied.
    input.next = input.memory;
    input.limit = input.memory + input.memory_size;
    input.limit_offset = input.memory_size;
    input.ended = false;
}

bool input_refill(byte_input &input)
{
    if (input.next < input.limit)
        return true;
    if (input.ended || input.file == HFILE_ERROR) {
        input.ended = true;
        return false;
    }
    UINT got = _lread(input.file, input.buffer, input.block);
    // HFILE_ERROR comes back as a count larger than the block: that ends the input too. The
    // last bytes stay in the buffer, so that a seek back among them needs no file call.
    if (got == 0 || got > input.block) {
        input.ended = true;
        return false;
    }
    input.next = input.buffer;
    input.limit = input.buffer + got;
    input.limit_offset += got;
    return true;
}

uint32_t input_read(byte_input &input, void *out, uint32_t count)
{
    auto *to = static_cast<uint8_t *>(out);
    uint32_t done = 0;
    while (done < count) {
        if (input.next == input.limit) {
            // A request of a whole buffer or more goes from the file straight to its place:
            // copying it through the buffer would only add a pass over every byte.
            uint32_t rest = count - done;
            // With 100 bytes at hand and 10000 wanted, the first pass copies 100 and this one asks
            // _lread for the other 9900. If only 5000 come, the remaining 4900 are fewer than the
            // buffer's 8192 and go through input_refill.
            if (rest >= sizeof input.buffer && input.file != HFILE_ERROR && !input.ended) {
                UINT got = _lread(input.file, to + done, rest);
                if (got == 0 || got > rest) {
                    input.ended = true;
                    break;
                }
                // The buffer's old bytes no longer end at the new limit_offset; left in place,
                // they would make input_seek deliver the wrong bytes for an offset.
                input.next = input.limit = input.buffer;
                input.limit_offset += got;
                done += got;
                continue;
            }
            if (!input_refill(input))
                break;
        }
        uint32_t n = uint32_t(std::min<size_t>(count - done, size_t(input.limit - input.next)));
        std::memcpy(to + done, input.next, n);
        input.next += n;
        done += n;
    }
    return done;
}

uint64_t input_skip(byte_input &input, uint64_t count)
{
    uint64_t done = 0;
    while (done < count) {
        if (input.next == input.limit && !input_refill(input))
            break;
        uint64_t n = std::min<uint64_t>(count - done, uint64_t(input.limit - input.next));
        input.next += n;
        done += n;
    }
    return done;
}

bool input_seek(byte_input &input, uint64_t offset)
{
    input.ended = false;
    if (input.file == HFILE_ERROR) {
        if (offset > input.memory_size) {
            input.next = input.limit;
            input.ended = true;
            return false;
        }
        input.next = input.memory + offset;
        return true;
    }
    // Within the bytes at hand the file need not move.
    uint64_t start = input.limit_offset - uint64_t(input.limit - input.buffer);
    // After two full blocks of 8192, limit_offset is 16384 and start is 8192, so offset 10000
    // lands at buffer + 1808. An offset equal to limit_offset also fits: the next refill reads
    // from where the file already stands.
    if (offset >= start && offset <= input.limit_offset) {
        input.next = input.buffer + (offset - start);
        return true;
    }
    input.next = input.limit = input.buffer;
    // _llseek takes a signed 32-bit offset, so a larger one is refused before the cast could
    // change its value.
    if (offset > uint64_t(INT32_MAX) || _llseek(input.file, LONG(offset), 0) == HFILE_ERROR) {
        input.ended = true;
        return false;
    }
    input.limit_offset = offset;
    return true;
}

uint64_t input_size(byte_input &input)
{
    if (input.file == HFILE_ERROR)
        return input.memory_size;
    // The position is put back after the end is measured, because the next refill and limit_offset
    // rely on it.
    LONG here = _llseek(input.file, 0, 1);
    LONG end = _llseek(input.file, 0, 2);
    if (here == HFILE_ERROR || end == HFILE_ERROR || _llseek(input.file, here, 0) == HFILE_ERROR)
        return 0;
    return uint64_t(end);
}

void input_restart(byte_input &input)
{
    input.ended = false;
    if (input.file != HFILE_ERROR)
        input.next = input.limit = input.buffer;
}

void output_to_file(byte_output &output, HFILE file, uint32_t block)
{
    output.file = file;
    output.count = 0;
    // At least 1, since a block of 0 would leave output_bytes looping without ever taking a byte.
    output.wanted_block = std::max<uint32_t>(block, 1);
    output.block = std::min<uint32_t>(output.wanted_block, sizeof output.buffer);
    output.data = output.buffer;
    output.failed = false;
    output.beep = false;
}

bool output_write_buffer(byte_output &output, uint32_t count)
{
    UINT put = _lwrite(output.file, reinterpret_cast<const char *>(output.data), count);
    if (put == count)
        return true;
    output.failed = true;
    if (output.beep)
        MessageBeep(0);
    return false;
}


namespace {

// Moves the full own buffer into the larger block asked for, where it can be had; false when
// the output goes on in its own buffer.
bool take_wanted_block(byte_output &output)
{
    if (output.block >= output.wanted_block)
        return false;
    if (!output.large || output.large_bytes < output.wanted_block)
        output.large.reset(new (std::nothrow) uint8_t[output.wanted_block]);
    output.large_bytes = output.large ? output.wanted_block : 0;
    if (!output.large) {
        // Lowering the wanted block to the present one keeps a failed allocation from being tried
        // again at each full buffer.
        output.wanted_block = output.block;
        return false;
    }
    std::memcpy(output.large.get(), output.data, output.count);
    output.data = output.large.get();
    output.block = output.wanted_block;
    return true;
}

} // namespace

void output_bytes(byte_output &output, const void *bytes, uint32_t count)
{
    const auto *from = static_cast<const uint8_t *>(bytes);
    while (count > 0) {
        // With 65536 wanted, byte 16385 moves the output into the large block, and byte 65537
        // causes the first write.
        if (output.count == output.block && !take_wanted_block(output)) {
            // A short write is remembered in failed, and count returns to 0 either way, so the
            // bytes that follow still find room.
            output_write_buffer(output, output.count);
            output.count = 0;
        }
        uint32_t n = std::min<uint32_t>(count, output.block - output.count);
        std::memcpy(output.data + output.count, from, n);
        output.count += n;
        from += n;
        count -= n;
    }
}

bool output_flush(byte_output &output)
{
    // The result covers this last write only; an earlier short write shows in failed.
    bool complete = output.count == 0 || output_write_buffer(output, output.count);
    output.count = 0;
    return complete;
}

} // namespace tessoran
