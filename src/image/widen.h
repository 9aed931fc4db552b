// Narrow pixels widened to a record's depth, for readers of depths no record has.
#pragma once

#include <cstdint>

namespace tessoran
{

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

} // namespace tessoran
