// Builders of test and benchmark inputs, header-only so that the benchmarks can use them
// without GoogleTest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testing_support {

// Little-endian 16- and 32-bit values appended to a byte string, as file headers store them.
inline void put16(std::vector<uint8_t> &out, uint32_t value)
{
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

inline void put32(std::vector<uint8_t> &out, uint32_t value)
{
    put16(out, value);
    put16(out, value >> 16);
}

// A size x size picture, one byte per pixel, top row first: a one-pixel-wide spiral corridor of
// 0 between walls of 1. The rooms lie at even coordinates and are visited ring by ring from the
// outside in, each joined to the next through the pixel between them. A flood fill of it is one
// long chain of short spans, the worst case for a fill's work list.
inline std::vector<uint8_t> spiral_walls(int size)
{
    std::vector<uint8_t> walls(size_t(size) * size, 1);
    auto carve = [&](int x, int y) { walls[size_t(y) * size + x] = 0; };
    int rooms = (size + 1) / 2;
    int top = 0, bottom = rooms - 1, left = 0, right = rooms - 1;
    int px = 0, py = 0; // the previous room
    auto visit = [&](int c, int r) {
        carve(2 * c, 2 * r);
        carve(px + c, py + r); // the pixel between the two rooms (the room itself at the start)
        px = c, py = r;
    };
    while (top <= bottom && left <= right) {
        for (int c = left; c <= right; ++c)
            visit(c, top);
        for (int r = top + 1; r <= bottom; ++r)
            visit(right, r);
        for (int c = right - 1; top < bottom && c >= left; --c)
            visit(c, bottom);
        for (int r = bottom - 1; left < right && r > top; --r)
            visit(left, r);
        ++top, --bottom, ++left, --right;
    }
    return walls;
}

} // namespace testing_support
