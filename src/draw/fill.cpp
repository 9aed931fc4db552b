// filldib: the flood fill of the 4-connected region around a seed.
//
// A pixel is open when it matches the seed (the same value; or, with a tolerance, each colour
// channel within the tolerance of the seed's) or when the mask is in use and holds 0 there, which
// lets the fill pass through without paint. The region is the set of open pixels connected to the
// seed. Its pixels whose mask holds 1 (all of them without a mask) take the flat colour c1, the
// mark image gets 1 on the whole region, and the painted pixels with the seed give the box that
// the gradients span. For the pattern and gradient kinds a second walk goes from the seed through
// the region, stepping upwards only into pixels whose mask holds 1; what it reaches is repainted
// with the colour of its position and loses its mark again.
//
// Both walks only read the images and collect their result in bit planes; the pixels and marks
// are written afterwards, in one sweep. A fill that paints as it goes sees a pixel change only
// when it reaches that pixel itself, so the pixels it reaches are the ones connected through the
// entry state, which is what is searched here. A fill that cannot get its working memory changes
// nothing.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <vector>

#include "draw/fill_colours.h"
#include "draw/pixel.h"
#include "tessoran.h"

namespace tessoran {

namespace {

// One bit per pixel of the fill's area, each row a whole number of 64-bit words.
class bit_plane {
public:
    // Throws std::bad_alloc when the plane cannot be had.
    void allocate(int64_t width, int64_t height)
    {
        per_row_ = (width + 63) / 64;
        if (uint64_t(per_row_) * uint64_t(height) > SIZE_MAX / sizeof(uint64_t) / 2)
            throw std::bad_alloc();
        words_.assign(size_t(per_row_ * height), 0);
    }

    bool test(int64_t x, int64_t y) const { return row(y)[x >> 6] >> (x & 63) & 1; }

    void set_run(int64_t y, int64_t left, int64_t right)
    {
        uint64_t *r = row(y);
        for (int64_t w = left >> 6; w <= right >> 6; ++w) {
            uint64_t bits = ~uint64_t(0);
            if (w == left >> 6)
                bits &= ~uint64_t(0) << (left & 63);
            if (w == right >> 6)
                bits &= ~uint64_t(0) >> (63 - (right & 63));
            r[w] |= bits;
        }
    }

    // The first x from `x` on whose bit is `value`, or a position past `last` when there is none
    // up to it.
    int64_t next(int64_t y, int64_t x, int64_t last, bool value) const
    {
        const uint64_t *r = row(y);
        int64_t w = x >> 6;
        uint64_t bits = (value ? r[w] : ~r[w]) & ~uint64_t(0) << (x & 63);
        while (!bits) {
            if (++w > last >> 6)
                return last + 1;
            bits = value ? r[w] : ~r[w];
        }
        return w * 64 + std::countr_zero(bits);
    }

    // Calls f(left, right) for each run of set bits of row y within [first, last].
    template <class F> void for_each_run(int64_t y, int64_t first, int64_t last, F &&f) const
    {
        for (int64_t x = next(y, first, last, true); x <= last;) {
            int64_t end = std::min(next(y, x, last, false) - 1, last);
            f(x, end);
            x = end + 1 <= last ? next(y, end + 1, last, true) : last + 1;
        }
    }

private:
    uint64_t *row(int64_t y) { return words_.data() + y * per_row_; }
    const uint64_t *row(int64_t y) const { return words_.data() + y * per_row_; }

    std::vector<uint64_t> words_;
    int64_t per_row_ = 0;
};

// A mask or mark image: pixels beyond its own rows read as 0 and take no writes. Coordinates are
// never negative here.
struct clipped_image {
    pixel_view view;
    int64_t columns, rows;

    explicit clipped_image(const dibst &dib) : view(dib), columns(view.columns()), rows(view.rows()) {}

    uint32_t get(int64_t x, int64_t y) const { return x < columns && y < rows ? view.get_inside(x, y) : 0; }
    void set(int64_t x, int64_t y, uint32_t value) const
    {
        if (x < columns && y < rows)
            view.set_inside(x, y, value);
    }
};

// Pixels that a row of `stride` bytes holds at `bits` per pixel.
int64_t row_capacity(int64_t stride, int64_t bits)
{
    if (stride <= 0 || bits <= 0)
        return 0;
    return bits == 24 ? stride / 3 : stride * 8 / bits;
}

struct point {
    int32_t x, y;
};

class flood_fill {
public:
    flood_fill(const dibst &target, int c1, int tolerance, const dibst &mask, bool use_mask, const dibst &mark)
        : target_(target), palette_(target), mask_(use_mask ? mask : dibst{}), mark_(mark), c1_(c1),
          tolerance_(tolerance),
          use_mask_(use_mask)
    {
        const BITMAPINFOHEADER &header = target.info->bmiHeader;
        bits_ = header.biBitCount;
        width_ = std::min<int64_t>(header.biWidth, row_capacity(target.stride, bits_));
        height_ = header.biHeight;
    }

