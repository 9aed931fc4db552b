// Which bytes of a row equal a value, 64 at a time.
#include "draw/equal_bytes.h"

#include <cstring>

#include "platform/simd.h"

namespace tessoran {

// The bytes equal to the value are the zero bytes of the difference, found without carries
// between bytes, and their high bits gathered.
void equal_words_plain(const BYTE *p, int64_t count, BYTE value, uint64_t *out)
{
    const uint64_t low7 = 0x7F7F7F7F7F7F7F7Fu, wanted = 0x0101010101010101u * value;
    for (int64_t k = 0; k < count; ++k, p += 64) {
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) {
            uint64_t pixels; // byte j is the pixel at 8i + j (the library runs little-endian)
            std::memcpy(&pixels, p + 8 * i, 8);
            const uint64_t diff = pixels ^ wanted;
            const uint64_t equal = ~(((diff & low7) + low7) | diff) & ~low7;
            bits |= ((equal >> 7) * 0x0102040810204080u >> 56) << (8 * i);
        }
        out[k] = bits;
    }
}

#if TESSORAN_X86
TESSORAN_SSE2_FUNCTION void equal_words_sse2(const BYTE *p, int64_t count, BYTE value, uint64_t *out)
{
    const __m128i wanted = _mm_set1_epi8(char(value));
    for (int64_t k = 0; k < count; ++k, p += 64) {
        uint64_t bits = 0;
        for (int i = 0; i < 4; ++i) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i));
            bits |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted)))) << (16 * i);
        }
        out[k] = bits;
    }
}

TESSORAN_AVX2_FUNCTION void equal_words_avx2(const BYTE *p, int64_t count, BYTE value, uint64_t *out)
{
    const __m256i wanted = _mm256_set1_epi8(char(value));
    for (int64_t k = 0; k < count; ++k, p += 64) {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32));
        out[k] = uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, wanted)))) |
                 uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, wanted)))) << 32;
    }
}
#endif

equal_words_function fastest_equal_words()
{
#if TESSORAN_X86
    return cpu_has_avx2() ? equal_words_avx2 : equal_words_sse2;
#else
    return equal_words_plain;
#endif
}

} // namespace tessoran
