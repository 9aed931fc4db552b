// Lines and rectangles, as point tracers clipped to a box, and the writers that put their points
// into an image.
//
// A tracer calls plot(x, y) for every point of the shape that lies inside the clip box, in the
// shape's drawing order, and skips the rest arithmetically: a line from INT_MIN to INT_MAX costs
// no more than the part of it that is visible. Coordinates are 64-bit so that no sum of a
// coordinate and an extent overflows.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "draw/pixel.h"

namespace tessoran::draw {

// Inclusive bounds of the points a tracer passes on; empty when right < left or bottom < top.
struct clip_box {
    int64_t left, top, right, bottom;

    bool contains(int64_t x, int64_t y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};

// The pixels that setpixel would accept.
inline clip_box clip_of(const pixel_view &view)
{
    return {0, 0, view.columns() - 1, view.rows() - 1};
}

// Calls f with a plot(x, y) that writes `colour` at a point known to be inside, with the depth
// fixed at compile time so that the loops over many points do not switch on it per pixel.
template <int Bits, class F> void plot_at_depth(const pixel_view &view, uint32_t colour, F &f)
{
    f([&view, colour](int64_t x, int64_t y) { fixed_depth<Bits>(view).set_inside(x, y, colour); });
}

template <class F> void with_plotter(const pixel_view &view, uint32_t colour, F &&f)
{
    if (!view.pixels)
        return;
    switch (view.bits) {
    case 1:
        return plot_at_depth<1>(view, colour, f);
    case 4:
        return plot_at_depth<4>(view, colour, f);
    case 8:
        return plot_at_depth<8>(view, colour, f);
    default:
        return plot_at_depth<24>(view, colour, f);
    }
}

// The pixels of the line from (x1, y1) to (x2, y2), both ends included, by the integer Bresenham
// rule: the axis of the larger difference (x on a tie) is the major one u and is walked upwards
// from the end with the smaller u; the minor coordinate v steps when the error term is >= 0.
//
// After n steps v has moved m(n) = floor((2 dv n + du) / (2 du)) times and the error term is
// 2 dv (n + 1) - du - 2 du m(n), so the walk can start at the first visible step directly.
template <class Plot>
void trace_line(const clip_box &clip, int64_t x1, int64_t y1, int64_t x2, int64_t y2, Plot &&plot)
{
    const bool xmajor = (x2 > x1 ? x2 - x1 : x1 - x2) >= (y2 > y1 ? y2 - y1 : y1 - y2);
    int64_t u0 = xmajor ? x1 : y1, v0 = xmajor ? y1 : x1;
    int64_t u1 = xmajor ? x2 : y2, v1 = xmajor ? y2 : x2;
    if (u0 > u1) {
        std::swap(u0, u1);
        std::swap(v0, v1);
    }
    auto put = [&](int64_t u, int64_t v) {
        if (xmajor)
            plot(u, v);
        else
            plot(v, u);
    };
    const int64_t ulo = xmajor ? clip.left : clip.top, uhi = xmajor ? clip.right : clip.bottom;
    const int64_t vlo = xmajor ? clip.top : clip.left, vhi = xmajor ? clip.bottom : clip.right;
    const uint64_t du = uint64_t(u1 - u0), dv = uint64_t(v1 > v0 ? v1 - v0 : v0 - v1);
    const int64_t s = v1 > v0 ? 1 : -1;
    if (du == 0) {
        if (u0 >= ulo && u0 <= uhi && v0 >= vlo && v0 <= vhi)
            put(u0, v0);
        return;
    }

    // Minor steps after n major steps, and the error term then (|e| < 2 du, so it fits).
    // du, dv and n are below 2^32, so dv * n fits 64 bits unsigned.
    auto minor_steps = [&](uint64_t n, int64_t *error) {
        uint64_t p = dv * n, q = p / du, r = p % du;
        bool up = 2 * r >= du;
        if (error)
            *error = int64_t(2 * dv) - int64_t(du) + 2 * (int64_t(r) - (up ? int64_t(du) : 0));
        return int64_t(q) + (up ? 1 : 0);
    };
    // The first step n with m(n) >= m, for 1 <= m <= dv: ceil(du (2m - 1) / (2 dv)).
    auto first_step_with = [&](int64_t m) -> int64_t {
        uint64_t t = du * uint64_t(m), q = t / dv, r = t % dv;
        int64_t rest = 2 * int64_t(r) - int64_t(du);
        return rest > 0 ? int64_t(q) + 1 : int64_t(q) - int64_t(uint64_t(-rest) / (2 * dv));
    };

    // Steps whose u is visible, then whose v is visible (m is non-decreasing in n).
    int64_t first = std::max<int64_t>(0, ulo - u0), last = std::min<int64_t>(int64_t(du), uhi - u0);
    int64_t mlo = s > 0 ? vlo - v0 : v0 - vhi, mhi = s > 0 ? vhi - v0 : v0 - vlo;
    mlo = std::max<int64_t>(mlo, 0);
    mhi = std::min<int64_t>(mhi, int64_t(dv));
    if (first > last || mlo > mhi)
        return;
    if (mlo > 0)
        first = std::max(first, first_step_with(mlo));
    if (mhi < int64_t(dv))
        last = std::min(last, first_step_with(mhi + 1) - 1);
    if (first > last)
        return;

    int64_t e = 0;
    int64_t u = u0 + first, v = v0 + s * minor_steps(uint64_t(first), &e);
    const int64_t end = u0 + last, flat = int64_t(2 * dv), steep = int64_t(2 * dv) - int64_t(2 * du);
    for (;;) {
        put(u, v);
        if (u == end)
            break;
        ++u;
        if (e < 0) {
            e += flat;
        } else {
            v += s;
            e += steep;
        }
    }
}

// Sorted corners of a rectangle given in any order.
struct corners {
    int64_t left, top, right, bottom;
    corners(int64_t x1, int64_t y1, int64_t x2, int64_t y2)
        : left(std::min(x1, x2)), top(std::min(y1, y2)), right(std::max(x1, x2)), bottom(std::max(y1, y2))
    {
    }
};

// The outline: top row, bottom row (left to right), left column, right column (top to bottom).
// Corners come twice, as do all pixels of a rectangle one pixel high or wide.
template <class Plot>
void trace_rect_outline(const clip_box &clip, int64_t x1, int64_t y1, int64_t x2, int64_t y2, Plot &&plot)
{
    const corners c(x1, y1, x2, y2);
    const int64_t xa = std::max(c.left, clip.left), xb = std::min(c.right, clip.right);
    const int64_t ya = std::max(c.top, clip.top), yb = std::min(c.bottom, clip.bottom);
    for (int64_t y : {c.top, c.bottom})
        if (y >= clip.top && y <= clip.bottom)
            for (int64_t x = xa; x <= xb; ++x)
                plot(x, y);
    for (int64_t x : {c.left, c.right})
        if (x >= clip.left && x <= clip.right)
            for (int64_t y = ya; y <= yb; ++y)
                plot(x, y);
}

// The filled rectangle: column by column from the left, each column from the top.
template <class Plot>
void trace_rect_fill(const clip_box &clip, int64_t x1, int64_t y1, int64_t x2, int64_t y2, Plot &&plot)
{
    const corners c(x1, y1, x2, y2);
    const int64_t xa = std::max(c.left, clip.left), xb = std::min(c.right, clip.right);
    const int64_t ya = std::max(c.top, clip.top), yb = std::min(c.bottom, clip.bottom);
    for (int64_t x = xa; x <= xb; ++x)
        for (int64_t y = ya; y <= yb; ++y)
            plot(x, y);
}

// recht_filled on a view: the pixels of trace_rect_fill, written a clipped row at a time. The
// column order of the trace is not observable (one colour, and the call returns only when every
// pixel is written), so the final pixels are the same.
inline void fill_rect(const pixel_view &view, int64_t x1, int64_t y1, int64_t x2, int64_t y2, uint32_t colour)
{
    const clip_box clip = clip_of(view);
    const corners c(x1, y1, x2, y2);
    const int64_t xa = std::max(c.left, clip.left), xb = std::min(c.right, clip.right);
    const int64_t ya = std::max(c.top, clip.top), yb = std::min(c.bottom, clip.bottom);
    if (xa > xb)
        return;
    for (int64_t y = ya; y <= yb; ++y)
        view.fill_span(y, xa, xb, colour);
}

} // namespace tessoran::draw
