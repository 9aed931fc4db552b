// The buffered byte reader and writer that the codecs use for their image data, and the
// byte-order helpers of big-endian formats.
//
// One 256-byte buffer each, module-wide: a reader calls initread once the file is positioned
// where buffered reading starts, then readbyte; after the last byte readbyte returns 0 for
// ever. A writer calls initwrite after its unbuffered headers, then writebyte, then flushwrite
// before closing. Only one codec may use each at a time.
#pragma once

#include <cstdint>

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

uint32_t swaplong(uint32_t value);
uint16_t swapshort(uint16_t value);
// 1 when the first four bytes of a and b are equal (case matters), else 0.
int sametag(const void *a, const void *b);

void initread();
// The next byte of the file, or 0 from the end of the file on (the end is remembered until
// the next initread; a failing read counts as the end).
uint8_t readbyte(HFILE file);

void initwrite();
// Buffers the byte; a full buffer is written when the next byte arrives.
void writebyte(HFILE file, uint8_t value);
// Writes what is buffered (also when nothing is: a write of 0 bytes).
void flushwrite(HFILE file);

} // namespace tessoran
