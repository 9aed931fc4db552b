// filldib against a literal scan-line fill: one that paints and marks as it scans, recurses into
// each new span at once, keeps its marks in the mark image and reaches every pixel one at a time
// through getpixel and setpixel. Random small images, masks, tolerances, kinds and seeds; the target's and
// the mark image's bytes must come out the same.
#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "draw/fill_colours.h"
#include "draw/pixel.h"
#include "tessoran.h"

using tessoran::pixel_view;

namespace {

// Fills a region one pixel at a time as the yardstick that filldib must match byte for byte. run
// reads the seed, then first_span paints and marks the connected region and widens a bounding box
// over the painted pixels. When the kind, depth and box allow it, a colour source is built from
// the finished box and second_span repaints the marked pixels, clearing marks as it goes. The mark
// image is the memory of both walks, so it must start out blank and hold a value for each target
// pixel. The test below gives both fills equal inputs and compares the target and mark images.
class literal_fill {
public:
    literal_fill(const dibst &target, int c1, int c2, int tolerance, const dibst &mask, int use_mask,
                 const dibst &mark, int kind, int direction, const dibst &pattern)
        : dib_(target), pattern_(pattern), target_(target), mask_(mask), mark_(mark), c1_(c1), c2_(c2),
          tolerance_(tolerance), use_mask_(use_mask != 0), kind_(kind), direction_(direction)
    {
        bits_ = target.info->bmiHeader.biBitCount;
        last_column_ = target.info->bmiHeader.biWidth - 1;
        last_row_ = target.info->bmiHeader.biHeight - 1;
    }

    void run(int x, int y)
    {
        // The seed is read before any painting, because the first visit may overwrite it and later
        // comparisons need the old value.
        seed_ = uint32_t(getpixel(target_, x, y));
        // The box starts at the seed even if the mask keeps the seed itself unpainted.
        minx_ = maxx_ = x;
        miny_ = maxy_ = y;
        // The full c1 is compared, not the value the image would store. At 8 bits, seed 5 with c1
        // = 5 returns here, but c1 = 261 goes on and walks the region. A positive tolerance walks
        // in either case.
        if (int64_t(seed_) == c1_ && tolerance_ <= 0)
            return;
        seed_channels_ = tessoran::channels_of(dib_, bits_, seed_);
        first_span(x, y);
        // The box must span at least two columns and two rows; a region in a single row or column
        // keeps the flat c1 and its marks.
        if (kind_ >= 1 && (bits_ == 4 || bits_ == 8 || bits_ == 24) && maxx_ - minx_ > 0 &&
            maxy_ - miny_ > 0) {
            // Built only now because the colours depend on the final box, which is unknown until
            // the first walk has ended.
            colour_.emplace(bits_, c1_, c2_, kind_, direction_,
                            tessoran::fill_bounds{minx_, maxx_, miny_, maxy_}, pattern_);
            second_span(x, y);
        }
    }

    bool walked_twice() const { return colour_.has_value(); }

private:
    bool marked(int x, int y) const { return getpixel(mark_, x, y) != 0; }

    bool matching(int x, int y) const
    {
        uint32_t v = uint32_t(getpixel(target_, x, y));
        // Exact mode ignores marks, so a scan may cross marked pixels that still read as the seed
        // value; the marked test before each recursion is what ends the walk then.
        if (tolerance_ == 0)
            return v == seed_;
        // With a tolerance, the new colour may still lie within range of the seed, so a marked
        // pixel has to count as closed.
        if (marked(x, y) || tolerance_ < 0)
            return false;
        // Each channel must lie within the tolerance on its own. The 64-bit limits may go below
        // zero: a seed channel of 2 with tolerance 16 accepts from -14 up to 18.
        tessoran::colour_channels c = tessoran::channels_of(dib_, bits_, v);
        for (int i = 0; i < 3; ++i)
            if (c.c[i] < int64_t(seed_channels_.c[i]) - tolerance_ ||
                c.c[i] > int64_t(seed_channels_.c[i]) + tolerance_)
                return false;
        return true;
    }
    // A mask value of 0 opens a pixel whatever its colour, even when it is already marked.
    bool open(int x, int y) const { return matching(x, y) || (use_mask_ && getpixel(mask_, x, y) == 0); }
    // Only a mask value of exactly 1 allows paint. A value of 2 leaves a matching pixel unpainted,
    // though the fill still passes through it.
    bool paints(int x, int y) const { return !use_mask_ || getpixel(mask_, x, y) == 1; }

