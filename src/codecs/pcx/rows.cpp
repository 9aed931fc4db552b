// PCX plane lines into record rows: a pixel at a time, and sixteen plane bytes at a time with
// byte shuffles.
#include "codecs/pcx/rows.h"

#include "io/bytes.h"
#include "platform/simd.h"

namespace tessoran::pcx {

namespace {

void colour_plain(const uint8_t *red, const uint8_t *green, const uint8_t *blue, size_t count, uint8_t *row)
{
    for (size_t k = 0; k < count; ++k) {
        row[3 * k] = blue[k];
        row[3 * k + 1] = green[k];
        row[3 * k + 2] = red[k];
    }
}

// The bits of a plane byte spread over four record bytes: bit 7 - n becomes bit 0 of the nibble
// of pixel n (the high nibble for even n); record bytes 0..3 in bits 0..7, 8..15, 16..23, 24..31.
struct spread_table {
    uint32_t nibbles[256];
    constexpr spread_table() : nibbles()
    {
        for (int b = 0; b < 256; ++b) {
            uint32_t v = 0;
            for (int n = 0; n < 8; ++n)
                if (b & (0x80 >> n))
                    v |= uint32_t(n & 1 ? 0x01 : 0x10) << (8 * (n / 2));
            nibbles[b] = v;
        }
    }
};
constexpr spread_table spread;

template <int planes> void nibble_plain(const uint8_t *planes_at, size_t line, size_t from, size_t count, uint8_t *row)
{
    for (size_t k = from; k < count; ++k) {
        uint32_t v = 0;
        for (int p = 0; p < planes; ++p)
            v |= spread.nibbles[planes_at[size_t(p) * line + k]] << p;
        store_le32(row + 4 * k, v);
    }
}

void nibble_plain_any(const uint8_t *planes_at, size_t line, int planes, size_t from, size_t count, uint8_t *row)
{
    if (planes == 4)
        nibble_plain<4>(planes_at, line, from, count, row);
    else if (planes == 3)
        nibble_plain<3>(planes_at, line, from, count, row);
    else
        nibble_plain<2>(planes_at, line, from, count, row);
}

#if TESSORAN_X86
// Byte i of the s-th 16 bytes of sixteen pixels is channel c = (16s + i) % 3 (blue, green, red)
// of pixel (16s + i) / 3: the shuffle of channel c's plane bytes for those 16 bytes.
struct colour_order {
    int8_t of[3][3][16]; // [s][c][i]
    constexpr colour_order() : of()
    {
        for (int s = 0; s < 3; ++s)
            for (int c = 0; c < 3; ++c)
                for (int i = 0; i < 16; ++i) {
                    int at = s * 16 + i;
                    of[s][c][i] = at % 3 == c ? int8_t(at / 3) : int8_t(-128);
                }
    }
};
alignas(16) constexpr colour_order colour_shuffles;

// Sixteen pixels a step: each of the three 16-byte stores takes its bytes from the three planes
// by one shuffle of each, ORed.
TESSORAN_SSSE3_FUNCTION void colour_ssse3(const uint8_t *red, const uint8_t *green, const uint8_t *blue, size_t count,
                                          uint8_t *row)
{
    size_t k = 0;
    for (; k + 16 <= count; k += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(blue + k)),
                      g = _mm_loadu_si128(reinterpret_cast<const __m128i *>(green + k)),
                      r = _mm_loadu_si128(reinterpret_cast<const __m128i *>(red + k));
        for (int s = 0; s < 3; ++s) {
            const __m128i *o = reinterpret_cast<const __m128i *>(colour_shuffles.of[s]);
            const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, _mm_load_si128(o)),
                                                        _mm_shuffle_epi8(g, _mm_load_si128(o + 1))),
                                           _mm_shuffle_epi8(r, _mm_load_si128(o + 2)));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(row + 3 * k + 16 * s), v);
        }
    }
    colour_plain(red + k, green + k, blue + k, count - k, row + 3 * k);
}

