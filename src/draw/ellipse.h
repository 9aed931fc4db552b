// The integer ellipse generator shared by ellipse, FilledEllipse and ScreenEllipse.
//
// A midpoint circle of the larger radius R is traced over one octant: the inner coordinate i
// goes 0, 1, 2, ... while the outer coordinate a starts at R and drops by one whenever the
// decision value d goes negative; the offsets along the shorter axis are scaled by the 16.16
// ratio k = shorter radius * 65536 / R. All arithmetic is 64-bit, so boxes of any int size keep
// the same rule; the visible part of a huge box is found arithmetically, not by walking the rest.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "draw/shapes.h"

namespace tessoran::draw {

// Boxes with a larger radius below this are walked step by step (at most 23170 steps); larger
// ones jump to the steps that can reach the clip box.
constexpr int64_t walk_limit = 32768;

struct ellipse_geometry {
    int64_t cx = 0, cy = 0, rx = 0, ry = 0;
    bool wide = false; // rx > ry: R lies along x
    int64_t R = 0, k = 0;

    ellipse_geometry(int64_t x1, int64_t y1, int64_t x2, int64_t y2)
    {
        const int64_t xmin = std::min(x1, x2), xmax = std::max(x1, x2);
        const int64_t ymin = std::min(y1, y2), ymax = std::max(y1, y2);
        cx = xmin + (xmax - xmin) / 2;
        cy = ymin + (ymax - ymin) / 2;
        rx = xmax - cx;
        ry = ymax - cy;
        wide = rx > ry;
        R = wide ? rx : ry;
        if (!empty())
            k = wide ? (ry << 16) / rx : (rx << 16) / ry;
    }

    bool empty() const { return rx == 0 || ry == 0; }
    int64_t scaled(int64_t v) const { return (k * v) >> 16; }

    // The decision value once step i has its outer coordinate a: R^2 + a - a^2 - i^2.
    int64_t decision(int64_t i, int64_t a) const { return R * R + a - a * a - i * i; }

    // The outer coordinate the walk has at step i (0 <= i <= R). The walk drops a while the
    // decision value is negative, so a is the largest value with a (a - 1) <= R^2 - i^2; but it
    // drops a once per step at most, and on the octant's last step once may not be enough
    // (radius 6, 204, 6930, ...), so a can stay one above that value there.
    int64_t outer(int64_t i) const { return i == 0 ? R : std::max(widest(i), widest(i - 1) - 1); }

