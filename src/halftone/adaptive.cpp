// Wu's quantizer and the mapping of pixels onto its palette (see adaptive.h). Only the public
// interface is used here: the Windows program compiles this file into itself.
#include "adaptive.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#ifndef _WIN32
#include "image/dib.h"
#include "io/texts.h"
#endif

namespace tessoran {

namespace {

int width_of(const dibst &dib)
{
    return int(dib.info->bmiHeader.biWidth);
}

int height_of(const dibst &dib)
{
    return int(dib.info->bmiHeader.biHeight);
}

struct colour {
    int r, g, b;
};

// Rows are stored bottom-up; y counts from the top.
const BYTE *source_row(const dibst &dib, int y)
{
    return dib.pixels + ptrdiff_t(height_of(dib) - 1 - y) * dib.stride;
}

BYTE *target_row(const dibst &dib, int y)
{
    return dib.pixels + ptrdiff_t(height_of(dib) - 1 - y) * dib.stride;
}

// ---- Wu's quantizer: cumulative moments over a 32 x 32 x 32 histogram (index 0 is the zero
// border), boxes cut where the cut removes the most variance, each box's mean a colour.

constexpr int side = 33;

int cell(int r, int g, int b)
{
    return (r * side + g) * side + b;
}

struct moments {
    std::vector<int64_t> weight, red, green, blue;
    std::vector<int64_t> squares;
    moments() : weight(side * side * side), red(weight.size()), green(weight.size()), blue(weight.size()), squares(weight.size()) {}
};

struct box {
    int r0, r1, g0, g1, b0, b1; // exclusive lower, inclusive upper corners
    int volume;
};

template <class T> T volume_of(const box &c, const std::vector<T> &m)
{
    return m[cell(c.r1, c.g1, c.b1)] - m[cell(c.r1, c.g1, c.b0)] - m[cell(c.r1, c.g0, c.b1)] + m[cell(c.r1, c.g0, c.b0)] -
           m[cell(c.r0, c.g1, c.b1)] + m[cell(c.r0, c.g1, c.b0)] + m[cell(c.r0, c.g0, c.b1)] - m[cell(c.r0, c.g0, c.b0)];
}

enum axis { red_axis, green_axis, blue_axis };

// The part of a box's sum below its lower face on `dir` (to be added to top()).
int64_t bottom(const box &c, axis dir, const std::vector<int64_t> &m)
{
    switch (dir) {
    case red_axis:
        return -m[cell(c.r0, c.g1, c.b1)] + m[cell(c.r0, c.g1, c.b0)] + m[cell(c.r0, c.g0, c.b1)] - m[cell(c.r0, c.g0, c.b0)];
    case green_axis:
        return -m[cell(c.r1, c.g0, c.b1)] + m[cell(c.r1, c.g0, c.b0)] + m[cell(c.r0, c.g0, c.b1)] - m[cell(c.r0, c.g0, c.b0)];
    default:
        return -m[cell(c.r1, c.g1, c.b0)] + m[cell(c.r1, c.g0, c.b0)] + m[cell(c.r0, c.g1, c.b0)] - m[cell(c.r0, c.g0, c.b0)];
    }
}

// The sum of the box's part up to plane `at` on `dir`, less bottom().
int64_t top(const box &c, axis dir, int at, const std::vector<int64_t> &m)
{
    switch (dir) {
    case red_axis:
        return m[cell(at, c.g1, c.b1)] - m[cell(at, c.g1, c.b0)] - m[cell(at, c.g0, c.b1)] + m[cell(at, c.g0, c.b0)];
    case green_axis:
        return m[cell(c.r1, at, c.b1)] - m[cell(c.r1, at, c.b0)] - m[cell(c.r0, at, c.b1)] + m[cell(c.r0, at, c.b0)];
    default:
        return m[cell(c.r1, c.g1, at)] - m[cell(c.r1, c.g0, at)] - m[cell(c.r0, c.g1, at)] + m[cell(c.r0, c.g0, at)];
    }
}

double variance(const box &c, const moments &m)
{
    double r = double(volume_of(c, m.red)), g = double(volume_of(c, m.green)), b = double(volume_of(c, m.blue));
    double w = double(volume_of(c, m.weight));
    return w > 0 ? double(volume_of(c, m.squares)) - (r * r + g * g + b * b) / w : 0.0;
}

struct sums {
    int64_t r, g, b, w;
};

// The best cut of `c` on `dir` between `first` and `last`: the largest sum of the halves'
// squared means times weights, and the plane in `cut` (-1 when no cut leaves both halves full).
double maximize(const box &c, axis dir, int first, int last, int &cut, const sums &whole, const moments &m)
{
    sums base{bottom(c, dir, m.red), bottom(c, dir, m.green), bottom(c, dir, m.blue), bottom(c, dir, m.weight)};
    double best = 0.0;
    cut = -1;
    for (int i = first; i < last; ++i) {
        sums half{base.r + top(c, dir, i, m.red), base.g + top(c, dir, i, m.green), base.b + top(c, dir, i, m.blue),
                  base.w + top(c, dir, i, m.weight)};
        if (half.w == 0)
            continue;
        double score = (double(half.r) * half.r + double(half.g) * half.g + double(half.b) * half.b) / double(half.w);
        sums rest{whole.r - half.r, whole.g - half.g, whole.b - half.b, whole.w - half.w};
        if (rest.w == 0)
            continue;
        score += (double(rest.r) * rest.r + double(rest.g) * rest.g + double(rest.b) * rest.b) / double(rest.w);
        if (score > best) {
            best = score;
            cut = i;
        }
    }
    return best;
}

bool split(box &one, box &two, const moments &m)
{
    sums whole{volume_of(one, m.red), volume_of(one, m.green), volume_of(one, m.blue), volume_of(one, m.weight)};
    int cut_r, cut_g, cut_b;
    double best_r = maximize(one, red_axis, one.r0 + 1, one.r1, cut_r, whole, m);
    double best_g = maximize(one, green_axis, one.g0 + 1, one.g1, cut_g, whole, m);
    double best_b = maximize(one, blue_axis, one.b0 + 1, one.b1, cut_b, whole, m);
    two.r1 = one.r1;
    two.g1 = one.g1;
    two.b1 = one.b1;
    if (best_r >= best_g && best_r >= best_b) {
        if (cut_r < 0)
            return false;
        two.r0 = one.r1 = cut_r;
        two.g0 = one.g0;
        two.b0 = one.b0;
    } else if (best_g >= best_b) {
        if (cut_g < 0)
            return false;
        two.g0 = one.g1 = cut_g;
        two.r0 = one.r0;
        two.b0 = one.b0;
    } else {
        if (cut_b < 0)
            return false;
        two.b0 = one.b1 = cut_b;
        two.r0 = one.r0;
        two.g0 = one.g0;
    }
    one.volume = (one.r1 - one.r0) * (one.g1 - one.g0) * (one.b1 - one.b0);
    two.volume = (two.r1 - two.r0) * (two.g1 - two.g0) * (two.b1 - two.b0);
    return true;
}

std::vector<colour> wu_palette(const dibst &source, int wanted)
{
    moments m;
    int w = width_of(source), h = height_of(source);
    // Pictures of more than 2 million pixels are sampled on a grid: a few million samples give
    // the same boxes, in a fraction of the time.
    int step = 1;
    while (double(w) * h / (double(step) * step) > 2e6)
        ++step;
    for (int y = 0; y < h; y += step) {
        const BYTE *p = source_row(source, y);
        for (int x = 0; x < w; x += step, p += 3 * step) {
            int b = p[0], g = p[1], r = p[2];
            int at = cell((r >> 3) + 1, (g >> 3) + 1, (b >> 3) + 1);
            ++m.weight[at];
            m.red[at] += r;
            m.green[at] += g;
            m.blue[at] += b;
            m.squares[at] += r * r + g * g + b * b;
        }
    }
    // Cumulative sums, so that any box's sum is eight look-ups.
    for (int r = 1; r < side; ++r) {
        int64_t area_w[side] = {}, area_r[side] = {}, area_g[side] = {}, area_b[side] = {};
        int64_t area_s[side] = {};
        for (int g = 1; g < side; ++g) {
            int64_t line_w = 0, line_r = 0, line_g = 0, line_b = 0;
            int64_t line_s = 0;
            for (int b = 1; b < side; ++b) {
                int at = cell(r, g, b), below = cell(r - 1, g, b);
                line_w += m.weight[at];
                line_r += m.red[at];
                line_g += m.green[at];
                line_b += m.blue[at];
                line_s += m.squares[at];
                area_w[b] += line_w;
                area_r[b] += line_r;
                area_g[b] += line_g;
                area_b[b] += line_b;
                area_s[b] += line_s;
                m.weight[at] = m.weight[below] + area_w[b];
                m.red[at] = m.red[below] + area_r[b];
                m.green[at] = m.green[below] + area_g[b];
                m.blue[at] = m.blue[below] + area_b[b];
                m.squares[at] = m.squares[below] + area_s[b];
            }
        }
    }
    const size_t most = size_t(wanted);
    std::vector<box> boxes(most);
    std::vector<double> spread(most, 0.0);
    boxes[0] = {0, side - 1, 0, side - 1, 0, side - 1, 0};
    int count = 1;
    for (int next = 0; count < wanted;) {
        if (split(boxes[size_t(next)], boxes[size_t(count)], m)) {
            spread[size_t(next)] = boxes[size_t(next)].volume > 1 ? variance(boxes[size_t(next)], m) : 0.0;
            spread[size_t(count)] = boxes[size_t(count)].volume > 1 ? variance(boxes[size_t(count)], m) : 0.0;
            ++count;
        } else {
            spread[size_t(next)] = 0.0;
        }
        next = int(std::max_element(spread.begin(), spread.begin() + count) - spread.begin());
        if (spread[size_t(next)] <= 0.0)
            break;
    }
    std::vector<colour> palette;
    for (int i = 0; i < count; ++i) {
        const box &c = boxes[size_t(i)];
        int64_t weight = volume_of(c, m.weight);
        if (weight > 0)
            palette.push_back({int((volume_of(c, m.red) + weight / 2) / weight),
                               int((volume_of(c, m.green) + weight / 2) / weight),
                               int((volume_of(c, m.blue) + weight / 2) / weight)});
    }
    return palette;
}

// The picture's own colours when there are at most `limit`, else empty.
std::vector<colour> few_colours(const dibst &source, size_t limit)
{
    std::unordered_map<uint32_t, int> seen;
    int w = width_of(source), h = height_of(source);
    for (int y = 0; y < h; ++y) {
        const BYTE *p = source_row(source, y);
        for (int x = 0; x < w; ++x, p += 3) {
            seen.emplace(uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0], 0);
            if (seen.size() > limit)
                return {};
        }
    }
    std::vector<uint32_t> sorted;
    for (const auto &entry : seen)
        sorted.push_back(entry.first);
    std::sort(sorted.begin(), sorted.end());
    std::vector<colour> palette;
    for (uint32_t c : sorted)
        palette.push_back({int(c >> 16), int(c >> 8 & 0xFF), int(c & 0xFF)});
    return palette;
}

// The nearest palette entry of a colour, remembered per cell of 8 x 8 x 8 colour values (a
// table small enough to stay in the processor's cache), or per exact colour when the palette
// holds the picture's colours exactly. The search walks the entries sorted by green outwards
// from the colour's green and stops on each side once green alone is farther than the best so far.
class nearest {
public:
    nearest(const std::vector<colour> &palette, bool exact) : exact_(exact)
    {
        for (size_t i = 0; i < palette.size(); ++i)
            by_green_.push_back({palette[i].r, palette[i].g, palette[i].b, int(i)});
        std::sort(by_green_.begin(), by_green_.end(), [](const entry &a, const entry &b) { return a.g < b.g; });
        if (!exact)
            cache_.assign(size_t(1) << 15, -1);
    }