// Sixteen plane bytes of each plane a step: the high and low nibble of each byte look up, in a
// table of the plane's bits, the two record bytes of their four pixels; the record bytes of the
// sixteen columns are then interleaved, four to a column.
template <int planes>
TESSORAN_SSSE3_FUNCTION void nibble_ssse3(const uint8_t *planes_at, size_t line, size_t from, size_t count,
                                          uint8_t *row)
{
    // For a nibble of pixels n..n+3 (bit 3 is pixel n): the record byte of pixels n, n+1 and of
    // pixels n+2, n+3, for plane 0.
    const __m128i first = _mm_setr_epi8(0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x01, 0x01, 0x10, 0x10, 0x10, 0x10, 0x11,
                                        0x11, 0x11, 0x11),
                  second = _mm_setr_epi8(0x00, 0x01, 0x10, 0x11, 0x00, 0x01, 0x10, 0x11, 0x00, 0x01, 0x10, 0x11, 0x00,
                                         0x01, 0x10, 0x11),
                  low_nibbles = _mm_set1_epi8(0x0F);
    // The same tables for each plane, its bit in place.
    __m128i firsts[planes], seconds[planes];
    for (int p = 0; p < planes; ++p) {
        firsts[p] = _mm_sll_epi16(first, _mm_cvtsi32_si128(p));
        seconds[p] = _mm_sll_epi16(second, _mm_cvtsi32_si128(p));
    }
    size_t k = from;
    for (; k + 16 <= count; k += 16) {
        __m128i a = _mm_setzero_si128(), b = a, c = a, d = a; // record bytes 0, 1, 2, 3 of each column
        for (int p = 0; p < planes; ++p) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(planes_at + size_t(p) * line + k));
            const __m128i high = _mm_and_si128(_mm_srli_epi16(v, 4), low_nibbles), low = _mm_and_si128(v, low_nibbles);
            a = _mm_or_si128(a, _mm_shuffle_epi8(firsts[p], high));
            b = _mm_or_si128(b, _mm_shuffle_epi8(seconds[p], high));
            c = _mm_or_si128(c, _mm_shuffle_epi8(firsts[p], low));
            d = _mm_or_si128(d, _mm_shuffle_epi8(seconds[p], low));
        }
        const __m128i ab_low = _mm_unpacklo_epi8(a, b), ab_high = _mm_unpackhi_epi8(a, b);
        const __m128i cd_low = _mm_unpacklo_epi8(c, d), cd_high = _mm_unpackhi_epi8(c, d);
        __m128i *to = reinterpret_cast<__m128i *>(row + 4 * k);
        _mm_storeu_si128(to, _mm_unpacklo_epi16(ab_low, cd_low));
        _mm_storeu_si128(to + 1, _mm_unpackhi_epi16(ab_low, cd_low));
        _mm_storeu_si128(to + 2, _mm_unpacklo_epi16(ab_high, cd_high));
        _mm_storeu_si128(to + 3, _mm_unpackhi_epi16(ab_high, cd_high));
    }
    nibble_plain<planes>(planes_at, line, k, count, row);
}

