// Looking at and filling image records in tests: pixel values top row first, as palette
// indices (1, 4, 8 bits) or red, green, blue triples (any depth).
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "image/dib.h"
#include "tessoran.h"

namespace testing_support
{

inline const BYTE *record_row(const dibst &dib, int y)
{
    return dib.pixels + size_t(tessoran::dib_header(dib).biHeight - 1 - y) * size_t(dib.stride);
}

// Palette index of pixel (x, y from the top) of a 1-, 4- or 8-bit record.
inline int index_at(const dibst &dib, int x, int y)
{
    const BYTE *row = record_row(dib, y);
    switch (tessoran::dib_header(dib).biBitCount) {
    case 1:
        return (row[x / 8] >> (7 - x % 8)) & 1;
    case 4:
        return (x & 1) ? row[x / 2] & 15 : row[x / 2] >> 4;
    default:
        return row[x];
    }
}

inline std::vector<uint8_t> indices(const dibst &dib)
{
    const BITMAPINFOHEADER &h = tessoran::dib_header(dib);
    std::vector<uint8_t> out;
    for (int y = 0; y < h.biHeight; ++y)
        for (int x = 0; x < h.biWidth; ++x)
            out.push_back(uint8_t(index_at(dib, x, y)));
    return out;
}

// Red, green, blue of every pixel, top row first.
inline std::vector<uint8_t> rgb_of(const dibst &dib)
{
    const BITMAPINFOHEADER &h = tessoran::dib_header(dib);
    std::vector<uint8_t> out;
    for (int y = 0; y < h.biHeight; ++y)
        for (int x = 0; x < h.biWidth; ++x) {
            if (h.biBitCount == 24) {
                const BYTE *p = record_row(dib, y) + 3 * x;
                out.insert(out.end(), {p[2], p[1], p[0]});
            } else {
                const RGBQUAD &c = tessoran::dib_colours(dib)[index_at(dib, x, y)];
                out.insert(out.end(), {c.rgbRed, c.rgbGreen, c.rgbBlue});
            }
        }
    return out;
}

// A record of width x height at `bits` filled with `values` (top row first: an index per pixel
// at 1, 4 and 8 bits, blue, green, red at 24), with colours that differ in every channel.
inline dibst make_record(int width, int height, int bits, const std::vector<uint8_t> &values)
{
    std::vector<uint8_t> info(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
    auto *colours = reinterpret_cast<RGBQUAD *>(info.data() + sizeof(BITMAPINFOHEADER));
    for (int i = 0; i < 256; ++i)
        colours[i] = RGBQUAD{uint8_t(i * 5), uint8_t(i * 11 + 3), uint8_t(255 - i), 0};
    int entries = bits <= 8 ? 1 << bits : 0;
    dibst dib = newdib(width, height, bits, reinterpret_cast<BITMAPINFO *>(info.data()), entries);
    size_t i = 0;
    for (int y = 0; y < height; ++y) {
        BYTE *row = dib.pixels + size_t(height - 1 - y) * size_t(dib.stride);
        for (int x = 0; x < width; ++x) {
            switch (bits) {
            case 1:
                row[x / 8] = BYTE(row[x / 8] | (values[i++] & 1) << (7 - x % 8));
                break;
            case 4:
                row[x / 2] = BYTE(row[x / 2] | (values[i++] & 15) << ((x & 1) ? 0 : 4));
                break;
            case 8:
                row[x] = values[i++];
                break;
            case 24:
                for (int c = 0; c < 3; ++c)
                    row[3 * x + c] = values[i++];
                break;
            }
        }
    }
    return dib;
}

// Values for make_record: runs of random lengths up to `run` of random values below 2^bits
// (bytes at 24 bits).
inline std::vector<uint8_t> random_values(std::mt19937 &rng, int width, int height, int bits, int run = 1)
{
    size_t n = size_t(width) * height * (bits == 24 ? 3 : 1);
    int top = bits == 24 ? 255 : (1 << bits) - 1;
    std::uniform_int_distribution<int> value(0, top), length(1, run);
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n;) {
        uint8_t v = uint8_t(value(rng));
        for (int k = length(rng); k > 0 && i < n; --k)
            out[i++] = v;
    }
    return out;
}

} // namespace testing_support
