// The ByteRun1 decoders: a run at a time through memcpy and memset, and a run at a time through
// one 32-byte store of its bytes, without a branch between literal runs and repeats.
#include "codecs/iff/byterun1.h"

#include <algorithm>
#include <cstring>

#include "platform/simd.h"

namespace tessoran::iff {

namespace {

unpacked unpack_plain(const uint8_t *in, size_t size, uint8_t *out, uint32_t count)
{
    const uint8_t *next = in, *const limit = in + size;
    uint32_t x = 0;
    while (x < count && size_t(limit - next) >= longest_run) {
        uint32_t control = *next++;
        if (control < 128) {
            uint32_t run = control + 1, kept = std::min(run, count - x);
            std::memcpy(out + x, next, kept);
            next += run;
            x += kept;
        } else if (control > 128) {
            uint32_t run = 257 - control, kept = std::min(run, count - x);
            std::memset(out + x, *next++, kept);
            x += kept;
        }
    }
    return {size_t(next - in), x};
}

#if TESSORAN_X86
// Each run stores 32 bytes: the 32 after its control byte for a literal run, its byte 32 times
// for a repeat, chosen by a mask; the row position moves on by the run's length (cut at the
// row's end) and the input by its bytes. Runs longer than 32 store the rest 32 bytes at a time,
// the last store ending at the run's end, so that nothing is read past the run.
TESSORAN_SSE2_FUNCTION unpacked unpack_sse2(const uint8_t *in, size_t size, uint8_t *out, uint32_t count)
{
    const uint8_t *next = in, *const limit = in + size;
    uint32_t x = 0;
    while (x < count && size_t(limit - next) >= longest_run) {
        const uint32_t control = next[0];
        const bool literal = control < 128;
        const uint32_t run = literal ? control + 1 : control == 128 ? 0 : 257 - control;
        const uint32_t step = literal ? control + 2 : control == 128 ? 1 : 2;
        const uint32_t kept = std::min(run, count - x);
        const __m128i choose = _mm_set1_epi8(literal ? char(-1) : 0);
        const __m128i copies = _mm_set1_epi8(char(next[1]));
        const __m128i *from = reinterpret_cast<const __m128i *>(next + 1);
        const __m128i a = _mm_loadu_si128(from), b = _mm_loadu_si128(from + 1);
        __m128i *to = reinterpret_cast<__m128i *>(out + x);
        _mm_storeu_si128(to, _mm_or_si128(_mm_and_si128(choose, a), _mm_andnot_si128(choose, copies)));
        _mm_storeu_si128(to + 1, _mm_or_si128(_mm_and_si128(choose, b), _mm_andnot_si128(choose, copies)));
        for (uint32_t i = 32; i < kept; i += 16) {
            const uint32_t at = std::min(i, kept - 16);
            const __m128i v = literal ? _mm_loadu_si128(reinterpret_cast<const __m128i *>(next + 1 + at)) : copies;
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x + at), v);
        }
        x += kept;
        next += step;
    }
    return {size_t(next - in), x};
}
#endif

} // namespace

bool unpack_runs_using(vector_set set, const uint8_t *in, size_t size, uint8_t *out, uint32_t count,
                       unpacked &result)
{
    switch (set) {
    case vector_set::plain:
        result = unpack_plain(in, size, out, count);
        return true;
    case vector_set::sse2:
#if TESSORAN_X86
        result = unpack_sse2(in, size, out, count);
        return true;
#else
        return false;
#endif
    case vector_set::avx2: return false;
    }
    return false;
}

unpacked unpack_runs(const uint8_t *in, size_t size, uint8_t *out, uint32_t count)
{
#if TESSORAN_X86
    return unpack_sse2(in, size, out, count);
#else
    return unpack_plain(in, size, out, count);
#endif
}

} // namespace tessoran::iff