    int operator()(int r, int g, int b)
    {
        if (!exact_)
            return approximate(r, g, b);
        uint32_t key = uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
        auto found = exact_cache_.find(key);
        if (found != exact_cache_.end())
            return found->second;
        int index = search(r, g, b);
        exact_cache_.emplace(key, index);
        return index;
    }

    // The entry nearest to the centre of the colour's cell.
    int approximate(int r, int g, int b)
    {
        size_t key = size_t(r >> 3) << 10 | size_t(g >> 3) << 5 | size_t(b >> 3);
        int16_t &slot = cache_[key];
        if (slot < 0)
            slot = int16_t(search((r & ~7) | 4, (g & ~7) | 4, (b & ~7) | 4));
        return slot;
    }

private:
    struct entry {
        int r, g, b, index;
    };

    int search(int r, int g, int b) const
    {
        size_t n = by_green_.size();
        size_t start = size_t(std::lower_bound(by_green_.begin(), by_green_.end(), g,
                                               [](const entry &e, int value) { return e.g < value; }) -
                              by_green_.begin());
        int best = by_green_[start < n ? start : n - 1].index, best_distance = 1 << 30;
        auto consider = [&](const entry &e) {
            int dr = e.r - r, dg = e.g - g, db = e.b - b;
            int d = dr * dr + dg * dg + db * db;
            if (d < best_distance) {
                best_distance = d;
                best = e.index;
            }
        };
        bool up = true, down = true;
        for (size_t step = 0; up || down; ++step) {
            if (up) {
                size_t i = start + step;
                if (i >= n || (by_green_[i].g - g) * (by_green_[i].g - g) >= best_distance)
                    up = false;
                else
                    consider(by_green_[i]);
            }
            if (down) {
                if (step + 1 > start || (g - by_green_[start - step - 1].g) * (g - by_green_[start - step - 1].g) >= best_distance)
                    down = false;
                else
                    consider(by_green_[start - step - 1]);
            }
        }
        return best;
    }