    void run(int64_t x, int64_t y, int c2, int kind, int direction, const dibst &pattern);

private:
    bool inside(int64_t x, int64_t y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }

    // The target's value; at depths that pixel access does not support every pixel reads as 0.
    uint32_t value(int64_t x, int64_t y) const { return target_.pixels ? target_.get_inside(x, y) : 0; }

    void prepare_matching();
    bool matches(uint32_t v) const;
    bool open(int64_t x, int64_t y) const
    {
        return matches(value(x, y)) || (use_mask_ && mask_.get(x, y) == 0);
    }
    bool paintable(int64_t x, int64_t y) const { return !use_mask_ || mask_.get(x, y) == 1; }

    void find_region(int64_t x, int64_t y);
    void push_openings(int64_t y, int64_t left, int64_t right);
    void find_repainted(int64_t x, int64_t y);
    void paint(const fill_colour *colour);

    pixel_view target_;
    const dibst &palette_; // the target record, for the colours of its palette indices
    clipped_image mask_, mark_;
    int c1_;
    int tolerance_;
    bool use_mask_;
    int bits_;
    int64_t width_, height_;

    uint32_t seed_value_ = 0;
    bool palette_matches_[256] = {};              // below 24 bits: whether a value matches
    int64_t low_[3] = {}, high_[3] = {};          // at 24 bits with a tolerance: channel ranges
    bool nothing_matches_ = false;                // a negative tolerance

