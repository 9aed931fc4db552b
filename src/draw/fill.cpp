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
// Both walks collect their result in bit planes; the pixels and marks are written afterwards, in
// one sweep. A fill that paints as it goes sees a pixel change only when it reaches that pixel
// itself, so the pixels it reaches are the ones connected through the entry state, which is what
// is searched here. A fill that cannot get its working memory changes nothing.
//
// The search works on 64 pixels at a time: whether each pixel is open is worked out once, the
// first time its word of 64 is looked at (at 8 bits without a tolerance, a stretch of words with
// vector compares), and runs and their neighbours are found with bit operations. A flat fill of
// an 8-bit picture without tolerance or mask paints its long runs as the search takes them, while
// their row is in the cache: the words of a run are worked out before it is taken, so the paint
// never changes what the search reads. The loops are compiled once per target depth, so that the
// pixel access in them is the plain load or store of that depth.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "draw/equal_bytes.h"
#include "draw/fill_colours.h"
#include "draw/fill_memory.h"
#include "draw/pixel.h"
#include "tessoran.h"

namespace tessoran {

namespace {

constexpr uint64_t all_ones = ~uint64_t(0);

// Bits from position `from` (0..63) up.
constexpr uint64_t bits_from(int64_t from)
{
    return all_ones << (from & 63);
}
// Bits up to and including position `to` (0..63).
constexpr uint64_t bits_to(int64_t to)
{
    return all_ones >> (63 - (to & 63));
}
// The bits of word w that lie in the columns left..right.
constexpr uint64_t run_bits(int64_t w, int64_t left, int64_t right)
{
    uint64_t bits = all_ones;
    if (w == left >> 6)
        bits &= bits_from(left);
    if (w == right >> 6)
        bits &= bits_to(right);
    return bits;
}

// One bit per pixel of the fill's area, each row a whole number of 64-bit words.
class bit_plane {
public:
    // Zeroed, unless the caller writes every word before it reads it (`zeroed` false).
    bool allocate(int64_t width, int64_t height, bool zeroed = true)
    {
        per_row_ = (width + 63) / 64;
        return words_.allocate(uint64_t(per_row_) * uint64_t(height), zeroed);
    }

    int64_t words_per_row() const { return per_row_; }
    uint64_t &word(int64_t y, int64_t w) { return words_[size_t(y * per_row_ + w)]; }
    uint64_t word(int64_t y, int64_t w) const { return words_[size_t(y * per_row_ + w)]; }

    bool test(int64_t x, int64_t y) const { return word(y, x >> 6) >> (x & 63) & 1; }

    void set_run(int64_t y, int64_t left, int64_t right, bool value)
    {
        for (int64_t w = left >> 6; w <= right >> 6; ++w) {
            uint64_t bits = run_bits(w, left, right);
            word(y, w) = value ? word(y, w) | bits : word(y, w) & ~bits;
        }
    }

    // The run of set bits around the set bit x of row y: its left and right ends.
    void run_around(int64_t y, int64_t x, int64_t *left, int64_t *right) const
    {
        int64_t w = x >> 6;
        uint64_t gaps = ~word(y, w) & bits_to(x);
        while (!gaps && w > 0)
            gaps = ~word(y, --w);
        *left = gaps ? w * 64 + 63 - std::countl_zero(gaps) + 1 : 0;
        w = x >> 6;
        gaps = ~word(y, w) & bits_from(x);
        while (!gaps && w + 1 < per_row_)
            gaps = ~word(y, ++w);
        *right = gaps ? w * 64 + std::countr_zero(gaps) - 1 : per_row_ * 64 - 1;
    }