    void visit(int x, int y)
    {
        if (paints(x, y)) {
            setpixel(target_, x, y, c1_);
            minx_ = std::min(minx_, x), maxx_ = std::max(maxx_, x);
            miny_ = std::min(miny_, y), maxy_ = std::max(maxy_, y);
        }
        // Unpainted pixels are marked too, since the walk would otherwise enter them again; they
        // do not widen the box.
        setpixel(mark_, x, y, 1);
    }

    void first_span(int x0, int y0)
    {
        // These limits hold when a scan reaches the image edge without meeting a closed pixel.
        int left = 0, right = last_column_;
        for (int x = x0; x >= 0; --x) {
            if (!open(x, y0)) {
                left = x + 1;
                break;
            }
            visit(x, y0);
        }
        // This scan runs even if the pixel at x0 was closed. In that case left is x0 + 1, so the
        // loops below cover just what was found to the right.
        for (int x = x0 + 1; x <= last_column_; ++x) {
            if (!open(x, y0)) {
                right = x - 1;
                break;
            }
            visit(x, y0);
        }
        // Recursion starts only after the whole span is painted and marked. Each nested call
        // begins on an open, unmarked pixel and marks it, so the number of calls cannot exceed the
        // number of pixels.
        auto neighbours = [&](int x) {
            if (y0 < last_row_ && !marked(x, y0 + 1) && open(x, y0 + 1))
                first_span(x, y0 + 1);
            if (y0 > 0 && !marked(x, y0 - 1) && open(x, y0 - 1))
                first_span(x, y0 - 1);
        };
        for (int x = x0; x >= left; --x)
            neighbours(x);
        for (int x = x0 + 1; x <= right; ++x)
            neighbours(x);
    }

    void repaint(int x, int y)
    {
        if (paints(x, y))
            setpixel(target_, x, y, int(colour_->at(x, y)));
        // The mark is cleared even where the mask forbids paint, which keeps the second walk from
        // returning to the pixel.
        setpixel(mark_, x, y, 0);
    }

    void second_span(int x0, int y0)
    {
        int left = 0, right = last_column_;
        for (int x = x0; x >= 0; --x) {
            if (!marked(x, y0)) {
                left = x + 1;
                break;
            }
            repaint(x, y0);
        }
        for (int x = x0 + 1; x <= last_column_; ++x) {
            if (!marked(x, y0)) {
                right = x - 1;
                break;
            }
            repaint(x, y0);
        }
        auto neighbours = [&](int x) {
            if (y0 < last_row_ && marked(x, y0 + 1))
                second_span(x, y0 + 1);
            // The step up also needs a mask value of 1, while the step down needs only a mark.
            // Marked areas reachable only upwards through a masked pixel therefore keep their
            // first colour and their marks.
            if (y0 > 0 && marked(x, y0 - 1) && (!use_mask_ || getpixel(mask_, x, y0 - 1) == 1))
                second_span(x, y0 - 1);
        };
        for (int x = x0; x >= left; --x)
            neighbours(x);
        for (int x = x0 + 1; x <= right; ++x)
            neighbours(x);
    }

