// The colours of the flood fill: channels, pattern tiling and the four gradients.
#include "draw/fill_colours.h"

#include <algorithm>
#include <cmath>

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "platform/simd.h"

namespace tessoran {

namespace {

// a * b as a high and a low 64-bit half.
void multiply_wide(uint64_t a, uint64_t b, uint64_t *high, uint64_t *low)
{
    uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32, b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
    uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
    *low = middle << 32 | (p00 & 0xFFFFFFFFu);
    *high = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
}

colour_channels bytes_of(int64_t value)
{
    return {{int(value & 0xFF), int(value >> 8 & 0xFF), int(value >> 16 & 0xFF)}};
}

// Gradients whose measures reach no further than this are tabulated.
constexpr int64_t table_limit = int64_t(1) << 20;

int64_t magnitude(int64_t a)
{
    return a < 0 ? -a : a;
}

// The radial measure: the distance from the centre, truncated. The sum of the squares fits 64 bits
// unsigned for any box of 32-bit coordinates.
int64_t distance(int64_t du, int64_t dv)
{
    return int64_t(std::sqrt(double(uint64_t(du * du) + uint64_t(dv * dv))));
}

#if TESSORAN_X86
// out[i] = from[-i] for i in 0 .. count - 1, sixteen bytes at a time.
TESSORAN_SSE2_FUNCTION void copy_reversed(const uint8_t *from, uint8_t *out, int64_t count)
{
    int64_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from - i - 15));
        x = _mm_shuffle_epi32(x, 0x1B);
        x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xB1), 0xB1);
        x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), x);
    }
    for (; i < count; ++i)
        out[i] = from[-i];
}
#else
void copy_reversed(const uint8_t *from, uint8_t *out, int64_t count)
{
    for (int64_t i = 0; i < count; ++i)
        out[i] = from[-i];
}
#endif

// The least r with r * r >= x, for 0 <= x < 2^52 (where the double root is within one of it).
int64_t root_rounded_up(int64_t x)
{
    int64_t r = int64_t(std::sqrt(double(x)));
    while (r > 0 && r * r > x)
        --r;
    while (r * r < x)
        ++r;
    return r;
}

// bounds[k] = root_rounded_up(steps[k]^2 - dv^2) for k < count, where dv < steps[k] < 2^20: the
// first distance from the centre column at which a row dv from the centre row reaches each step.
#if TESSORAN_X86
// Two at a time in double precision, or four in single precision where the steps are below 2^12:
// the squares and their difference are exact, and the truncated root is within one of the
// integer root, which the squares tell.
TESSORAN_SSE2_FUNCTION void radial_bounds(const uint32_t *steps, size_t count, int64_t dv, int32_t *bounds)
{
    size_t k = 0;
    if (count > 0 && steps[count - 1] < 4096) {
        // Four at a time in single precision, exact below 2^24.
        const __m128 dv2 = _mm_set1_ps(float(dv * dv)), one = _mm_set1_ps(1.0f);
        for (; k + 4 <= count; k += 4) {
            const __m128 t = _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(steps + k)));
            const __m128 x = _mm_sub_ps(_mm_mul_ps(t, t), dv2);
            __m128 r = _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_sqrt_ps(x)));
            r = _mm_sub_ps(r, _mm_and_ps(_mm_cmpgt_ps(_mm_mul_ps(r, r), x), one));
            r = _mm_add_ps(r, _mm_and_ps(_mm_cmplt_ps(_mm_mul_ps(r, r), x), one));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(bounds + k), _mm_cvttps_epi32(r));
        }
    }
    const __m128d dv2 = _mm_set1_pd(double(dv) * double(dv)), one = _mm_set1_pd(1.0);
    for (; k + 2 <= count; k += 2) {
        const __m128i pair = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(steps + k)); // below 2^31
        const __m128d t = _mm_cvtepi32_pd(pair), x = _mm_sub_pd(_mm_mul_pd(t, t), dv2);
        __m128d r = _mm_cvtepi32_pd(_mm_cvttpd_epi32(_mm_sqrt_pd(x)));
        r = _mm_sub_pd(r, _mm_and_pd(_mm_cmpgt_pd(_mm_mul_pd(r, r), x), one));
        r = _mm_add_pd(r, _mm_and_pd(_mm_cmplt_pd(_mm_mul_pd(r, r), x), one));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(bounds + k), _mm_cvttpd_epi32(r));
    }
    for (; k < count; ++k)
        bounds[k] = int32_t(root_rounded_up(int64_t(steps[k]) * steps[k] - dv * dv));
}
#else
void radial_bounds(const uint32_t *steps, size_t count, int64_t dv, int32_t *bounds)
{
    for (size_t k = 0; k < count; ++k)
        bounds[k] = int32_t(root_rounded_up(int64_t(steps[k]) * steps[k] - dv * dv));
}
#endif

} // namespace

