// The horizontal predictor: each sample stored as its difference from the same sample of the
// pixel before. Undoing it is a running sum per sample.
#include "codecs/tiff/tiff.h"
#include "platform/simd.h"

namespace tessoran
{

void undo_predictor(uint8_t *row, uint32_t bytes, int samples)
{
    for (uint32_t i = uint32_t(samples); i < bytes; ++i)
        row[i] = uint8_t(row[i] + row[i - samples]);
}

namespace
{

// Pixels `start` on, one at a time, after the pixels before them are in `to`.
void predicted_rgb_from(const uint8_t *from, uint8_t *to, uint32_t start, uint32_t width)
{
    uint8_t red = 0, green = 0, blue = 0;
    if (start > 0)
        blue = to[3 * start - 3], green = to[3 * start - 2], red = to[3 * start - 1];
    for (uint32_t x = start; x < width; ++x) {
        red = uint8_t(red + from[3 * x]);
        green = uint8_t(green + from[3 * x + 1]);
        blue = uint8_t(blue + from[3 * x + 2]);
        to[3 * x] = blue, to[3 * x + 1] = green, to[3 * x + 2] = red;
    }
}

#if TESSORAN_X86
// Five pixels a step (a 16-byte load holds five and a byte of the next): the running sums
// within the step by three shifted additions (of 3, 6 and 12 bytes: each byte then holds the
// sum of its sample in the pixels up to it), plus the last pixel of the step before spread to
// all five, then red and blue swapped by one shuffle. The store's sixteenth byte is overwritten
// by the next store (or the rest). Returns the pixels done.
TESSORAN_SSSE3_FUNCTION uint32_t predicted_five_at_a_time(const uint8_t *from, uint8_t *to, uint32_t width)
{
    const __m128i spread = _mm_setr_epi8(12, 13, 14, 12, 13, 14, 12, 13, 14, 12, 13, 14, 12, 13, 14, 12);
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    __m128i before = _mm_setzero_si128();
    uint32_t x = 0;
    for (; 3 * x + 16 <= 3 * width; x += 5) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 3 * x));
        v = _mm_add_epi8(v, _mm_slli_si128(v, 3));
        v = _mm_add_epi8(v, _mm_slli_si128(v, 6));
        v = _mm_add_epi8(v, _mm_slli_si128(v, 12));
        v = _mm_add_epi8(v, before);
        before = _mm_shuffle_epi8(v, spread);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 3 * x), _mm_shuffle_epi8(v, order));
    }
    return x;
}
#endif

} // namespace

void predicted_rgb_to_bgr(const uint8_t *from, uint8_t *to, uint32_t width)
{
#if TESSORAN_X86
    if (cpu_has_ssse3())
        return predicted_rgb_from(from, to, predicted_five_at_a_time(from, to, width), width);
#endif
    predicted_rgb_from(from, to, 0, width);
}

void predicted_rgb_to_bgr_plain(const uint8_t *from, uint8_t *to, uint32_t width)
{
    predicted_rgb_from(from, to, 0, width);
}

} // namespace tessoran