    // These are references, so the caller's records must outlive this object.
    const dibst &dib_, &pattern_;
    const dibst &target_, &mask_, &mark_;
    int c1_, c2_, tolerance_;
    bool use_mask_;
    int kind_, direction_;
    int bits_, last_column_, last_row_;
    uint32_t seed_ = 0;
    tessoran::colour_channels seed_channels_{};
    int minx_ = 0, maxx_ = 0, miny_ = 0, maxy_ = 0;
    std::optional<tessoran::fill_colour> colour_;
};

// Owns one image and releases it on destruction; copying is deleted so that no image is released
// twice.
struct owned {
    dibst dib;
    owned(int w, int h, int bits) : dib(newdib(w, h, bits, nullptr, 0)) {}
    ~owned() { deldib(dib); }
    owned(const owned &) = delete;
    owned &operator=(const owned &) = delete;
    // Counts whole rows by stride, so comparisons include the fill bytes at the row ends.
    size_t size() const { return size_t(dib.stride) * dib.info->bmiHeader.biHeight; }
    std::vector<BYTE> bytes() const { return std::vector<BYTE>(dib.pixels, dib.pixels + size()); }
    void load(const std::vector<BYTE> &b) const { std::memcpy(dib.pixels, b.data(), size()); }
};

TEST(FillReference, SameResultAsALiteralPaintingFill)
{
    std::mt19937 random(20261222);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    const int depths[] = {1, 4, 8, 24};
    int second_walks = 0;
    for (int round = 0; round < 4400; ++round) {
        int bits = depths[pick(4)];
        // Mostly small; every fourth image spans several words of 64 pixels. The last rounds are
        // wide images of a few rectangles of one value, whose runs span whole words.
        bool wide = round % 4 == 0, blocks = round >= 4000;
        int w = wide || blocks ? 60 + pick(140) : 1 + pick(12), h = wide ? 1 + pick(6) : 1 + pick(12);
        owned target(w, h, bits), mine(w, h, bits);
        pixel_view view(target.dib);

        // Few distinct values, so that regions form; at 24 bits neighbouring colours for tolerance.
        uint32_t values[3];
        for (uint32_t &v : values) {
            if (bits == 24)
                v = 0x101010u * uint32_t(pick(3)) + uint32_t(pick(3));
            else
                v = uint32_t(pick(bits == 1 ? 2 : bits == 4 ? 4 : 6));
        }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                view.set(x, y, blocks ? values[0] : values[pick(pick(4) == 0 ? 3 : 2)]);
        for (int n = blocks ? 1 + pick(4) : 0; n > 0; --n) {
            int x0 = pick(w), y0 = pick(h), x1 = std::min(w, x0 + 1 + pick(w)), y1 = std::min(h, y0 + 1 + pick(h));
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    view.set(x, y, values[1 + pick(2)]);
        }

        int use_mask = pick(2);
        // The mask may be smaller or larger than the target, so both fills must also agree where
        // its edges differ.
        owned mask(1 + pick(w + 2), 1 + pick(h + 2), depths[pick(4)]);
        pixel_view mask_view(mask.dib);
        for (int y = 0; y < mask.dib.info->bmiHeader.biHeight; ++y)
            for (int x = 0; x < mask.dib.info->bmiHeader.biWidth; ++x)
                mask_view.set(x, y, uint32_t(pick(6) == 0 ? 0 : pick(8) == 0 ? 2 : 1));

        int mark_bits = depths[pick(4)];
        owned mark(w, h, mark_bits), my_mark(w, h, mark_bits);

        owned pattern(1 + pick(4), 1 + pick(4), bits);
        pixel_view pattern_view(pattern.dib);
        for (int y = 0; y < pattern.dib.info->bmiHeader.biHeight; ++y)
            for (int x = 0; x < pattern.dib.info->bmiHeader.biWidth; ++x)
                pattern_view.set(x, y, uint32_t(random()));

        int sx = pick(w), sy = pick(h);
        int tolerances[] = {0, 0, 1, 2, 16, 0x10, -1};
        int tolerance = tolerances[pick(7)];
        uint32_t seed = view.get(sx, sy);
        int c1;
        switch (pick(4)) {
        case 0:
            c1 = int(seed); // the seed's own colour
            break;
        case 1:
            // At 8 bits, seed 5 gives 261, which gets past the early return in run although the
            // painted pixels read as 5 again.
            c1 = int(seed) + (bits == 24 ? 0x1000000 : 1 << bits); // stored as the seed's colour
            break;
        default:
            c1 = int(values[pick(3)] ^ uint32_t(pick(3)));
        }
        // The range -20 to 279 includes end colours below 0 and above 255.
        int c2 = pick(3) == 0 ? c1 : int(random() % 300) - 20;
        int kind = pick(9) - 1, direction = pick(11) - 1;

        // Copied before the reference runs, because that fill paints target in place.
        mine.load(target.bytes());
        literal_fill reference(target.dib, c1, c2, tolerance, mask.dib, use_mask, mark.dib, kind, direction,
                               pattern.dib);
        reference.run(sx, sy);
        filldib(mine.dib, sx, sy, c1, c2, tolerance, mask.dib, use_mask, my_mark.dib, kind, direction,
                pattern.dib);

        second_walks += reference.walked_twice() && use_mask;
        ASSERT_EQ(mine.bytes(), target.bytes())
            << "round " << round << ": " << w << "x" << h << " at " << bits << " bits, seed " << sx << ","
            << sy << " c1 " << c1 << " c2 " << c2 << " tolerance " << tolerance << " mask " << use_mask
            << " kind " << kind << " direction " << direction;
        ASSERT_EQ(my_mark.bytes(), mark.bytes()) << "marks, round " << round;
    }
    // Guards the test itself: without this count, a change to the random choices could leave the
    // masked second walk almost untried while the comparisons still pass.
    EXPECT_GT(second_walks, 200); // the cases reach the masked second walk often enough
}

} // namespace