colour_channels channels_of(const dibst &target, int bits, uint32_t value)
{
    if (bits == 24)
        return bytes_of(value);
    if (value > 255)
        return {{0, 0, 0}};
    const PALETTEENTRY &entry = target.palentries[value];
    return {{entry.peRed, entry.peGreen, entry.peBlue}};
}

int64_t scale_truncated(int64_t d, int64_t t, int64_t n)
{
    uint64_t m = d < 0 ? 0 - uint64_t(d) : uint64_t(d);
    uint64_t ut = uint64_t(t), un = uint64_t(n);
    uint64_t q;
    if (ut == 0 || m <= UINT64_MAX / ut) {
        q = m * ut / un;
    } else {
        // Only boxes of a billion pixels and more with colours far outside the depth get here:
        // the 128-bit product, divided by shifting and subtracting.
        uint64_t high, low;
        multiply_wide(m, ut, &high, &low);
        uint64_t rest = high;
        q = 0;
        for (int i = 0; i < 64; ++i) {
            uint64_t carry = rest >> 63;
            rest = rest << 1 | low >> 63;
            low <<= 1;
            q <<= 1;
            if (carry || rest >= un) {
                rest -= un;
                q |= 1;
            }
        }
    }
    return d < 0 ? -int64_t(q) : int64_t(q);
}

bool pattern_usable(const dibst &pattern)
{
    return pattern.info && pattern.info->bmiHeader.biWidth > 0 && pattern.info->bmiHeader.biHeight > 0;
}

fill_colour::fill_colour(int bits, int c1, int c2, int kind, int direction, const fill_bounds &box,
                         const dibst &pattern)
    : bits_(bits), c1_(c1), c2_(c2), kind_(kind), direction_(direction), box_(box), w_(box.maxx - box.minx),
      h_(box.maxy - box.miny), cu_((w_ + 1) / 2), cv_((h_ + 1) / 2),
      pattern_(kind == kind_pattern ? pixel_view(pattern) : pixel_view(dibst{}))
{
    // The pattern record is looked at only by pattern fills; others may pass anything.
    if (kind_ >= 6) {
        kind_ = kind_linear;
        direction_ = 7;
    }
    if (kind_ >= kind_linear) {
        // Every measure lies in 0..n but the radial one, which reaches past n towards the
        // corners, up to the distance of a corner from the centre.
        int64_t largest = kind_ == kind_radial ? int64_t(std::sqrt(double(cu_ * cu_ + cv_ * cv_))) + 1
                                               : gradient_measure(0, 0).n;
        if (largest < table_limit) {
            measure m = gradient_measure(0, 0);
            if (by_measure_.allocate(uint64_t(largest) + 1))
                for (int64_t t = 0; t <= largest; ++t)
                    by_measure_[size_t(t)] = interpolate({t, m.n});
            // The radial rows use the table only with room for the colours of one row by distance.
            if (kind_ == kind_radial && !by_measure_.empty() && !radial_row_.allocate(uint64_t(w_) + 2))
                by_measure_.allocate(0);
            // An 8-bit target's linear and radial rows are laid out as bytes (without the memory
            // for that, as words).
            if (bits_ == 8 && (kind_ == kind_linear || kind_ == kind_radial) && !by_measure_.empty() &&
                bytes_by_measure_.allocate(by_measure_.size())) {
                for (size_t t = 0; t < by_measure_.size(); ++t)
                    bytes_by_measure_[t] = uint8_t(by_measure_[t]);
                if (kind_ == kind_radial && (!radial_steps_.allocate(bytes_by_measure_.size()) ||
                                             !radial_step_colours_.allocate(bytes_by_measure_.size()) ||
                                             !radial_bounds_.allocate(bytes_by_measure_.size() + 2)))
                    bytes_by_measure_.allocate(0);
                for (size_t t = 1; kind_ == kind_radial && t < bytes_by_measure_.size(); ++t)
                    if (bytes_by_measure_[t] != bytes_by_measure_[t - 1]) {
                        radial_step_colours_[radial_step_count_] = bytes_by_measure_[t];
                        radial_steps_[radial_step_count_++] = uint32_t(t);
                    }
            }
        }
    }
    if (kind_ == kind_pattern && pattern_usable(pattern)) {
        pattern_width_ = pattern.info->bmiHeader.biWidth;
        pattern_height_ = pattern.info->bmiHeader.biHeight;
        pattern_columns_ = pattern_.columns();
        pattern_rows_ = pattern_.rows();
    }
}

