// The library's byte input and output. Every reader takes its bytes from a `byte_input` and
// every writer that buffers puts them into a `byte_output`; both live on the codec's stack, so
// no two calls share anything.
//
// The input reads a file handle or a block of memory behind one interface:
//   input_byte / input_read    the next byte (or -1) / up to n bytes, fewer only at the end
//   input_skip / input_seek    move on by n bytes / to an offset from the start of the source
//   input_offset / input_size  where the next byte comes from / how long the source is
//   input_at_hand / input_take the bytes already buffered, for fast paths / marks some used
//   input_ended                a read found nothing (no more reads until a seek or restart)
//   input_memory               the whole source of a memory input
// The end is a signal, never a made-up byte: input_byte answers -1 and input_read a short
// count. Once a file read delivered nothing the input stays ended (no more reads) until it is
// restarted or moved with input_seek. Codecs use the input through these functions only; its
// fields belong to this header and stream.cpp.
//
// A file input asks `block` bytes of each _lread (8 KiB unless told); an input_read of a whole
// buffer or more reads what the buffer lacks straight into the destination. The buffered
// reader and writer of io/bytes.h are this input and output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/platform.h"

namespace tessoran {

// The fields are the input's own: codecs never read or move them.
struct byte_input {
    const uint8_t *next;   // the next byte to deliver
    const uint8_t *limit;  // the bytes at hand are [next, limit)
    HFILE file;            // the file read from, or HFILE_ERROR for memory
    const uint8_t *memory; // the whole source when reading memory
    size_t memory_size;
    uint64_t limit_offset; // offset in the source of the byte at `limit`
    uint32_t block;        // bytes asked of each _lread, 1..sizeof buffer
    bool ended;            // a read delivered nothing: no more reads until a restart or seek
    uint8_t buffer[8192];
};

// Reads `file` from its current position, which the caller says is `offset` (0 for a file just
// opened); offsets of input_offset and input_seek count from the file's start.
void input_from_file(byte_input &input, HFILE file, uint32_t block = sizeof(byte_input::buffer),
                     uint64_t offset = 0);
// Reads `size` bytes at `bytes` (null reads as empty). The bytes are not copied: they must stay
// while the input is used.
void input_from_memory(byte_input &input, const uint8_t *bytes, size_t size);

// Refills the bytes at hand; false at the end. For input_byte's slow path.
bool input_refill(byte_input &input);

// The next byte, or -1 at the end of the input.
inline int input_byte(byte_input &input)
{
    if (input.next < input.limit || input_refill(input))
        return *input.next++;
    return -1;
}

// The bytes already at hand, in order: a fast path takes several of them at once and says how
// many with input_take. Empty when the buffer is used up (input_refill brings the next bytes,
// false at the end).
struct input_bytes {
    const uint8_t *data;
    size_t size;
};
inline input_bytes input_at_hand(const byte_input &input)
{
    return {input.next, size_t(input.limit - input.next)};
}
// Marks the first `count` bytes at hand as read (count at most input_at_hand's size).
inline void input_take(byte_input &input, size_t count)
{
    input.next += count;
}
// The whole source of a memory input ({nullptr, 0} for a file input), for a library that takes
// the bytes of a file as one block instead of reading them.
inline input_bytes input_memory(const byte_input &input)
{
    return input.file == HFILE_ERROR ? input_bytes{input.memory, input.memory_size} : input_bytes{nullptr, 0};
}

// True once a read found nothing more: every later read delivers nothing until input_seek or
// input_restart. (The bytes at hand are then used up.)
inline bool input_ended(const byte_input &input)
{
    return input.ended;
}

// Copies up to count bytes to out and returns how many came: fewer only at the end of the
// input (a failing read counts as the end).
uint32_t input_read(byte_input &input, void *out, uint32_t count);
// Passes over up to count bytes and returns how many there were.
uint64_t input_skip(byte_input &input, uint64_t count);
// Offset in the source of the next byte.
inline uint64_t input_offset(const byte_input &input)
{
    return input.limit_offset - uint64_t(input.limit - input.next);
}
// Moves to `offset` from the start of the source and clears the end; false when the offset lies
// past the end of the source or the file cannot be positioned there (the input is then ended).
bool input_seek(byte_input &input, uint64_t offset);
// Bytes in the whole source: the memory's size, or the file's length (0 when it cannot be told).
uint64_t input_size(byte_input &input);
// Drops the bytes at hand and the end signal: the next byte comes from the file's current
// position (the bytes dropped count as passed). Memory inputs only clear the end signal.
void input_restart(byte_input &input);

struct byte_output {
    HFILE file;
    uint32_t count; // bytes waiting in buffer, 0..block
    uint32_t block; // a full buffer of this many bytes is written when the next byte arrives
    uint32_t wanted_block; // the block asked for, taken once `buffer` is full
    bool failed;    // some write came up short
    bool beep;      // sound the default beep at each short write (the GIF writer's signal)
    uint8_t *data = buffer; // where the bytes wait: `buffer`, or `large`
    std::unique_ptr<uint8_t[]> large; // a block larger than `buffer`, when one was asked for
    uint32_t large_bytes = 0;
    uint8_t buffer[16384];

    byte_output() = default;
    byte_output(const byte_output &) = delete;
    byte_output &operator=(const byte_output &) = delete;
};

// Writes to `file` in full buffers of `block` bytes. A block larger than the output's own buffer
// is allocated for it once that buffer is full, so that a small file takes none; where it cannot
// be had, the own buffer is used (the bytes written are the same).
void output_to_file(byte_output &output, HFILE file, uint32_t block = sizeof(byte_output::buffer));
void output_bytes(byte_output &output, const void *bytes, uint32_t count);
inline void output_byte(byte_output &output, uint8_t value)
{
    if (output.count == output.block)
        output_bytes(output, &value, 1);
    else
        output.data[output.count++] = value;
}
// Where `count` bytes can be made in place at the end of the buffer, to be kept with
// output_keep; null when fewer than that are free (output_bytes then).
inline uint8_t *output_room(byte_output &output, uint32_t count)
{
    return output.block - output.count >= count ? output.data + output.count : nullptr;
}
// Keeps the first `count` bytes made at output_room.
inline void output_keep(byte_output &output, uint32_t count)
{
    output.count += count;
}
// Writes the first `count` bytes of the buffer with one _lwrite; a short write sets `failed`
// (and beeps when `beep` is set). True when every byte went out.
bool output_write_buffer(byte_output &output, uint32_t count);
// Writes what waits (nothing when nothing does); a short write sets `failed`. True when every
// byte went out.
bool output_flush(byte_output &output);

} // namespace tessoran
