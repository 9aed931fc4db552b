// Byte-order helpers, and the buffered byte reader and writer.
//
// Which to use: a new reader takes its bytes from the byte input of io/stream.h (a file or
// memory, the end as a signal). initread/readbyte and initwrite/writebyte/flushwrite are the
// same input and output with the end read as zero bytes, for the formats that are read and
// written a byte at a time. Each file call moves a whole buffer, 1 MiB when writing (no host can
// tell how many bytes one _lread or _lwrite moves; the bytes read and written are the same at any
// block). Their
// state is the stream object on the codec's stack: nothing is shared between calls.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "io/stream.h"
#include "platform/platform.h"

namespace tessoran {

// Little-endian fields of file headers, read from and stored into byte arrays.
inline uint16_t load_le16(const uint8_t *p)
{
    return uint16_t(p[0] | p[1] << 8);
}
inline uint32_t load_le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void store_le16(uint8_t *p, uint32_t value)
{
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
}
inline void store_le32(uint8_t *p, uint32_t value)
{
    store_le16(p, value);
    store_le16(p + 2, value >> 16);
}

// Big-endian fields, for the formats that store them so.
inline uint16_t load_be16(const uint8_t *p)
{
    return uint16_t(p[0] << 8 | p[1]);
}
inline uint32_t load_be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline void store_be16(uint8_t *p, uint32_t value)
{
    p[0] = uint8_t(value >> 8);
    p[1] = uint8_t(value);
}
inline void store_be32(uint8_t *p, uint32_t value)
{
    store_be16(p, value >> 16);
    store_be16(p + 2, value);
}

// Eight bytes in one load or store, for the fast paths that take a word at a time.
inline uint64_t load_le64(const uint8_t *p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return std::endian::native == std::endian::little ? v : __builtin_bswap64(v);
}
inline uint64_t load_be64(const uint8_t *p)
{
    return __builtin_bswap64(load_le64(p));
}
inline void store_le64(uint8_t *p, uint64_t v)
{
    v = std::endian::native == std::endian::little ? v : __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}
inline void store_be64(uint8_t *p, uint64_t v)
{
    store_le64(p, __builtin_bswap64(v));
}

uint32_t swaplong(uint32_t value);
uint16_t swapshort(uint16_t value);
// 1 when the first four bytes of a and b are equal (case matters), else 0.
int sametag(const void *a, const void *b);

// The buffered reader: a file input that asks a whole buffer of each _lread. initread
// starts it on a file positioned where buffered reading starts, which is `offset` from the
// file's start (or restarts it after the file was moved); a memory input works the same way
// without file calls.
void initread(byte_input &input, HFILE file, uint64_t offset = 0);
void initread(byte_input &input);
// The next byte, or 0 from the end of the input on (the end is remembered until the next
// initread; a failing read counts as the end). This is the one place that fixes what a read
// past the end gives for the formats read a byte at a time: 0, as files cut short have always
// read.
inline uint8_t readbyte(byte_input &input)
{
    int byte = input_byte(input);
    return byte < 0 ? 0 : uint8_t(byte);
}

// The buffered writer: a full buffer of buffered_write_block bytes (a block of its own, or the output's
// buffer where that cannot be had) is written when the next byte arrives.
constexpr uint32_t buffered_write_block = uint32_t(1) << 20;
void initwrite(byte_output &output, HFILE file);
inline void writebyte(byte_output &output, uint8_t value)
{
    output_byte(output, value);
}
// Writes what is buffered, also when nothing is (a write of 0 bytes). False when the write came
// up short.
bool flushwrite(byte_output &output);

} // namespace tessoran