fill_colour::measure fill_colour::gradient_measure(int64_t u, int64_t v) const
{
    int64_t w = w_, h = h_;
    int64_t du = u - cu_, dv = v - cv_;
    int64_t a = magnitude(du), b = magnitude(dv);
    switch (kind_) {
    case kind_box:
        if (w > h)
            return {std::max(a, b * w / h), w};
        return {std::max(a * h / w, b), h};
    case kind_radial:
        return {distance(du, dv), std::max(cu_, cv_)};
    case kind_angular: {
        // Piecewise linear in a / b: 0 straight up, w on the upper diagonals, 2w across the
        // centre row, 3w on the lower diagonals and 4w straight down.
        int64_t t;
        if (a == 0 && b == 0)
            t = 2 * w;
        else if (a < b)
            t = a * w / b;
        else
            t = 2 * w - b * w / a;
        if (dv > 0)
            t = 4 * w - t;
        return {t, 4 * w};
    }
    default:
        break;
    }
    // Linear: the direction names the side or corner where c1 lies.
    switch (direction_) {
    case 0:
        return {u + v, w + h};
    case 1:
        return {v, h};
    case 2:
        return {(w - u) + v, w + h};
    case 3:
        return {w - u, w};
    case 4:
        return {(w - u) + (h - v), w + h};
    case 5:
        return {h - v, h};
    case 6:
        return {u + (h - v), w + h};
    default:
        return {u, w};
    }
}

uint32_t fill_colour::interpolate(measure m) const
{
    if (bits_ == 24) {
        colour_channels from = bytes_of(c1_), to = bytes_of(c2_);
        int64_t colour = 0;
        for (int i = 2; i >= 0; --i) {
            int64_t value = from.c[i] + scale_truncated(to.c[i] - from.c[i], m.t, m.n);
            colour = colour << 8 | std::clamp<int64_t>(value, 0, 255);
        }
        if (colour == c1_)
            colour = c1_ == 0 ? 1 : 0;
        return uint32_t(colour);
    }
    // Palette indices are interpolated as numbers, then kept off c1 and inside the depth.
    int64_t top = bits_ == 8 ? 255 : 15;
    int64_t value = c1_ + scale_truncated(int64_t(c2_) - c1_, m.t, m.n);
    if (value == c1_)
        value += 1;
    if (value <= 0)
        value = c1_ == 0 ? 1 : 0;
    if (value >= top)
        value = c1_ == top ? top - 1 : top;
    return uint32_t(value);
}