    bool exact_;
    std::vector<entry> by_green_;
    std::vector<int16_t> cache_;
    std::unordered_map<uint32_t, int> exact_cache_;
};

int clamp_channel(int v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// Maps every pixel to its nearest entry. With diffusion, each pixel's error goes onto its
// neighbours (7/16 ahead, 3/16 behind below, 5/16 below, 1/16 ahead below) along rows that
// alternate in direction. One row of errors (in sixteenths) serves both rows: the entries
// behind the current pixel, already read for this row, take the next row's sums.
void map_pixels(const dibst &source, const dibst &target, const std::vector<colour> &palette, bool exact,
                bool diffuse)
{
    int w = width_of(source), h = height_of(source);
    nearest find(palette, exact);
    if (!diffuse || exact) {
        for (int y = 0; y < h; ++y) {
            const BYTE *in = source_row(source, y);
            BYTE *out = target_row(target, y);
            for (int x = 0; x < w; ++x, in += 3)
                out[x] = BYTE(find(in[2], in[1], in[0]));
        }
        return;
    }
    std::vector<int> errors(size_t(w + 2) * 3, 0); // a pixel of margin on each side
    for (int y = 0; y < h; ++y) {
        const BYTE *in = source_row(source, y);
        BYTE *out = target_row(target, y);
        bool forward = (y & 1) == 0;
        int dir = forward ? 1 : -1;
        int x = forward ? 0 : w - 1;
        // Per channel: 7/16 of the last error for the next pixel, and the sums that the places
        // below the last pixel and below the current one have gathered.
        int ahead_r = 0, ahead_g = 0, ahead_b = 0;
        int behind_r = 0, behind_g = 0, behind_b = 0, below_r = 0, below_g = 0, below_b = 0;
        for (int i = 0; i < w; ++i, x += dir) {
            const BYTE *p = in + 3 * x;
            int *here = &errors[size_t(x + 1) * 3];
            int *behind = here - 3 * dir;
            int r = clamp_channel(p[2] + ((ahead_r + here[0] + 8) >> 4));
            int g = clamp_channel(p[1] + ((ahead_g + here[1] + 8) >> 4));
            int b = clamp_channel(p[0] + ((ahead_b + here[2] + 8) >> 4));
            int index = find.approximate(r, g, b);
            out[x] = BYTE(index);
            const colour &got = palette[size_t(index)];
            int er = r - got.r, eg = g - got.g, eb = b - got.b;
            behind[0] = behind_r + 3 * er;
            behind[1] = behind_g + 3 * eg;
            behind[2] = behind_b + 3 * eb;
            behind_r = below_r + 5 * er;
            behind_g = below_g + 5 * eg;
            behind_b = below_b + 5 * eb;
            below_r = er;
            below_g = eg;
            below_b = eb;
            ahead_r = 7 * er;
            ahead_g = 7 * eg;
            ahead_b = 7 * eb;
        }
        // The last pixel's own place below: its 5/16 and its predecessor's 1/16.
        int *last = &errors[size_t(x - dir + 1) * 3];
        last[0] = behind_r;
        last[1] = behind_g;
        last[2] = behind_b;
    }
}

} // namespace

dibst adaptive_palette(const dibst &source, bool diffuse)
{
    std::vector<colour> palette = few_colours(source, 256);
    bool exact = !palette.empty();
    if (!exact)
        palette = wu_palette(source, 256);
    // newdib takes the colours from byte 40 of a BITMAPINFO on.
    std::vector<BYTE> info(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD), 0);
    RGBQUAD *colours = reinterpret_cast<RGBQUAD *>(info.data() + sizeof(BITMAPINFOHEADER));
    for (size_t i = 0; i < palette.size(); ++i) {
        colours[i].rgbRed = BYTE(palette[i].r);
        colours[i].rgbGreen = BYTE(palette[i].g);
        colours[i].rgbBlue = BYTE(palette[i].b);
    }
    dibst result = newdib(width_of(source), height_of(source), 8, reinterpret_cast<const BITMAPINFO *>(info.data()), 256);
    if (!result.pixels || !result.info)
        return result;
    try {
        map_pixels(source, result, palette, exact, diffuse);
    } catch (...) {
        deldib(result);
        throw;
    }
    return result;
}

} // namespace tessoran

#ifndef _WIN32
extern "C" {

TESSORAN_PUBLIC dibst TESSORAN_API tessoran_adaptive_palette(dibst source, int dither)
{
    using namespace tessoran;
    // A 24-bit image of positive size; an error-form record has no header to look at.
    if (!source.info || !source.pixels || dib_header(source).biBitCount != 24 || dib_header(source).biWidth <= 0 ||
        dib_header(source).biHeight <= 0)
        return dib_error(nullptr);
    try {
        dibst result = adaptive_palette(source, dither != 0);
        if (!result.pixels) {
            deldib(result);
            return dib_error(texts::no_memory);
        }
        return result;
    } catch (const std::bad_alloc &) {
        return dib_error(texts::no_memory);
    }
}

} // extern "C"
#endif
