#include "image/pixels.h"

#include <cstring>

#include "platform/simd.h"

namespace tessoran {

namespace {

// Swaps five pixels at a time and returns how many it did; the rest are left to the caller.
// Each 16-byte load holds five whole pixels and a byte of the next: bytes 0 and 2 of each pixel
// trade places by shifts of two bytes and masks, and the store's sixteenth byte is overwritten
// by the next store (or the caller's).
#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("sse2")]] uint32_t swap_five_at_a_time(const uint8_t *from, uint8_t *to, uint32_t pixels)
{
    const __m128i first = _mm_setr_epi8(-1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, 0);
    const __m128i middle = _mm_setr_epi8(0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, -1);
    const __m128i last = _mm_setr_epi8(0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0);
    uint32_t x = 0;
    for (; 3 * x + 16 <= 3 * pixels; x += 5) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 3 * x));
        __m128i out =
            _mm_or_si128(_mm_and_si128(v, middle), _mm_or_si128(_mm_and_si128(_mm_srli_si128(v, 2), first),
                                                                _mm_and_si128(_mm_slli_si128(v, 2), last)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 3 * x), out);
    }
    return x;
}

// The same with one byte shuffle a load, where the processor has AVX2 (and with it SSSE3's
// shuffle): ten pixels a step, in two loads that overlap by a byte.
TESSORAN_AVX2_FUNCTION uint32_t swap_five_at_a_time_shuffled(const uint8_t *from, uint8_t *to, uint32_t pixels)
{
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    uint32_t x = 0;
    for (; 3 * x + 31 <= 3 * pixels; x += 10) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 3 * x));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 3 * x + 15));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 3 * x), _mm_shuffle_epi8(a, order));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 3 * x + 15), _mm_shuffle_epi8(b, order));
    }
    for (; 3 * x + 16 <= 3 * pixels; x += 5) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 3 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 3 * x), _mm_shuffle_epi8(a, order));
    }
    return x;
}
#else
uint32_t swap_five_at_a_time(const uint8_t *, uint8_t *, uint32_t)
{
    return 0;
}
#endif

} // namespace

void swap_red_blue(const uint8_t *from, uint8_t *to, uint32_t width)
{
    if (width == 0)
        return;
    // A pixel a word: red, green, blue and the next byte turned round and shifted are blue,
    // green, red; the store's fourth byte is the next pixel's, written next. The last pixel goes
    // byte by byte, so no load or store reaches past the rows.
#if defined(__x86_64__) || defined(__i386__)
    uint32_t start =
        cpu_has_avx2() ? swap_five_at_a_time_shuffled(from, to, width) : swap_five_at_a_time(from, to, width);
#else
    uint32_t start = swap_five_at_a_time(from, to, width);
#endif
    for (uint32_t x = start; x + 1 < width; ++x) {
        uint32_t v;
        std::memcpy(&v, from + 3 * x, 4);
        v = __builtin_bswap32(v) >> 8;
        std::memcpy(to + 3 * x, &v, 4);
    }
    uint32_t x = width - 1;
    to[3 * x] = from[3 * x + 2];
    to[3 * x + 1] = from[3 * x + 1];
    to[3 * x + 2] = from[3 * x];
}

} // namespace tessoran