    // Calls f(left, right) for each run of set bits of row y within [first, last].
    template <class F> void for_each_run(int64_t y, int64_t first, int64_t last, F &&f) const
    {
        int64_t x = next(y, first, last, true);
        while (x <= last) {
            int64_t end = std::min(next(y, x, last, false) - 1, last);
            f(x, end);
            x = end < last ? next(y, end + 1, last, true) : last + 1;
        }
    }

private:
    // The first x from `x` on whose bit is `value`, or last + 1 when there is none up to last.
    int64_t next(int64_t y, int64_t x, int64_t last, bool value) const
    {
        int64_t w = x >> 6;
        uint64_t bits = (value ? word(y, w) : ~word(y, w)) & bits_from(x);
        while (!bits) {
            if (++w > last >> 6)
                return last + 1;
            bits = value ? word(y, w) : ~word(y, w);
        }
        return std::min(w * 64 + std::countr_zero(bits), last + 1);
    }

    zeroed_array<uint64_t> words_;
    int64_t per_row_ = 0;
};

// Writes colours[0 .. right - left] to the pixels left..right of row y, all inside the view. The
// view is a local copy so that the byte stores cannot be taken to change it.
template <int Bits>
void write_run(const pixel_view &view, int64_t y, int64_t left, int64_t right, const uint32_t *colours)
{
    const pixel_view v = fixed_depth<Bits>(view);
    const int64_t count = right - left + 1;
    if constexpr (Bits == 8) {
        BYTE *out = v.row(y) + left;
        for (int64_t i = 0; i < count; ++i)
            out[i] = BYTE(colours[i]);
    } else if constexpr (Bits == 24) {
        BYTE *out = v.row(y) + 3 * left;
        for (int64_t i = 0; i < count; ++i, out += 3) {
            const uint32_t c = colours[i];
            out[0] = BYTE(c >> 16);
            out[1] = BYTE(c >> 8);
            out[2] = BYTE(c);
        }
    } else {
        for (int64_t x = left; x <= right; ++x)
            v.set_inside(x, y, *colours++);
    }
}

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
    void set_run(int64_t y, int64_t left, int64_t right, uint32_t value) const
    {
        right = std::min(right, columns - 1);
        if (y < rows && left <= right)
            view.fill_span(y, left, right, value);
    }

