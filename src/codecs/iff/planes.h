// Bit planes to pixels and back, eight pixels at a time.
//
// In an ILBM row, byte c of plane p holds bit p of pixels 8c to 8c + 7, the leftmost pixel in
// bit 7. Eight plane bytes (plane p in bits 8p..8p+7 of a 64-bit word) and eight pixel values
// (pixel k in bits 8(7-k)..8(7-k)+7, so that the word stored big-endian is the pixels from the
// left) are the same 8 x 8 bit matrix transposed: one transpose turns either into the other.
#pragma once

#include <cstdint>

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

// Written out byte by byte so that compilers make one load of them.
inline uint64_t load_le64(const uint8_t *p)
{
    return uint64_t(p[0]) | uint64_t(p[1]) << 8 | uint64_t(p[2]) << 16 | uint64_t(p[3]) << 24 |
           uint64_t(p[4]) << 32 | uint64_t(p[5]) << 40 | uint64_t(p[6]) << 48 | uint64_t(p[7]) << 56;
}

inline void store_le64(uint8_t *p, uint64_t v)
{
    for (int i = 0; i < 8; ++i, v >>= 8)
        p[i] = uint8_t(v);
}

// Byte k of the result is pixel k of `pixels` (pixel 0 is the most significant byte).
inline uint8_t pixel_of(uint64_t pixels, int k)
{
    return uint8_t(pixels >> (8 * (7 - k)));
}

inline uint64_t load_be64(const uint8_t *p)
{
    return uint64_t(p[7]) | uint64_t(p[6]) << 8 | uint64_t(p[5]) << 16 | uint64_t(p[4]) << 24 |
           uint64_t(p[3]) << 32 | uint64_t(p[2]) << 40 | uint64_t(p[1]) << 48 | uint64_t(p[0]) << 56;
}

inline void store_be64(uint8_t *p, uint64_t v)
{
    for (int i = 7; i >= 0; --i, v >>= 8)
        p[i] = uint8_t(v);
}

// Eight 4-bit pixels in the byte lanes of `pixels` as four packed bytes (the left pixel in the
// high nibble), pixel 0 in the most significant byte of the result.
inline uint32_t pack_nibbles(uint64_t pixels)
{
    uint64_t t = (pixels | pixels >> 4) & 0x00FF00FF00FF00FFull;
    t = (t | t >> 8) & 0x0000FFFF0000FFFFull;
    return uint32_t(t | t >> 16);
}

// The inverse: four packed bytes (the first in the most significant byte) as eight pixels.
inline uint64_t unpack_nibbles(uint32_t packed)
{
    uint64_t t = packed;
    t = (t | t << 16) & 0x0000FFFF0000FFFFull;
    t = (t | t << 8) & 0x00FF00FF00FF00FFull;
    return (t << 4 & 0x0F000F000F000F00ull) | (t & 0x000F000F000F000Full);
}

} // namespace tessoran
