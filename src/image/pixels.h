// Pixels packed in bytes and words, shared by the codecs that move them a word at a time.
#pragma once

#include <cstdint>

namespace tessoran {

// A 16-bit sample as the nearest 8-bit value, round(v * 255 / 65535): the narrowing of every
// reader of 16-bit samples.
inline uint8_t narrow16(uint32_t v)
{
    return uint8_t((v + 128) / 257);
}

// Pixel i of a byte holding one (8 bits) or two (4 bits, high nibble first) pixels.
inline int pixel_of(uint8_t byte, int i, int bits)
{
    if (bits == 8)
        return byte;
    return (i & 1) ? (byte & 0x0F) : (byte >> 4);
}

// Byte lane k of a word of eight 8-bit pixels, pixel 0 in the most significant byte (the word
// loaded big-endian from eight pixel bytes).
inline uint8_t lane_of(uint64_t pixels, int k)
{
    return uint8_t(pixels >> (8 * (7 - k)));
}

// Eight 4-bit pixels in the byte lanes of `pixels` as four packed bytes (the left pixel in the
// high nibble), pixel 0 in the most significant byte of the word and of the result.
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

// Two 2-bit pixels (bits 3-2 and 1-0 of a nibble, the first pixel high) as the two nibbles of
// one byte of a 4-bit record: a byte of four 2-bit pixels b widens to pair_nibbles[b >> 4] and
// pair_nibbles[b & 15].
struct pair_nibble_table {
    uint8_t byte[16];
    constexpr pair_nibble_table() : byte()
    {
        for (int v = 0; v < 16; ++v)
            byte[v] = uint8_t((v >> 2) << 4 | (v & 3));
    }
};
inline constexpr pair_nibble_table pair_nibbles;

// `width` pixels of red, green, blue at `from` as blue, green, red at `to` (or the other way:
// the swap is its own inverse). The two rows of 3 * width bytes must not overlap.
void swap_red_blue(const uint8_t *from, uint8_t *to, uint32_t width);

} // namespace tessoran