    // Which of the pixels w * 64 .. w * 64 + 63 of row y, below `width`, hold `value`.
    uint64_t equal_word(int64_t y, int64_t w, int64_t width, uint32_t value) const
    {
        switch (view.bits) {
        case 1:
            return equal_word_at<1>(y, w, width, value);
        case 4:
            return equal_word_at<4>(y, w, width, value);
        case 8:
            return equal_word_at<8>(y, w, width, value);
        default:
            return equal_word_at<24>(y, w, width, value);
        }
    }

private:
    template <int Bits> uint64_t equal_word_at(int64_t y, int64_t w, int64_t width, uint32_t value) const
    {
        const pixel_view v = fixed_depth<Bits>(view);
        int64_t first = w * 64, end = std::min(first + 64, width);
        int64_t stored = y < rows ? std::clamp(columns, first, end) : first; // end of the own pixels
        uint64_t bits = 0;
        for (int64_t x = first; x < stored; ++x)
            bits |= uint64_t(v.get_inside(x, y) == value) << (x - first);
        if (value == 0 && stored < end) // the pixels beyond the image read as 0
            bits |= bits_from(stored - first) & (end - first == 64 ? all_ones : ~bits_from(end - first));
        return bits;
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

// The start of a pending run of the first walk, and the run of the row it was found from, all of
// whose pixels are in the region already: that part of the row need not be looked at again.
// Sixteen bytes, so that a push and a pop are one move each.
struct pending {
    int32_t x;
    uint32_t row; // y * 2, plus 1 when found from row y + 1 (else from row y - 1)
    int32_t from_left, from_right;

    int64_t y() const { return row >> 1; }
    int64_t from_y() const { return row & 1 ? y() + 1 : y() - 1; }
};

// The arguments of one fill, and what the setup derives from them.
struct fill_setup {
    const dibst &target;
    int c1, c2, tolerance;
    clipped_image mask;
    bool use_mask;
    clipped_image mark;
    int kind, direction;
    const dibst &pattern;
    int bits;
    int64_t width, height; // the fill's area: the header's size, within what the rows hold
};

// The fill at one target depth; Bits 0 stands for the depths that pixel access does not support,
// whose pixels all read as 0 and take no paint.
template <int Bits> class flood_fill {
public:
    explicit flood_fill(const fill_setup &s) : s_(s), target_(fixed_depth<Bits>(pixel_view(s.target))) {}

    void run(int64_t x, int64_t y);

private:
    uint32_t value(int64_t x, int64_t y) const { return Bits ? target_.get_inside(x, y) : 0; }

    void prepare_matching();
    bool matches(uint32_t v) const;
    bool open(int64_t x, int64_t y) const
    {
        return matches(value(x, y)) || (s_.use_mask && s_.mask.get(x, y) == 0);
    }

    uint64_t open_word(int64_t y, int64_t w) const;
    // The open pixels of word w of row y that the region has not taken yet; whether they are open
    // is worked out on first use.
    uint64_t &unreached_open(int64_t y, int64_t w)
    {
        size_t i = size_t(y * unreached_open_.words_per_row() + w);
        if (!open_known_[i]) [[unlikely]]
            learn_open_word(y, w, i);
        return unreached_open_.word(y, w);
    }
    void learn_open_word(int64_t y, int64_t w, size_t i);
    void learn_open_words(int64_t y, int64_t w, int64_t last);
    [[gnu::always_inline]] void take_run(pending start, uint64_t here);
    [[gnu::always_inline]] void push_openings(int64_t y, int64_t left, int64_t right, int64_t from_y,
                                              int64_t run_left, int64_t run_right);
    void find_region(int64_t x, int64_t y);
    void find_repainted(int64_t x, int64_t y);
    void paint(const fill_colour *colour);
    void mark_words(int64_t y, bool value);

    const fill_setup &s_;
    const pixel_view target_;

    uint32_t seed_value_ = 0;
    bool palette_matches_[256] = {};     // below 24 bits: whether a value matches
    int64_t low_[3] = {}, high_[3] = {}; // at 24 bits with a tolerance: the channel ranges

    // Open pixels not in the region yet, worked out a word at a time on first use.
    bit_plane unreached_open_;
    zeroed_array<uint8_t> open_known_;   // per word of unreached_open_: 1 once worked out
    bit_plane reached_;                  // the region
    bit_plane repainted_;                // what the second walk reaches, when a mask is in use
    fill_bounds extent_{};               // rows and columns of the region
    fill_bounds box_{};                  // the seed and the painted pixels
    work_stack<pending> pending_;        // start points of the first walk's pending runs
    work_stack<point> work_;             // start points of the second walk's pending runs
    zeroed_array<uint32_t> row_colours_; // the second walk's colours of one run
    // Whether the first walk paints the flat colour as it takes each run of painted_run pixels
    // or more: at 8 bits without a tolerance or mask, where the runs' own words are worked out
    // before they are painted, and where the pixels taken all held the seed's value, which undoes
    // the paint if the walk fails. The row is then in the cache; the shorter runs (the only ones
    // without a whole word of the region) are painted afterwards.
    static constexpr int64_t painted_run = 64;
    bool paint_in_search_ = false;
    const equal_words_function equal_words_ = fastest_equal_words();
};

template <int Bits> void flood_fill<Bits>::prepare_matching()
{
    const int t = s_.tolerance;
    colour_channels seed = channels_of(s_.target, s_.bits, seed_value_);
    for (int i = 0; i < 3; ++i) {
        low_[i] = int64_t(seed.c[i]) - t;
        high_[i] = int64_t(seed.c[i]) + t;
    }
    if (Bits == 24)
        return;
    for (uint32_t v = 0; v < 256; ++v) {
        if (t == 0) {
            palette_matches_[v] = v == seed_value_;
            continue;
        }
        colour_channels c = channels_of(s_.target, s_.bits, v);
        bool within = t > 0;
        for (int i = 0; i < 3; ++i)
            within = within && c.c[i] >= low_[i] && c.c[i] <= high_[i];
        palette_matches_[v] = within;
    }
}

template <int Bits> bool flood_fill<Bits>::matches(uint32_t v) const
{
    if (Bits != 24)
        return palette_matches_[v & 0xFF];
    if (s_.tolerance == 0)
        return v == seed_value_;
    int64_t c0 = v & 0xFF, c1 = v >> 8 & 0xFF, c2 = v >> 16 & 0xFF;
    return s_.tolerance > 0 && c0 >= low_[0] && c0 <= high_[0] && c1 >= low_[1] && c1 <= high_[1] &&
           c2 >= low_[2] && c2 <= high_[2];
}

// Which pixels of word w of row y are open; bits past the area's last column are 0.
template <int Bits> uint64_t flood_fill<Bits>::open_word(int64_t y, int64_t w) const
{
    int64_t first = w * 64, end = std::min(first + 64, s_.width);
    uint64_t bits = 0;
    if (Bits == 8 && s_.tolerance == 0 && end - first == 64) {
        equal_words_(target_.row(y) + first, 1, BYTE(seed_value_), &bits);
    } else if (Bits == 24 && s_.tolerance == 0) {
        const pixel_view target = target_; // a local copy: nothing in the loop can change it
        const uint32_t seed = seed_value_;
        for (int64_t x = first; x < end; ++x)
            bits |= uint64_t(target.get_inside(x, y) == seed) << (x - first);
    } else {
        for (int64_t x = first; x < end; ++x)
            bits |= uint64_t(matches(value(x, y))) << (x - first);
    }
    if (s_.use_mask)
        bits |= s_.mask.equal_word(y, w, s_.width, 0);
    return bits;
}

template <int Bits> void flood_fill<Bits>::learn_open_word(int64_t y, int64_t w, size_t i)
{
    open_known_[i] = 1;
    unreached_open_.word(y, w) = open_word(y, w);
}

// Works out the words of row y from w, which is not known yet, up to the next known one or last:
// an 8-bit picture's whole words without a tolerance or mask as one stretch, the others one by
// one.
template <int Bits> void flood_fill<Bits>::learn_open_words(int64_t y, int64_t w, int64_t last)
{
    const size_t row_start = size_t(y * unreached_open_.words_per_row());
    uint8_t *const known = &open_known_[row_start];
    if (Bits == 8 && s_.tolerance == 0 && !s_.use_mask) {
        const int64_t whole = std::min(last, s_.width / 64 - 1); // the last whole word
        int64_t end = w;
        while (end <= whole && !known[end])
            ++end;
        if (end > w) {
            equal_words_(target_.row(y) + 64 * w, end - w, BYTE(seed_value_), &unreached_open_.word(y, w));
            std::memset(known + w, 1, size_t(end - w));
            return;
        }
    }
    for (; w <= last && !known[w]; ++w)
        learn_open_word(y, w, row_start + size_t(w));
}

// Takes the run of unreached open pixels around the unreached open pixel at the start into the
// region, and pushes the runs it touches in the rows above and below; `here` is the start's word
// of unreached open pixels.
template <int Bits> inline void flood_fill<Bits>::take_run(pending start, uint64_t here)
{
    const int64_t x = start.x, y = start.y();
    // The run leaves the unreached open pixels for the region as it is found, a word at a time
    // from the start's word outwards (through row pointers: the stores could otherwise be taken
    // to change the planes' own fields).
    uint64_t *const open_row = &unreached_open_.word(y, 0), *const reached_row = &reached_.word(y, 0);
    const int64_t home = x >> 6, words = unreached_open_.words_per_row();
    const uint64_t below = ~here & bits_to(x), above = ~here & bits_from(x);
    // Within the start's word: from the bit after the nearest gap below x (which lies below 63)
    // to the bit before the nearest gap above it (which lies above 0).
    const int from = below ? 64 - std::countl_zero(below) : 0, to = above ? std::countr_zero(above) - 1 : 63;
    const uint64_t in_home = bits_from(from) & bits_to(to);
    open_row[home] &= ~in_home;
    reached_row[home] |= in_home;
    int64_t left = home * 64 + from, right = home * 64 + to;
    if (!below) {
        // Leftwards through whole words of open pixels, into the bits above the first gap.
        for (int64_t w = home - 1; w >= 0; --w) {
            const uint64_t bits = unreached_open(y, w);
            if (bits != all_ones) {
                const int64_t gap = 63 - std::countl_zero(~bits);
                const uint64_t taken = ~bits_to(gap);
                open_row[w] &= ~taken;
                reached_row[w] |= taken;
                left = w * 64 + gap + 1;
                break;
            }
            open_row[w] = 0;
            reached_row[w] = all_ones;
            left = w * 64;
        }
    }
    if (!above) {
        // Rightwards in the same way, into the bits below the first gap.
        for (int64_t w = home + 1; w < words; ++w) {
            const uint64_t bits = unreached_open(y, w);
            if (bits != all_ones) {
                const int64_t gap = std::countr_zero(~bits);
                const uint64_t taken = ~bits_from(gap); // gap 0: nothing
                open_row[w] &= ~taken;
                reached_row[w] |= taken;
                right = w * 64 + gap - 1;
                break;
            }
            open_row[w] = 0;
            reached_row[w] = all_ones;
            right = w * 64 + 63;
        }
    }
    if constexpr (Bits == 8)
        if (paint_in_search_ && right - left + 1 >= painted_run)
            std::memset(target_.row(y) + left, BYTE(s_.c1), size_t(right - left + 1));
    extent_.minx = std::min(extent_.minx, left);
    extent_.maxx = std::max(extent_.maxx, right);
    extent_.miny = std::min(extent_.miny, y);
    extent_.maxy = std::max(extent_.maxy, y);

    // Without a mask every pixel of the region is painted and the box follows from the extent.
    if (s_.use_mask) {
        int64_t first = -1, last = -1;
        for (int64_t w = left >> 6; w <= right >> 6; ++w) {
            uint64_t painted = s_.mask.equal_word(y, w, s_.width, 1) & run_bits(w, left, right);
            if (painted && first < 0)
                first = w * 64 + std::countr_zero(painted);
            if (painted)
                last = w * 64 + 63 - std::countl_zero(painted);
        }
        if (first >= 0) {
            box_.minx = std::min(box_.minx, first);
            box_.maxx = std::max(box_.maxx, last);
            box_.miny = std::min(box_.miny, y);
            box_.maxy = std::max(box_.maxy, y);
        }
    }

    // In the row the start was found from, the part under that row's run is in the region.
    for (int64_t next : {y + 1, y - 1}) {
        if (next < 0 || next >= s_.height)
            continue;
        if (next != start.from_y()) {
            push_openings(next, left, right, y, left, right);
            continue;
        }
        if (left < start.from_left)
            push_openings(next, left, std::min<int64_t>(right, start.from_left - 1), y, left, right);
        if (right > start.from_right)
            push_openings(next, std::max<int64_t>(left, start.from_right + 1), right, y, left, right);
    }
}

// Pushes the first pixel within [left, right] of each run of unreached open pixels of row y,
// found from the run run_left..run_right of row from_y.
template <int Bits>
inline void flood_fill<Bits>::push_openings(int64_t y, int64_t left, int64_t right, int64_t from_y,
                                            int64_t run_left, int64_t run_right)
{
    const size_t row_start = size_t(y * unreached_open_.words_per_row());
    const uint64_t *const open_row = &unreached_open_.word(y, 0);
    const uint8_t *const known = &open_known_[row_start];
    uint64_t carry = 0; // whether the pixel before the word is unreached, open and in range
    for (int64_t w = left >> 6; w <= right >> 6; ++w) {
        if (!known[w]) [[unlikely]]
            learn_open_words(y, w, right >> 6);
        uint64_t bits = open_row[w];
        if (w == left >> 6)
            bits &= bits_from(left);
        if (w == right >> 6)
            bits &= bits_to(right);
        uint64_t starts = bits & ~(bits << 1 | carry);
        carry = bits >> 63;
        while (starts) {
            pending_.push({int32_t(w * 64 + std::countr_zero(starts)), uint32_t(y * 2 + (from_y > y)),
                           int32_t(run_left), int32_t(run_right)});
            starts &= starts - 1;
        }
    }
}

template <int Bits> void flood_fill<Bits>::find_region(int64_t x, int64_t y)
{
    take_run({int32_t(x), uint32_t(y * 2), 0, -1}, unreached_open(y, x >> 6)); // found from nothing
    while (!pending_.empty()) {
        const pending p = pending_.pop();
        // A run pushed twice is taken once.
        const uint64_t here = unreached_open(p.y(), p.x >> 6);
        if (here >> (p.x & 63) & 1)
            take_run(p, here);
    }
}

// The part of the region that the second walk reaches from the seed while a mask is in use: runs
// of region pixels, entered downwards anywhere and upwards only where the mask holds 1.
template <int Bits> void flood_fill<Bits>::find_repainted(int64_t x, int64_t y)
{
    work_.clear();
    work_.push({int32_t(x), int32_t(y)});
    while (!work_.empty()) {
        point p = work_.pop();
        y = p.y;
        if (repainted_.test(p.x, y))
            continue;
        int64_t left, right;
        reached_.run_around(y, p.x, &left, &right);
        repainted_.set_run(y, left, right, true);

        if (y < s_.height - 1) {
            reached_.for_each_run(y + 1, left, right, [&](int64_t a, int64_t) {
                if (!repainted_.test(a, y + 1))
                    work_.push({int32_t(a), int32_t(y + 1)});
            });
        }
        if (y > 0) {
            reached_.for_each_run(y - 1, left, right, [&](int64_t a, int64_t b) {
                if (repainted_.test(a, y - 1))
                    return;
                for (int64_t w = a >> 6; w <= b >> 6; ++w) {
                    uint64_t entries = s_.mask.equal_word(y - 1, w, s_.width, 1) & run_bits(w, a, b);
                    if (entries) {
                        work_.push({int32_t(w * 64 + std::countr_zero(entries)), int32_t(y - 1)});
                        return;
                    }
                }
            });
        }
    }
}

// Sets (or clears) the marks of the region's pixels of row y in a 1-bit mark image that holds the
// whole area: each word of the region gives eight mark bytes, its bits reversed within each byte
// since the leftmost pixel of a mark byte is its highest bit.
template <int Bits> void flood_fill<Bits>::mark_words(int64_t y, bool value)
{
    BYTE *marks = s_.mark.view.row(y);
    const int64_t stride = s_.mark.view.stride;
    for (int64_t w = extent_.minx >> 6; w <= extent_.maxx >> 6; ++w) {
        uint64_t bits = reached_.word(y, w);
        if (!bits)
            continue;
        BYTE *out = marks + 8 * w;
        if (bits == all_ones && 8 * w + 8 <= stride) {
            std::memset(out, value ? 0xFF : 0x00, 8);
            continue;
        }
        bits = (bits >> 1 & 0x5555555555555555u) | (bits & 0x5555555555555555u) << 1;
        bits = (bits >> 2 & 0x3333333333333333u) | (bits & 0x3333333333333333u) << 2;
        bits = (bits >> 4 & 0x0F0F0F0F0F0F0F0Fu) | (bits & 0x0F0F0F0F0F0F0F0Fu) << 4;
        if (8 * w + 8 <= stride) {
            uint64_t stored; // byte i of the word is mark byte 8w + i (the library runs little-endian)
            std::memcpy(&stored, out, 8);
            stored = value ? stored | bits : stored & ~bits;
            std::memcpy(out, &stored, 8);
            continue;
        }
        // The last bytes of the row: the region's bits end within the row's own bytes.
        for (int64_t i = 0; i < 8 && 8 * w + i < stride; ++i) {
            const BYTE b = BYTE(bits >> (8 * i));
            out[i] = value ? BYTE(out[i] | b) : BYTE(out[i] & ~b);
        }
    }
}

// Writes the result: the flat colour, or the colour of the position where the second walk
// reached, on the region's paintable pixels; the marks on the whole region.
template <int Bits> void flood_fill<Bits>::paint(const fill_colour *colour)
{
    const uint32_t flat = uint32_t(s_.c1);
    // Without a mask every pixel of the region gets the same mark; a 1-bit mark image that holds
    // the whole area takes it a word of the region at a time.
    const bool marks_by_word =
        !s_.use_mask && s_.mark.view.bits == 1 && s_.mark.columns >= s_.width && s_.mark.rows >= s_.height;
    for (int64_t y = extent_.miny; y <= extent_.maxy; ++y) {
        if (marks_by_word)
            mark_words(y, colour == nullptr);
        if constexpr (Bits == 8) {
            // The flat colour a word of the region at a time: stretches of whole words in one
            // fill, the other pixels one by one, as a narrow region has them in every row.
            if (!colour && marks_by_word) {
                BYTE *out = target_.row(y);
                const int64_t last = extent_.maxx >> 6;
                for (int64_t w = extent_.minx >> 6; w <= last; ++w) {
                    uint64_t bits = reached_.word(y, w);
                    if (bits == all_ones) {
                        if (paint_in_search_)
                            continue; // inside a run of 64 pixels or more, painted by the walk
                        int64_t end = w + 1;
                        while (end <= last && reached_.word(y, end) == all_ones)
                            ++end;
                        std::memset(out + 64 * w, BYTE(flat), size_t(64 * (end - w)));
                        w = end - 1;
                        continue;
                    }
                    for (; bits; bits &= bits - 1)
                        out[64 * w + std::countr_zero(bits)] = BYTE(flat);
                }
                continue;
            }
        }
        reached_.for_each_run(y, extent_.minx, extent_.maxx, [&](int64_t left, int64_t right) {
            if (!s_.use_mask) {
                if (colour) {
                    // 8-bit linear and radial rows go straight into the pixels where they can.
                    bool written = false;
                    if constexpr (Bits == 8)
                        written = colour->run_bytes(y, left, right, target_.row(y) + left);
                    if (!written) {
                        colour->run(y, left, right, row_colours_.data());
                        if constexpr (Bits != 0)
                            write_run<Bits>(target_, y, left, right, row_colours_.data());
                    }
                } else if constexpr (Bits != 0) {
                    if (!paint_in_search_ || right - left + 1 < painted_run)
                        fixed_depth<Bits>(target_).fill_span(y, left, right, flat);
                }
                if (!marks_by_word)
                    s_.mark.set_run(y, left, right, colour ? 0 : 1);
                return;
            }
            // With a mask: paint where it holds 1; what the second walk reached takes its colour
            // and loses its mark, the rest keeps c1 and the mark.
            // Repainted pixels are painted ones, so they lie inside the box.
            int64_t from = std::max(left, box_.minx), to = std::min(right, box_.maxx);
            if (colour && y >= box_.miny && y <= box_.maxy && from <= to)
                colour->run(y, from, to, row_colours_.data());
            const pixel_view target = target_; // a local copy: the byte stores cannot change it
            for (int64_t w = left >> 6; w <= right >> 6; ++w) {
                uint64_t in_run = run_bits(w, left, right);
                uint64_t recoloured = colour ? repainted_.word(y, w) & in_run : 0;
                uint64_t paintable = s_.mask.equal_word(y, w, s_.width, 1) & in_run;
                int64_t a = std::max(left, w * 64), b = std::min(right, w * 64 + 63);
                if constexpr (Bits != 0) {
                    if (paintable == in_run && recoloured == 0)
                        fixed_depth<Bits>(target).fill_span(y, a, b, flat);
                    else if (paintable == in_run && recoloured == in_run)
                        write_run<Bits>(target, y, a, b, &row_colours_[size_t(a - from)]);
                    else
                        for (; paintable; paintable &= paintable - 1) {
                            int64_t x = w * 64 + std::countr_zero(paintable);
                            target.set_inside(
                                x, y, recoloured >> (x & 63) & 1 ? row_colours_[size_t(x - from)] : flat);
                        }
                }
                if (recoloured == 0 || recoloured == in_run)
                    s_.mark.set_run(y, a, b, recoloured ? 0 : 1);
                else
                    for (int64_t x = a; x <= b; ++x)
                        s_.mark.set(x, y, recoloured >> (x & 63) & 1 ? 0 : 1);
            }
        });
    }
}

template <int Bits> void flood_fill<Bits>::run(int64_t x, int64_t y)
{
    seed_value_ = value(x, y);
    box_ = {x, x, y, y};
    if (int64_t(seed_value_) == s_.c1 && s_.tolerance <= 0)
        return;
    prepare_matching();

    // The seed itself is open unless nothing matches; the scan to its right starts anyway.
    std::optional<point> start;
    if (open(x, y))
        start = point{int32_t(x), int32_t(y)};
    else if (x + 1 < s_.width && open(x + 1, y))
        start = point{int32_t(x + 1), int32_t(y)};
    if (!start)
        return;
    extent_ = {start->x, start->x, start->y, start->y};

    bool walk_twice = s_.kind >= 1 && (Bits == 4 || Bits == 8 || Bits == 24) &&
                      (s_.kind != kind_pattern || pattern_usable(s_.pattern));
    // Without memory for the working state the images are left as they are.
    // A word of unreached open pixels is worked out before its first use (open_known_).
    if (!unreached_open_.allocate(s_.width, s_.height, false) ||
        !open_known_.allocate(uint64_t(unreached_open_.words_per_row()) * uint64_t(s_.height)) ||
        !reached_.allocate(s_.width, s_.height))
        return;
    paint_in_search_ = Bits == 8 && s_.tolerance == 0 && !s_.use_mask && !walk_twice;
    find_region(start->x, start->y);
    if (pending_.failed()) {
        if (paint_in_search_)
            for (int64_t row = extent_.miny; row <= extent_.maxy; ++row)
                reached_.for_each_run(row, extent_.minx, extent_.maxx, [&](int64_t left, int64_t right) {
                    std::memset(target_.row(row) + left, BYTE(seed_value_), size_t(right - left + 1));
                });
        return;
    }
    if (!s_.use_mask) {
        box_.minx = std::min(box_.minx, extent_.minx);
        box_.maxx = std::max(box_.maxx, extent_.maxx);
        box_.miny = std::min(box_.miny, extent_.miny);
        box_.maxy = std::max(box_.maxy, extent_.maxy);
    }
    walk_twice = walk_twice && box_.maxx > box_.minx && box_.maxy > box_.miny;
    if (walk_twice && s_.use_mask) {
        if (!repainted_.allocate(s_.width, s_.height))
            return;
        find_repainted(x, y);
        if (work_.failed())
            return;
    }
    std::optional<fill_colour> colour;
    if (walk_twice) {
        colour.emplace(s_.bits, s_.c1, s_.c2, s_.kind, s_.direction, box_, s_.pattern);
        if (!row_colours_.allocate(uint64_t(s_.width)))
            return;
    }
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
    const BITMAPINFOHEADER &header = target.info->bmiHeader;
    const dibst unused{}; // stands in for a mask that is switched off: it is never read
    fill_setup setup{target,
                     c1,
                     c2,
                     tolerance,
                     clipped_image(use_mask ? mask : unused),
                     use_mask != 0,
                     clipped_image(mark),
                     kind,
                     direction,
                     pattern,
                     header.biBitCount,
                     std::min<int64_t>(header.biWidth, row_capacity(target.stride, header.biBitCount)),
                     header.biHeight};
    if (x < 0 || y < 0 || x >= setup.width || y >= setup.height)
        return; // a seed outside the image fills nothing
    switch (setup.bits) {
    case 1:
        return flood_fill<1>(setup).run(x, y);
    case 4:
        return flood_fill<4>(setup).run(x, y);
    case 8:
        return flood_fill<8>(setup).run(x, y);
    case 24:
        return flood_fill<24>(setup).run(x, y);
    default:
        return flood_fill<0>(setup).run(x, y);
    }
}

} // extern "C"
