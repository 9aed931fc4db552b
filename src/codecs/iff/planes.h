// Bit planes to pixels and back, eight pixels at a time.
//
// In an ILBM row, byte c of plane p holds bit p of pixels 8c to 8c + 7, the leftmost pixel in
// bit 7. Eight plane bytes (plane p in bits 8p..8p+7 of a 64-bit word) and eight pixel values
// (pixel k in bits 8(7-k)..8(7-k)+7, so that the word stored big-endian is the pixels from the
// left) are the same 8 x 8 bit matrix transposed: one transpose turns either into the other.
#pragma once

#include <cstdint>

#include "codecs/iff/byterun1.h"
#include "image/pixels.h"
#include "io/bytes.h"

namespace tessoran {

// Transposes the 8 x 8 bit matrix whose row r is byte r (least significant first) of x and
// whose column c is bit c of each byte: bit 8r + c goes to bit 8c + r.
inline uint64_t transpose_bits(uint64_t x)
{
    uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x ^= t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x ^= t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    x ^= t ^ (t << 28);
    return x;
}

// Transposes the 8 x 8 byte matrix whose row i is w[i] and whose column c is byte c (least
// significant first) of each word: byte c of w[i] goes to byte i of w[c]. With it, eight plane
// words of eight byte columns each become eight column words of eight planes each (and back).
inline void transpose_bytes(uint64_t (&w)[8])
{
    for (int i = 0; i < 4; ++i) {
        uint64_t t = ((w[i] >> 32) ^ w[i + 4]) & 0x00000000FFFFFFFFull;
        w[i + 4] ^= t;
        w[i] ^= t << 32;
    }
    for (int i : {0, 1, 4, 5}) {
        uint64_t t = ((w[i] >> 16) ^ w[i + 2]) & 0x0000FFFF0000FFFFull;
        w[i + 2] ^= t;
        w[i] ^= t << 16;
    }
    for (int i : {0, 2, 4, 6}) {
        uint64_t t = ((w[i] >> 8) ^ w[i + 1]) & 0x00FF00FF00FF00FFull;
        w[i + 1] ^= t;
        w[i] ^= t << 8;
    }
}

namespace iff {

// The 8-bit pixels 0 .. width - 1 of a row from `planes` (1 to 8) plane rows `plane_bytes` apart,
// plane p supplying bit p, with the given vector set: false, with nothing written, where the
// build or the processor lacks it. `plain` is a 64-bit transpose at a time, the reference for
// the others.
bool planar_row_using(vector_set set, const uint8_t *rows, uint32_t plane_bytes, int planes, int width,
                      uint8_t *row);

// The other way: the pixels 0 .. width - 1 of a 4- or 8-bit record row as `depth` plane rows of
// W16 / 8 bytes each (the padding pixels 0 bits), with the given vector set: false, with nothing
// written, where the build lacks it (there is no AVX2 form). `plain` is the reference.
bool plane_row_using(vector_set set, const uint8_t *row, int depth, int width, uint8_t *planes);

} // namespace iff

} // namespace tessoran