    // The last step: the walk goes on while i <= a.
    int64_t last_step() const
    {
        int64_t lo = 1, hi = R + 1; // the first i with i > outer(i - 1) lies in [lo, hi]
        while (lo < hi) {
            int64_t mid = lo + (hi - lo) / 2;
            if (mid > outer(mid - 1))
                hi = mid;
            else
                lo = mid + 1;
        }
        return lo - 1;
    }

private:
    static int64_t isqrt(uint64_t t)
    {
        uint64_t r = uint64_t(std::sqrt(double(t)));
        while (r * r > t)
            --r;
        while ((r + 1) * (r + 1) <= t)
            ++r;
        return int64_t(r);
    }
    int64_t widest(int64_t i) const
    {
        const uint64_t t = uint64_t(R * R - i * i);
        const int64_t r = isqrt(t);
        return r + (uint64_t(r) * uint64_t(r + 1) <= t ? 1 : 0);
    }
};

// The smallest i in [lo, hi] for which the monotone predicate holds, or hi + 1.
template <class Pred>
int64_t first_where(int64_t lo, int64_t hi, Pred &&pred)
{
    ++hi;
    while (lo < hi) {
        int64_t mid = lo + (hi - lo) / 2;
        if (pred(mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// The outline's eight points per step, in emission order: for each, which step quantity gives the
// x and the y offset from the centre, and their signs.
enum quantity { inner, outer, scaled_outer, scaled_inner };
struct outline_point {
    quantity x, y;
    int8_t sx, sy;
};
constexpr outline_point wide_points[8] = {
    {inner, scaled_outer, 1, -1},  {inner, scaled_outer, -1, -1}, {inner, scaled_outer, 1, 1},
    {inner, scaled_outer, -1, 1},  {outer, scaled_inner, 1, -1},  {outer, scaled_inner, -1, -1},
    {outer, scaled_inner, 1, 1},   {outer, scaled_inner, -1, 1},
};
constexpr outline_point tall_points[8] = {
    {scaled_inner, outer, 1, -1}, {scaled_inner, outer, -1, -1}, {scaled_inner, outer, 1, 1},
    {scaled_inner, outer, -1, 1}, {scaled_outer, inner, 1, -1},  {scaled_outer, inner, -1, -1},
    {scaled_outer, inner, 1, 1},  {scaled_outer, inner, -1, 1},
};

// Steps first..last of the outline (the walk may end earlier), each of its eight points passed to
// plot when it lies in the clip box, duplicates included.
template <class Plot>
void walk_outline(const ellipse_geometry &g, const clip_box &clip, int64_t first, int64_t last, Plot &&plot)
{
    const outline_point *points = g.wide ? wide_points : tall_points;
    int64_t i = first, a = g.outer(first), d = g.decision(first, a);
    for (;;) {
        const int64_t value[4] = {i, a, g.scaled(a), g.scaled(i)};
        for (int n = 0; n < 8; ++n) {
            const int64_t x = g.cx + points[n].sx * value[points[n].x];
            const int64_t y = g.cy + points[n].sy * value[points[n].y];
            if (clip.contains(x, y))
                plot(x, y);
        }
        d -= 2 * i + 1;
        ++i;
        if (i > a || i > last)
            break;
        if (d < 0) {
            --a;
            d += 2 * a;
        }
    }
}

// The outline walked over all steps. For tests, and for boxes below walk_limit.
template <class Plot>
void trace_outline_walk(const clip_box &clip, int64_t x1, int64_t y1, int64_t x2, int64_t y2, Plot &&plot)
{
    const ellipse_geometry g(x1, y1, x2, y2);
    if (!g.empty())
        walk_outline(g, clip, 0, INT64_MAX, plot);
}

// The outline walked only over the steps at which some point can lie in the clip box. Each of the
// four step quantities is monotone in i, so the steps that put one of the eight points inside
// form an interval; the walk visits the union of the eight intervals in order.
template <class Plot>
void trace_outline_jump(const clip_box &clip, int64_t x1, int64_t y1, int64_t x2, int64_t y2, Plot &&plot)
{
    const ellipse_geometry g(x1, y1, x2, y2);
    if (g.empty() || clip.left > clip.right || clip.top > clip.bottom)
        return;
    const int64_t last = g.last_step();
    auto value = [&](quantity q, int64_t i) {
        switch (q) {
        case inner:
            return i;
        case scaled_inner:
            return g.scaled(i);
        case outer:
            return g.outer(i);
        default:
            return g.scaled(g.outer(i));
        }
    };
    // The steps in [0, last] at which quantity q lies in [lo, hi].
    auto steps_where = [&](quantity q, int64_t lo, int64_t hi, int64_t *from, int64_t *to) {
        if (q == inner || q == scaled_inner) {
            *from = first_where(0, last, [&](int64_t i) { return value(q, i) >= lo; });
            *to = first_where(0, last, [&](int64_t i) { return value(q, i) > hi; }) - 1;
        } else {
            *from = first_where(0, last, [&](int64_t i) { return value(q, i) <= hi; });
            *to = first_where(0, last, [&](int64_t i) { return value(q, i) < lo; }) - 1;
        }
    };
    struct range {
        int64_t from, to;
    };
    range ranges[8];
    int count = 0;
    for (const outline_point &p : g.wide ? wide_points : tall_points) {
        int64_t xf, xt, yf, yt;
        steps_where(p.x, p.sx > 0 ? clip.left - g.cx : g.cx - clip.right,
                    p.sx > 0 ? clip.right - g.cx : g.cx - clip.left, &xf, &xt);
        steps_where(p.y, p.sy > 0 ? clip.top - g.cy : g.cy - clip.bottom,
                    p.sy > 0 ? clip.bottom - g.cy : g.cy - clip.top, &yf, &yt);
        const int64_t from = std::max(xf, yf), to = std::min(xt, yt);
        if (from <= to)
            ranges[count++] = {from, to};
    }
    for (int n = 1; n < count; ++n) // insertion sort by start: at most eight ranges
        for (int m = n; m > 0 && ranges[m].from < ranges[m - 1].from; --m)
            std::swap(ranges[m], ranges[m - 1]);
    for (int n = 0; n < count;) {
        range merged = ranges[n++];
        while (n < count && ranges[n].from <= merged.to + 1)
            merged.to = std::max(merged.to, ranges[n++].to);
        walk_outline(g, clip, merged.from, merged.to, plot);
    }
}

// The outline's points inside the clip box, in emission order, duplicates included.
template <class Plot>
void trace_outline(const clip_box &clip, int64_t x1, int64_t y1, int64_t x2, int64_t y2, Plot &&plot)
{
    const ellipse_geometry g(x1, y1, x2, y2);
    if (g.R < walk_limit)
        trace_outline_walk(clip, x1, y1, x2, y2, plot);
    else
        trace_outline_jump(clip, x1, y1, x2, y2, plot);
}

// The filled ellipse as its spans, span(xa, xb, y) in the walk's order (xa and xb in either order,
// not clipped). For tests, and for boxes below walk_limit.
template <class Span>
void trace_filled_walk(int64_t x1, int64_t y1, int64_t x2, int64_t y2, Span &&span)
{
    const ellipse_geometry g(x1, y1, x2, y2);
    if (g.empty())
        return;
    const int64_t cx = g.cx, cy = g.cy;
    int64_t a = g.R, i = 0, d = g.R;
    int64_t previous = 0; // sa (wide) or si (tall) of the step before
    do {
        if (g.wide) {
            if (d < 0) {
                span(cx + i, cx - i, cy - previous);
                span(cx + i, cx - i, cy + previous);
                --a;
                d += 2 * a;
            }
            const int64_t sa = g.scaled(a), si = g.scaled(i);
            previous = sa;
            span(cx + a, cx - a, cy - si);
            span(cx + a, cx - a, cy + si);
        } else {
            if (d < 0) {
                span(cx + previous, cx - previous, cy - a);
                span(cx + previous, cx - previous, cy + a);
                --a;
                d += 2 * a;
            }
            const int64_t sa = g.scaled(a);
            span(cx + sa, cx - sa, cy - i);
            span(cx + sa, cx - sa, cy + i);
            previous = g.scaled(i);
        }
        d -= 2 * i + 1;
        ++i;
    } while (i <= a);
}

// The filled ellipse row by row: for each row from top to bottom within [top, bottom] that the
// walk would fill, row(y, h) with the half-width of the union of its spans there, which are all
// centred on cx. Every span of a row lies inside the widest one, so the final pixels are those
// of the walk. For boxes of walk_limit and more, whose walk can be billions of steps long.
template <class Row>
void trace_filled_rows(int64_t x1, int64_t y1, int64_t x2, int64_t y2, int64_t top, int64_t bottom, Row &&row)
{
    const ellipse_geometry g(x1, y1, x2, y2);
    if (g.empty())
        return;
    const int64_t last = g.last_step(), k = g.k, R = g.R;
    // The first step in [1, last] whose outer coordinate is below v, or last + 1.
    auto first_below = [&](int64_t v) { return first_where(1, last, [&](int64_t i) { return g.outer(i) < v; }); };
    // The smallest v with scaled(v) >= s (k > 0).
    auto unscaled = [&](int64_t s) { return ((s << 16) + k - 1) / k; };
    const int64_t end_outer = g.outer(last);
    // The last step that lowered a, or 0 when none did.
    const int64_t last_drop = end_outer < R ? first_where(1, last, [&](int64_t i) { return g.outer(i) <= end_outer; }) : 0;

    // Half-width of the union in the rows cy - s and cy + s, or -1 when no span reaches them.
    auto half_width = [&](int64_t s) -> int64_t {
        int64_t h = -1;
        if (g.wide) {
            // Spans of half-width a in the rows at scaled(i) = s: the widest is the first such step.
            if (k > 0 || s == 0) {
                int64_t i = k == 0 ? 0 : unscaled(s);
                if (i <= last)
                    h = std::max(h, g.outer(i));
            }
            // Spans of half-width i, drawn when a drops, in the rows at the scaled a before the drop:
            // the last drop from a value whose scaled value is s.
            if (k == 0 && s != 0)
                return h;
            const int64_t from = k == 0 ? 0 : unscaled(s);
            if (from > R)
                return h;
            const int64_t drop = first_below(from);
            if (drop <= last)
                h = std::max(h, drop);
            else if (last_drop > 0 && (k == 0 || g.outer(last_drop - 1) < unscaled(s + 1)))
                h = std::max(h, last_drop);
        } else {
            // Spans of half-width scaled(a) in the rows at i = s.
            if (s <= last)
                h = std::max(h, g.scaled(g.outer(s)));
            // Spans of half-width scaled(i - 1), drawn when a drops from s at step i.
            if (s >= 1 && s <= R) {
                const int64_t drop = first_below(s);
                if (drop <= last)
                    h = std::max(h, g.scaled(drop - 1));
            }
        }
        return h;
    };
    const int64_t reach = g.wide ? std::max(g.scaled(R), g.scaled(last)) : R;
    for (int64_t y = std::max(top, g.cy - reach), end = std::min(bottom, g.cy + reach); y <= end; ++y) {
        const int64_t h = half_width(y < g.cy ? g.cy - y : y - g.cy);
        if (h >= 0)
            row(y, h);
    }
}

} // namespace tessoran::draw