    bit_plane reached_;   // the region
    bit_plane repainted_; // what the second walk reaches, when a mask is in use
    fill_bounds extent_{};    // rows and columns of the region
    fill_bounds box_{};       // the seed and the painted pixels
    std::vector<point> work_; // start points of pending runs
};

void flood_fill::prepare_matching()
{
    bool exact = tolerance_ == 0;
    nothing_matches_ = tolerance_ < 0;
    colour_channels seed = channels_of(palette_, bits_, seed_value_);
    if (bits_ == 24) {
        for (int i = 0; i < 3; ++i) {
            low_[i] = int64_t(seed.c[i]) - tolerance_;
            high_[i] = int64_t(seed.c[i]) + tolerance_;
        }
        return;
    }
    for (uint32_t v = 0; v < 256; ++v) {
        if (exact) {
            palette_matches_[v] = v == seed_value_;
            continue;
        }
        colour_channels c = channels_of(palette_, bits_, v);
        bool within = !nothing_matches_;
        for (int i = 0; i < 3; ++i)
            within = within && c.c[i] >= int64_t(seed.c[i]) - tolerance_ &&
                     c.c[i] <= int64_t(seed.c[i]) + tolerance_;
        palette_matches_[v] = within;
    }
}

bool flood_fill::matches(uint32_t v) const
{
    if (bits_ != 24)
        return palette_matches_[v & 0xFF];
    if (tolerance_ == 0)
        return v == seed_value_;
    if (nothing_matches_)
        return false;
    int64_t c0 = v & 0xFF, c1 = v >> 8 & 0xFF, c2 = v >> 16 & 0xFF;
    return c0 >= low_[0] && c0 <= high_[0] && c1 >= low_[1] && c1 <= high_[1] && c2 >= low_[2] &&
           c2 <= high_[2];
}

// Pushes one start point for each run of open pixels of row y within [left, right] that is not
// part of the region yet. A run is always taken into the region whole, so one pixel tells.
void flood_fill::push_openings(int64_t y, int64_t left, int64_t right)
{
    for (int64_t x = left; x <= right;) {
        if (!open(x, y)) {
            ++x;
            continue;
        }
        if (!reached_.test(x, y))
            work_.push_back({int32_t(x), int32_t(y)});
        do
            ++x;
        while (x <= right && open(x, y));
    }
}

// The region around an open start pixel, as maximal runs of open pixels per row.
void flood_fill::find_region(int64_t x, int64_t y)
{
    work_.push_back({int32_t(x), int32_t(y)});
    while (!work_.empty()) {
        point p = work_.back();
        work_.pop_back();
        y = p.y;
        if (reached_.test(p.x, y))
            continue;
        int64_t left = p.x, right = p.x;
        while (left > 0 && open(left - 1, y))
            --left;
        while (right < width_ - 1 && open(right + 1, y))
            ++right;
        reached_.set_run(y, left, right);
        extent_.minx = std::min(extent_.minx, left);
        extent_.maxx = std::max(extent_.maxx, right);
        extent_.miny = std::min(extent_.miny, y);
        extent_.maxy = std::max(extent_.maxy, y);

        int64_t first = left, last = right;
        if (use_mask_) {
            while (first <= right && !paintable(first, y))
                ++first;
            while (last >= first && !paintable(last, y))
                --last;
        }
        if (first <= last) {
            box_.minx = std::min(box_.minx, first);
            box_.maxx = std::max(box_.maxx, last);
            box_.miny = std::min(box_.miny, y);
            box_.maxy = std::max(box_.maxy, y);
        }

        if (y < height_ - 1)
            push_openings(y + 1, left, right);
        if (y > 0)
            push_openings(y - 1, left, right);
    }
}

// The part of the region that the second walk reaches from the seed while a mask is in use: runs
// of region pixels, entered downwards anywhere and upwards only where the mask holds 1.
void flood_fill::find_repainted(int64_t x, int64_t y)
{
    work_.clear();
    work_.push_back({int32_t(x), int32_t(y)});
    while (!work_.empty()) {
        point p = work_.back();
        work_.pop_back();
        y = p.y;
        if (repainted_.test(p.x, y))
            continue;
        int64_t left = p.x, right = p.x;
        while (left > 0 && reached_.test(left - 1, y))
            --left;
        while (right < width_ - 1 && reached_.test(right + 1, y))
            ++right;
        repainted_.set_run(y, left, right);

        if (y < height_ - 1) {
            reached_.for_each_run(y + 1, left, right, [&](int64_t a, int64_t) {
                if (!repainted_.test(a, y + 1))
                    work_.push_back({int32_t(a), int32_t(y + 1)});
            });
        }
        if (y > 0) {
            reached_.for_each_run(y - 1, left, right, [&](int64_t a, int64_t b) {
                if (repainted_.test(a, y - 1))
                    return;
                for (int64_t i = a; i <= b; ++i) {
                    if (mask_.get(i, y - 1) == 1) {
                        work_.push_back({int32_t(i), int32_t(y - 1)});
                        return;
                    }
                }
            });
        }
    }
}

// Writes the result: the flat colour, or the colour of the position where the second walk
// reached, on the region's paintable pixels; the marks on the whole region.
void flood_fill::paint(const fill_colour *colour)
{
    for (int64_t y = extent_.miny; y <= extent_.maxy; ++y) {
        reached_.for_each_run(y, extent_.minx, extent_.maxx, [&](int64_t left, int64_t right) {
            for (int64_t x = left; x <= right; ++x) {
                bool again = colour && (!use_mask_ || repainted_.test(x, y));
                if (target_.pixels && paintable(x, y))
                    target_.set_inside(x, y, again ? colour->at(x, y) : uint32_t(c1_));
                mark_.set(x, y, again ? 0 : 1);
            }
        });
    }
}

void flood_fill::run(int64_t x, int64_t y, int c2, int kind, int direction, const dibst &pattern)
{
    if (!inside(x, y))
        return;
    seed_value_ = value(x, y);
    box_ = {x, x, y, y};
    if (int64_t(seed_value_) == c1_ && tolerance_ <= 0)
        return;
    prepare_matching();

    // The seed itself is open unless nothing matches; the scan to its right starts anyway.
    std::optional<point> start;
    if (open(x, y))
        start = point{int32_t(x), int32_t(y)};
    else if (x + 1 < width_ && open(x + 1, y))
        start = point{int32_t(x + 1), int32_t(y)};
    if (!start)
        return;
    extent_ = {start->x, start->x, start->y, start->y};

    bool second = kind >= 1 && (bits_ == 4 || bits_ == 8 || bits_ == 24) &&
                  (kind != kind_pattern || pattern_usable(pattern));
    try {
        reached_.allocate(width_, height_);
        find_region(start->x, start->y);
        second = second && box_.maxx > box_.minx && box_.maxy > box_.miny;
        if (second && use_mask_) {
            repainted_.allocate(width_, height_);
            find_repainted(x, y);
        }
    } catch (const std::exception &) {
        return; // no memory for the working state: leave the images as they are
    }

    std::optional<fill_colour> colour;
    if (second)
        colour.emplace(bits_, c1_, c2, kind, direction, box_, pattern);
    paint(colour ? &*colour : nullptr);
}

} // namespace

} // namespace tessoran

using namespace tessoran;

extern "C" {

void TESSORAN_API filldib(dibst target, int x, int y, int c1, int c2, int tolerance, dibst mask, int use_mask,
                          dibst mark, int kind, int direction, dibst pattern)
{
    if (!target.info || !target.pixels)
        return;
    flood_fill fill(target, c1, tolerance, mask, use_mask != 0, mark);
    fill.run(x, y, c2, kind, direction, pattern);
}

} // extern "C"
