// The colours of the flood fill: the colour channels that its tolerance compares, and the colour
// that its pattern and gradient kinds give each pixel of the region when it is repainted.
#pragma once

#include <algorithm>
#include <cstdint>

#include "draw/fill_memory.h"
#include "draw/pixel.h"
#include "tessoran.h"

namespace tessoran {

// Fill kinds: 0 and below flat, 1 pattern, 2 linear, 3 box, 4 radial, 5 angular gradient; 6 and
// above are the linear gradient from left to right.
enum fill_kind { kind_pattern = 1, kind_linear = 2, kind_box = 3, kind_radial = 4, kind_angular = 5 };

// The three channels of a pixel value. At 24 bits they are its bytes (channel 0 = bits 0..7, the
// red of a COLORREF); at lower depths the value is a palette index and they are the red, green and
// blue of that entry of the record's logical palette.
struct colour_channels {
    int c[3];
};
colour_channels channels_of(const dibst &target, int bits, uint32_t value);

// The box of the pixels the first pass painted, seed included; both sides at least 1 wide
// (maxx > minx, maxy > miny) whenever colours are computed.
struct fill_bounds {
    int64_t minx, maxx, miny, maxy;
};

// trunc(d * t / n) without overflow for any d of two ints' difference, t >= 0 and 1 <= n < 2^62
// whenever the quotient fits 64 bits; the gradients' t never exceeds twice n.
int64_t scale_truncated(int64_t d, int64_t t, int64_t n);

// The colour of the second pass at a pixel, for a target of 4, 8 or 24 bits. Gradients never give
// c1 itself (the pixels at the start of a gradient are told apart from the flat fill); a pattern is
// tiled from the box's top left corner and its pixels are used as they are.
class fill_colour {
public:
    fill_colour(int bits, int c1, int c2, int kind, int direction, const fill_bounds &box,
                const dibst &pattern);

    uint32_t at(int64_t x, int64_t y) const;

    // The colours of the pixels left..right of row y, into out[0 .. right - left].
    void run(int64_t y, int64_t left, int64_t right, uint32_t *out) const;

    // The same as bytes, for an 8-bit target, where the linear or radial gradient's colours of
    // the run are tabulated; false, with nothing written, where the caller must use run().
    bool run_bytes(int64_t y, int64_t left, int64_t right, BYTE *out) const;

    // The position measure t and its scale n of a gradient at (u, v) inside the box.
    struct measure {
        int64_t t, n;
    };
    measure gradient_measure(int64_t u, int64_t v) const;

    // The gradient colour for a measure.
    uint32_t interpolate(measure m) const;

private:
    // A row of a radial gradient: the offsets du0..du1 of its columns from the centre column, dv
    // of the row from the centre row, and the nearest and farthest |du| among the columns.
    struct radial_span {
        int64_t du0, du1, dv, nearest, farthest;
    };
    radial_span radial_span_of(int64_t y, int64_t left, int64_t right) const;

    // Whether the distances of the columns left..right from the centre column fit radial_row_.
    bool row_fits(int64_t left, int64_t right) const
    {
        int64_t du0 = left - box_.minx - cu_, du1 = right - box_.minx - cu_;
        int64_t reach = std::max(du0 < 0 ? -du0 : du0, du1 < 0 ? -du1 : du1);
        return reach < int64_t(radial_row_.size());
    }

    int bits_;
    int c1_, c2_;
    int kind_;
    int direction_;
    fill_bounds box_;
    int64_t w_, h_;   // maxx - minx, maxy - miny
    int64_t cu_, cv_; // the box centre, relative to its top left corner
    // Gradient colours by measure t, worked out once when the measures are few enough.
    // Left empty when the memory cannot be had: the colours are then worked out per pixel.
    zeroed_array<uint32_t> by_measure_;
    // The radial gradient's colours of one row by distance from the centre column (mutable
    // scratch of run(): one fill_colour serves one fill on one thread).
    mutable zeroed_array<uint32_t> radial_row_;
    // by_measure_ as bytes, for the byte rows of 8-bit targets, and for the radial gradient the
    // measures t at which its byte differs from that of t - 1, in increasing order, with that byte.
    zeroed_array<uint8_t> bytes_by_measure_;
    zeroed_array<uint32_t> radial_steps_;
    zeroed_array<uint8_t> radial_step_colours_;
    size_t radial_step_count_ = 0;
    mutable zeroed_array<int32_t> radial_bounds_; // scratch of run_bytes(): where a row's spans start
    pixel_view pattern_;
    int64_t pattern_width_ = 0, pattern_height_ = 0; // the repeat
    int64_t pattern_columns_ = 0, pattern_rows_ = 0; // what its rows hold
};

// Whether a pattern image has pixels to tile: a width and height of at least 1.
bool pattern_usable(const dibst &pattern);

} // namespace tessoran