uint32_t fill_colour::at(int64_t x, int64_t y) const
{
    int64_t u = x - box_.minx, v = y - box_.miny;
    if (kind_ == kind_pattern) {
        if (pattern_width_ <= 0)
            return 0;
        int64_t px = u % pattern_width_, py = v % pattern_height_;
        bool inside = px >= 0 && py >= 0 && px < pattern_columns_ && py < pattern_rows_;
        return inside ? pattern_.get_inside(px, py) : 0;
    }
    measure m = gradient_measure(u, v);
    return uint64_t(m.t) < by_measure_.size() ? by_measure_[size_t(m.t)] : interpolate(m);
}

void fill_colour::run(int64_t y, int64_t left, int64_t right, uint32_t *out) const
{
    const int64_t count = right - left + 1;
    const int64_t tabulated = int64_t(by_measure_.size());
    // Along a row the linear measure changes by the same step, -1, 0 or 1, from pixel to pixel,
    // so a row whose measures are all tabulated is a stretch of the table, forwards or backwards.
    if (kind_ == kind_linear && tabulated > 0 && right > left) {
        int64_t u = left - box_.minx, v = y - box_.miny;
        int64_t t = gradient_measure(u, v).t, step = gradient_measure(u + 1, v).t - t;
        const int64_t last = t + step * (count - 1);
        if (t >= 0 && last >= 0 && t < tabulated && last < tabulated) {
            const uint32_t *table = &by_measure_[0];
            if (step == 0)
                std::fill(out, out + count, table[t]);
            else if (step > 0)
                for (int64_t i = 0; i < count; ++i)
                    out[i] = table[t + i];
            else
                for (int64_t i = 0; i < count; ++i)
                    out[i] = table[t - i];
            return;
        }
        for (int64_t x = left; x <= right; ++x, t += step)
            *out++ = uint64_t(t) < by_measure_.size() ? by_measure_[size_t(t)] : at(x, y);
        return;
    }
    if (kind_ == kind_radial && tabulated > 0 && row_fits(left, right)) {
        // The distance depends on |du| only and grows with it: the colours of the row's |du| are
        // worked out once, from the nearest to the farthest, following the integer square root of
        // du^2 + dv^2 (below 2^52 the truncated floating-point root is that integer root, and a
        // tabulated box keeps the sums below 2^42), then laid out to both sides of the centre.
        const auto [du0, du1, dv, nearest, farthest] = radial_span_of(y, left, right);
        uint32_t *by_distance = radial_row_.data();
        const int64_t n = std::max(cu_, cv_);
        int64_t a = nearest;
#if defined(__SSE2__)
        // Two roots at a time; the sums are exact in double precision (below 2^42) and the
        // truncated roots fit 32 bits.
        for (; a + 1 <= farthest; a += 2) {
            const __m128d sums = _mm_set_pd(double((a + 1) * (a + 1) + dv * dv), double(a * a + dv * dv));
            const __m128i roots = _mm_cvttpd_epi32(_mm_sqrt_pd(sums));
            const int64_t t0 = _mm_cvtsi128_si32(roots), t1 = _mm_cvtsi128_si32(_mm_srli_si128(roots, 4));
            by_distance[a - nearest] = t0 < tabulated ? by_measure_[size_t(t0)] : interpolate({t0, n});
            by_distance[a + 1 - nearest] = t1 < tabulated ? by_measure_[size_t(t1)] : interpolate({t1, n});
        }
#endif
        for (; a <= farthest; ++a) {
            const int64_t t = distance(a, dv);
            by_distance[a - nearest] = t < tabulated ? by_measure_[size_t(t)] : interpolate({t, n});
        }
        // Left of the centre |du| falls towards it, right of it |du| grows.
        int64_t du = du0;
        for (; du < 0 && du <= du1; ++du)
            *out++ = by_distance[-du - nearest];
        for (; du <= du1; ++du)
            *out++ = by_distance[du - nearest];
        return;
    }
    for (int64_t x = left; x <= right; ++x)
        *out++ = at(x, y);
}

fill_colour::radial_span fill_colour::radial_span_of(int64_t y, int64_t left, int64_t right) const
{
    const int64_t du0 = left - box_.minx - cu_, du1 = right - box_.minx - cu_;
    const int64_t nearest = du0 <= 0 && du1 >= 0 ? 0 : std::min(magnitude(du0), magnitude(du1));
    return {du0, du1, y - box_.miny - cv_, nearest, std::max(magnitude(du0), magnitude(du1))};
}