// The same 32 plane bytes a step with AVX2: each 128-bit lane works as above on 16 columns, and
// the lanes' record bytes are put in column order before they are stored.
template <int planes>
TESSORAN_AVX2_FUNCTION size_t nibble_avx2(const uint8_t *planes_at, size_t line, size_t count, uint8_t *row)
{
    const __m256i first = _mm256_setr_epi8(0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x01, 0x01, 0x10, 0x10, 0x10, 0x10,
                                           0x11, 0x11, 0x11, 0x11, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x01, 0x01,
                                           0x10, 0x10, 0x10, 0x10, 0x11, 0x11, 0x11, 0x11),
                  second = _mm256_setr_epi8(0x00, 0x01, 0x10, 0x11, 0x00, 0x01, 0x10, 0x11, 0x00, 0x01, 0x10, 0x11,
                                            0x00, 0x01, 0x10, 0x11, 0x00, 0x01, 0x10, 0x11, 0x00, 0x01, 0x10, 0x11,
                                            0x00, 0x01, 0x10, 0x11, 0x00, 0x01, 0x10, 0x11),
                  low_nibbles = _mm256_set1_epi8(0x0F);
    __m256i firsts[planes], seconds[planes];
    for (int p = 0; p < planes; ++p) {
        firsts[p] = _mm256_sll_epi16(first, _mm_cvtsi32_si128(p));
        seconds[p] = _mm256_sll_epi16(second, _mm_cvtsi32_si128(p));
    }
    size_t k = 0;
    for (; k + 32 <= count; k += 32) {
        __m256i a = _mm256_setzero_si256(), b = a, c = a, d = a;
        for (int p = 0; p < planes; ++p) {
            const __m256i v =
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(planes_at + size_t(p) * line + k));
            const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), low_nibbles),
                          low = _mm256_and_si256(v, low_nibbles);
            a = _mm256_or_si256(a, _mm256_shuffle_epi8(firsts[p], high));
            b = _mm256_or_si256(b, _mm256_shuffle_epi8(seconds[p], high));
            c = _mm256_or_si256(c, _mm256_shuffle_epi8(firsts[p], low));
            d = _mm256_or_si256(d, _mm256_shuffle_epi8(seconds[p], low));
        }
        const __m256i ab_low = _mm256_unpacklo_epi8(a, b), ab_high = _mm256_unpackhi_epi8(a, b);
        const __m256i cd_low = _mm256_unpacklo_epi8(c, d), cd_high = _mm256_unpackhi_epi8(c, d);
        // Columns 0-3 and 16-19, 4-7 and 20-23, 8-11 and 24-27, 12-15 and 28-31.
        const __m256i r0 = _mm256_unpacklo_epi16(ab_low, cd_low), r1 = _mm256_unpackhi_epi16(ab_low, cd_low);
        const __m256i r2 = _mm256_unpacklo_epi16(ab_high, cd_high), r3 = _mm256_unpackhi_epi16(ab_high, cd_high);
        __m256i *to = reinterpret_cast<__m256i *>(row + 4 * k);
        _mm256_storeu_si256(to, _mm256_permute2x128_si256(r0, r1, 0x20));
        _mm256_storeu_si256(to + 1, _mm256_permute2x128_si256(r2, r3, 0x20));
        _mm256_storeu_si256(to + 2, _mm256_permute2x128_si256(r0, r1, 0x31));
        _mm256_storeu_si256(to + 3, _mm256_permute2x128_si256(r2, r3, 0x31));
    }
    return k;
}

template <int planes> void nibble_vector(vector_set set, const uint8_t *planes_at, size_t line, size_t count, uint8_t *row)
{
    const size_t k = set == vector_set::avx2 ? nibble_avx2<planes>(planes_at, line, count, row) : 0;
    nibble_ssse3<planes>(planes_at, line, k, count, row);
}

void nibble_vector_any(vector_set set, const uint8_t *planes_at, size_t line, int planes, size_t count, uint8_t *row)
{
    if (planes == 4)
        nibble_vector<4>(set, planes_at, line, count, row);
    else if (planes == 3)
        nibble_vector<3>(set, planes_at, line, count, row);
    else
        nibble_vector<2>(set, planes_at, line, count, row);
}
#endif

} // namespace

bool colour_row_using(vector_set set, const uint8_t *red, const uint8_t *green, const uint8_t *blue, size_t count,
                      uint8_t *row)
{
    if (set == vector_set::plain) {
        colour_plain(red, green, blue, count, row);
        return true;
    }
#if TESSORAN_X86
    if (set != vector_set::ssse3 || !cpu_has_ssse3())
        return false;
    colour_ssse3(red, green, blue, count, row);
    return true;
#else
    return false;
#endif
}

bool nibble_row_using(vector_set set, const uint8_t *planes_at, size_t line, int planes, size_t count, uint8_t *row)
{
    if (set == vector_set::plain) {
        nibble_plain_any(planes_at, line, planes, 0, count, row);
        return true;
    }
#if TESSORAN_X86
    if (!cpu_has_ssse3() || (set == vector_set::avx2 && !cpu_has_avx2()))
        return false;
    nibble_vector_any(set, planes_at, line, planes, count, row);
    return true;
#else
    return false;
#endif
}

void colour_row(const uint8_t *red, const uint8_t *green, const uint8_t *blue, size_t count, uint8_t *row)
{
    if (!colour_row_using(vector_set::ssse3, red, green, blue, count, row))
        colour_plain(red, green, blue, count, row);
}

void nibble_row(const uint8_t *planes_at, size_t line, int planes, size_t count, uint8_t *row)
{
    if (!nibble_row_using(vector_set::avx2, planes_at, line, planes, count, row) &&
        !nibble_row_using(vector_set::ssse3, planes_at, line, planes, count, row))
        nibble_plain_any(planes_at, line, planes, 0, count, row);
}

} // namespace tessoran::pcx
