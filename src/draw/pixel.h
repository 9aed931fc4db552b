// Pixel access shared by setpixel, getpixel, the shapes and the flood fill.
//
// y counts from the top, rows are stored bottom-up: row y starts at (height - 1 - y) * stride.
// The horizontal limit is the row's byte length, so the fill bytes at the end of a row are
// pixels too. Colours are palette indices at 1, 4 and 8 bits (cut to the depth) and a COLORREF
// 0x00BBGGRR at 24 bits, stored blue, green, red. Other depths are neither read nor written.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "tessoran.h"

namespace tessoran {

// Sets count bytes from out to value: a short stretch (as narrow regions and gradient rows have
// many) with two overlapping stores, a long one with memset.
inline void set_bytes(BYTE *out, int64_t count, BYTE value)
{
    if (count >= 16) {
        std::memset(out, value, size_t(count));
    } else if (count >= 8) {
        const uint64_t v = 0x0101010101010101u * value;
        std::memcpy(out, &v, 8);
        std::memcpy(out + count - 8, &v, 8);
    } else if (count >= 4) {
        const uint32_t v = 0x01010101u * value;
        std::memcpy(out, &v, 4);
        std::memcpy(out + count - 4, &v, 4);
    } else if (count > 0) {
        out[0] = value;
        out[count >> 1] = value;
        out[count - 1] = value;
    }
}

// The record's geometry, read once so that loops over many pixels do not reread the header.
struct pixel_view {
    BYTE *pixels = nullptr;
    int64_t stride = 0;
    int64_t height = 0;
    int bits = 0;

    explicit pixel_view(const dibst &dib)
    {
        if (!dib.pixels || !dib.info)
            return;
        pixels = dib.pixels;
        stride = dib.stride;
        height = dib.info->bmiHeader.biHeight;
        bits = dib.info->bmiHeader.biBitCount;
        if (bits != 1 && bits != 4 && bits != 8 && bits != 24)
            pixels = nullptr;
    }

    // Pixels per row that the addressing accepts (the row's bytes, fill bytes included), and
    // rows; a loop clipped to these visits exactly the pixels that set and get would touch.
    int64_t columns() const
    {
        if (!pixels || stride <= 0)
            return 0;
        return bits == 24 ? stride / 3 : stride * 8 / bits;
    }
    int64_t rows() const { return pixels && height > 0 ? height : 0; }

    bool inside(int64_t x, int64_t y) const { return x >= 0 && y >= 0 && x < columns() && y < rows(); }

    BYTE *row(int64_t y) const { return pixels + (height - 1 - y) * stride; }

    // For coordinates already known to be inside.
    uint32_t get_inside(int64_t x, int64_t y) const
    {
        const BYTE *r = row(y);
        switch (bits) {
        case 1:
            return (r[x >> 3] >> (7 - (x & 7))) & 1;
        case 4:
            return x & 1 ? r[x >> 1] & 0x0F : r[x >> 1] >> 4;
        case 8:
            return r[x];
        default: {
            const BYTE *p = r + 3 * x;
            return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        }
        }
    }

    void set_inside(int64_t x, int64_t y, uint32_t colour) const
    {
        BYTE *r = row(y);
        switch (bits) {
        case 1: {
            BYTE mask = BYTE(0x80 >> (x & 7));
            r[x >> 3] = colour ? BYTE(r[x >> 3] | mask) : BYTE(r[x >> 3] & ~mask);
            break;
        }
        case 4:
            r[x >> 1] = x & 1 ? BYTE((r[x >> 1] & 0xF0) | (colour & 0x0F))
                              : BYTE((r[x >> 1] & 0x0F) | (colour & 0x0F) << 4);
            break;
        case 8:
            r[x] = BYTE(colour);
            break;
        default: {
            BYTE *p = r + 3 * x;
            p[0] = BYTE(colour >> 16);
            p[1] = BYTE(colour >> 8);
            p[2] = BYTE(colour);
        }
        }
    }

    // Writes `colour` from x0 to x1 (inclusive, x0 <= x1, both inside) in row y, left to right.
    void fill_span(int64_t y, int64_t x0, int64_t x1, uint32_t colour) const
    {
        BYTE *r = row(y);
        switch (bits) {
        case 1: {
            const BYTE ones = colour ? 0xFF : 0x00;
            int64_t first = x0 >> 3, last = x1 >> 3;
            BYTE head = BYTE(0xFF >> (x0 & 7)), tail = BYTE(0xFF << (7 - (x1 & 7)));
            if (first == last) {
                BYTE mask = head & tail;
                r[first] = BYTE((r[first] & ~mask) | (ones & mask));
                return;
            }
            r[first] = BYTE((r[first] & ~head) | (ones & head));
            std::memset(r + first + 1, ones, size_t(last - first - 1));
            r[last] = BYTE((r[last] & ~tail) | (ones & tail));
            return;
        }
        case 4: {
            const BYTE nibble = BYTE(colour & 0x0F);
            if (x0 & 1) {
                r[x0 >> 1] = BYTE((r[x0 >> 1] & 0xF0) | nibble);
                ++x0;
            }
            if (x0 > x1)
                return;
            int64_t whole = (x1 - x0 + 1) >> 1;
            std::memset(r + (x0 >> 1), nibble * 0x11, size_t(whole));
            if (!(x1 & 1))
                r[x1 >> 1] = BYTE((r[x1 >> 1] & 0x0F) | nibble << 4);
            return;
        }
        case 8:
            set_bytes(r + x0, x1 - x0 + 1, BYTE(colour));
            return;
        default: {
            // One pixel, then the written part copied after itself until the span is full.
            BYTE *p = r + 3 * x0;
            const size_t total = size_t(x1 - x0 + 1) * 3;
            p[0] = BYTE(colour >> 16);
            p[1] = BYTE(colour >> 8);
            p[2] = BYTE(colour);
            for (size_t done = 3; done < total; done *= 2)
                std::memcpy(p + done, p, std::min(done, total - done));
        }
        }
    }

    uint32_t get(int64_t x, int64_t y) const { return inside(x, y) ? get_inside(x, y) : 0; }
    void set(int64_t x, int64_t y, uint32_t colour) const
    {
        if (inside(x, y))
            set_inside(x, y, colour);
    }
};

// The view with its depth fixed at compile time, so that the depth switch of its pixel access
// folds away in the loops that use it.
template <int Bits> pixel_view fixed_depth(pixel_view view)
{
    view.bits = Bits;
    return view;
}

} // namespace tessoran