bool fill_colour::run_bytes(int64_t y, int64_t left, int64_t right, BYTE *out) const
{
    if (bytes_by_measure_.empty())
        return false;
    const int64_t count = right - left + 1;
    const int64_t tabulated = int64_t(bytes_by_measure_.size());
    const uint8_t *table = &bytes_by_measure_[0];
    if (kind_ == kind_linear) {
        // A stretch of the table, forwards or backwards, as in run().
        const int64_t u = left - box_.minx, v = y - box_.miny;
        const int64_t t = gradient_measure(u, v).t;
        const int64_t step = count > 1 ? gradient_measure(u + 1, v).t - t : 0;
        const int64_t last = t + step * (count - 1);
        if (t < 0 || last < 0 || t >= tabulated || last >= tabulated)
            return false;
        if (step == 0)
            std::memset(out, table[t], size_t(count));
        else if (step > 0)
            std::memcpy(out, table + t, size_t(count));
        else
            copy_reversed(table + t, out, count);
        return true;
    }
    if (kind_ != kind_radial)
        return false;
    // The distance t = isqrt(a^2 + dv^2) grows with the distance a = |du| from the centre column,
    // and the colour changes only at the measures listed in radial_steps_: the row is a series of
    // spans of one colour by a, the span of step T starting at the least a with a^2 + dv^2 >= T^2.
    // Both sides of the centre take each span, walking outwards.
    const auto [du0, du1, dv, nearest, farthest] = radial_span_of(y, left, right);
    const int64_t t = distance(nearest, dv);
    if (distance(farthest, dv) >= tabulated)
        return false;
    const uint32_t *const steps = radial_steps_.data(), *const steps_end = steps + radial_step_count_;
    const uint32_t *const next = std::upper_bound(steps, steps_end, uint32_t(t));
    const int64_t changes = std::upper_bound(next, steps_end, uint32_t(distance(farthest, dv))) - next;
    // Span k runs from starts[k] up to starts[k + 1]; its colour is table[t], then that of each
    // step reached.
    int32_t *const starts = radial_bounds_.data();
    starts[0] = int32_t(nearest);
    radial_bounds(next, size_t(changes), dv, starts + 1);
    starts[changes + 1] = int32_t(farthest + 1);
    const uint8_t *const colours = radial_step_colours_.data() + (next - steps) - 1; // from span 1 on
    // The pixel of distance a is out[a - du0] on the right of the centre and out[-a - du0] on
    // its left; a side's distances are first..last (none where first > last).
    const int64_t right_first = std::max<int64_t>(du0, 0), right_last = du1;
    const int64_t left_first = std::max<int64_t>(-du1, 1), left_last = -du0;
    // Spans inside both sides, with fifteen distances after them on both, are written sixteen
    // bytes at a time: what that writes past a span belongs to spans further out, which follow.
    const int64_t both_first = std::max(right_first, left_first), both_end = std::min(right_last, left_last) - 14;
    for (int64_t k = 0; k <= changes; ++k) {
        const int64_t a = starts[k], b = starts[k + 1];
        const uint8_t colour = k ? colours[k] : table[t];
        const uint64_t half = 0x0101010101010101u * colour, pattern[2] = {half, half};
        if (a >= both_first && b <= both_end) {
            for (int64_t d = a; d < b; d += 16) {
                std::memcpy(out + (d - du0), pattern, 16);
                std::memcpy(out + (-d - 15 - du0), pattern, 16);
            }
            continue;
        }
        const int64_t r0 = std::max(a, right_first), r1 = std::min(b - 1, right_last);
        if (r0 <= r1)
            set_bytes(out + (r0 - du0), r1 - r0 + 1, colour);
        const int64_t l0 = std::max(a, left_first), l1 = std::min(b - 1, left_last);
        if (l0 <= l1)
            set_bytes(out + (-l1 - du0), l1 - l0 + 1, colour);
    }
    return true;
}

} // namespace tessoran
