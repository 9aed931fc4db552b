// The run-length decoders of PCX lines: one code at a time, and sixteen code bytes at a time
// with byte shuffles.
#include "codecs/pcx/runs.h"

#include <cstring>

#include "platform/simd.h"

namespace tessoran::pcx {

namespace {

expanded expand_plain(const uint8_t *in, size_t size, uint8_t *out, size_t room, pending_run &rest)
{
    size_t i = 0, k = 0;
    while (k < room && i < size) {
        const uint8_t c = in[i];
        if (c < 0xC0) {
            out[k++] = c;
            ++i;
            continue;
        }
        if (size - i < 2)
            break;
        size_t n = copies_of(c);
        const uint8_t value = in[i + 1];
        i += 2;
        if (n > room - k) {
            rest = {uint32_t(n - (room - k)), value};
            n = room - k;
        }
        std::memset(out + k, value, n);
        k += n;
    }
    return {i, k};
}

#if TESSORAN_X86
// For each set of kept bytes among eight (bit i: byte i), the shuffle that moves them to the
// front in order (byte j of the word: the index of the j-th kept byte), and how many there are.
struct pack_table {
    uint64_t order[256];
    uint64_t order_high[256]; // the same for the second eight bytes of a vector: indices 8 more
    uint8_t kept[256];
    constexpr pack_table() : order(), order_high(), kept()
    {
        for (int set = 0; set < 256; ++set) {
            int j = 0;
            uint64_t word = 0;
            for (int i = 0; i < 8; ++i)
                if (set & (1 << i))
                    word |= uint64_t(i) << (8 * j++);
            order[set] = word;
            order_high[set] = word + 0x0808080808080808ull;
            kept[set] = uint8_t(j);
        }
    }
};
constexpr pack_table packs;

// The kept bytes (bit i: byte i) of `bytes` stored in order at `o`; the end of them. Up to 16
// bytes are written.
TESSORAN_SSSE3_FUNCTION inline uint8_t *store_kept(__m128i bytes, uint32_t keep, uint8_t *o)
{
    const uint32_t low = keep & 0xFF, high = keep >> 8;
    const __m128i order = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(packs.order + low)),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i *>(packs.order_high + high)));
    const __m128i packed = _mm_shuffle_epi8(bytes, order);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(o), packed);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(o + packs.kept[low]), _mm_srli_si128(packed, 8));
    return o + packs.kept[low] + packs.kept[high];
}

// `n` copies of `value` at `o`, sixteen at a time (at least sixteen bytes are written).
TESSORAN_SSSE3_FUNCTION inline void store_copies(uint8_t value, uint32_t n, uint8_t *o)
{
    const __m128i copies = _mm_set1_epi8(char(value));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o), copies);
    for (uint32_t i = 16; i < n; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o + i), copies);
}

// What sixteen code bytes hold: the codes among them (bytes of 0xC0 or more that do not follow
// a code), the codes where the shuffle stops (runs of three or more copies, and a code whose
// byte lies past the sixteen), and the bytes as the shuffle takes them, the code of a run of two
// become its first copy. The bytes the shuffle keeps are the literals, the bytes of runs of one
// and two, and the second copy of those.
struct code_bytes {
    uint32_t codes, stops, keep;
    __m128i bytes;
};

TESSORAN_SSSE3_FUNCTION inline code_bytes classify(__m128i w)
{
    const __m128i top = _mm_set1_epi8(char(0xC0)), three = _mm_set1_epi8(char(0xC3)), two = _mm_set1_epi8(char(0xC2));
    const __m128i halves = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
    const __m128i bits = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    const uint32_t high = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(w, top), top)));
    // In each stretch of high bytes the codes are the first, third, ...: the stretches that
    // start at an even byte are found by the carry that clears them when 1 is added at their
    // start.
    const uint32_t starts = high & ~(high << 1);
    const uint32_t even_stretches = high & ~(high + (starts & 0x5555u));
    const uint32_t codes = (even_stretches & 0x5555u) | (high & ~even_stretches & 0xAAAAu);
    const uint32_t long_runs = codes & uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(w, three), w)));
    const uint32_t pairs = codes & uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(w, two)));
    const __m128i pair_bytes =
        _mm_cmpeq_epi8(_mm_and_si128(_mm_shuffle_epi8(_mm_cvtsi32_si128(int(pairs)), halves), bits), bits);
    const __m128i bytes = _mm_or_si128(_mm_and_si128(pair_bytes, _mm_srli_si128(w, 1)), _mm_andnot_si128(pair_bytes, w));
    return {codes, long_runs | (codes & 0x8000u), 0xFFFFu & ~(codes & ~pairs), bytes};
}

// Sixteen code bytes a step. The bytes up to the first stopping code are packed by a shuffle,
// that run is stored sixteen copies at a time, then the bytes up to the next stopping code and
// its run the same way; the step ends after the second run or the sixteen bytes. With room for
// the longest step (16 bytes and two runs of 63) and 18 bytes at hand, no step has a branch
// but for runs longer than 16; nearer the end of the room a step ends at the first run, and
// the last bytes go to the plain decoder.
TESSORAN_SSSE3_FUNCTION expanded expand_ssse3(const uint8_t *in, size_t size, uint8_t *out, size_t room,
                                              pending_run &rest)
{
    const uint8_t *p = in, *const limit = in + size;
    uint8_t *o = out, *const end = out + room;
    while (limit - p >= 18 && end - o >= 16 + 2 * 63) {
        const code_bytes c = classify(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
        const uint32_t first = uint32_t(__builtin_ctz(c.stops | 0x10000u));
        const uint32_t second = uint32_t(__builtin_ctz((c.stops & (c.stops - 1)) | 0x10000u));
        o = store_kept(c.bytes, c.keep & ((1u << first) - 1), o);
        // With no run, a count of 0 and the bytes that follow: stored, and written over later.
        const uint32_t n1 = first < 16 ? copies_of(p[first]) : 0;
        store_copies(p[first + 1], n1, o);
        o += n1;
        o = store_kept(c.bytes, c.keep & ((1u << second) - 1) & ~((1u << (first + 2)) - 1), o);
        const uint32_t n2 = second < 16 ? copies_of(p[second]) : 0;
        store_copies(p[second + 1], n2, o);
        o += n2;
        p += second < 16 ? second + 2 : first == 15 ? 17 : 16;
    }
    while (limit - p >= 17 && end - o >= 16) {
        const code_bytes c = classify(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
        const uint32_t stop = uint32_t(__builtin_ctz(c.stops | 0x10000u));
        o = store_kept(c.bytes, c.keep & ((1u << stop) - 1), o);
        p += stop;
        if (stop < 16) {
            const uint32_t n = copies_of(p[0]);
            if (n > size_t(end - o))
                break;
            store_copies(p[1], n, o);
            o += n;
            p += 2;
        }
    }
    const expanded tail = expand_plain(p, size_t(limit - p), o, size_t(end - o), rest);
    return {size_t(p - in) + tail.used, size_t(o - out) + tail.made};
}

// The same with AVX2, thirty-two code bytes a step: the codes among them found at once, the
// bytes up to the first stopping code and to the second packed by shuffles of 8 bytes each, the
// two runs stored sixteen copies at a time; the last bytes go to the SSSE3 steps.
struct code_bytes32 {
    uint64_t stops, keep;
    __m256i bytes;
};

TESSORAN_AVX2_FUNCTION inline code_bytes32 classify32(__m256i w, __m256i after)
{
    const __m256i top = _mm256_set1_epi8(char(0xC0)), three = _mm256_set1_epi8(char(0xC3)),
                  two = _mm256_set1_epi8(char(0xC2));
    const __m256i quarters = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3,
                                              3, 3, 3, 3, 3, 3, 3);
    const __m256i bits = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16,
                                          32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    const uint64_t high = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(w, top), top)));
    const uint64_t starts = high & ~(high << 1);
    const uint64_t even_stretches = high & ~(high + (starts & 0x55555555u));
    const uint64_t codes = (even_stretches & 0x55555555u) | (high & ~even_stretches & 0xAAAAAAAAu);
    const uint64_t long_runs =
        codes & uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(w, three), w)));
    const uint64_t pairs = codes & uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(w, two)));
    const __m256i pair_bytes = _mm256_cmpeq_epi8(
        _mm256_and_si256(_mm256_shuffle_epi8(_mm256_set1_epi32(int(uint32_t(pairs))), quarters), bits), bits);
    return {long_runs | (codes & 0x80000000u), 0xFFFFFFFFu & ~(codes & ~pairs),
            _mm256_blendv_epi8(w, after, pair_bytes)};
}

TESSORAN_AVX2_FUNCTION inline uint8_t *store_kept32(__m256i bytes, uint64_t keep, uint8_t *o)
{
    const uint32_t g0 = keep & 0xFF, g1 = (keep >> 8) & 0xFF, g2 = (keep >> 16) & 0xFF, g3 = (keep >> 24) & 0xFF;
    const __m128i low = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(packs.order + g0)),
                                           _mm_loadl_epi64(reinterpret_cast<const __m128i *>(packs.order_high + g1)));
    const __m128i high = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(packs.order + g2)),
                                            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(packs.order_high + g3)));
    const __m256i packed =
        _mm256_shuffle_epi8(bytes, _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1));
    const __m128i first = _mm256_castsi256_si128(packed), second = _mm256_extracti128_si256(packed, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(o), first);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(o + packs.kept[g0]), _mm_srli_si128(first, 8));
    o += packs.kept[g0] + packs.kept[g1];
    _mm_storel_epi64(reinterpret_cast<__m128i *>(o), second);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(o + packs.kept[g2]), _mm_srli_si128(second, 8));
    return o + packs.kept[g2] + packs.kept[g3];
}

// `n` copies of `value` at `o`, 32 at a time (at least 32 bytes are written).
TESSORAN_AVX2_FUNCTION inline void store_copies32(uint8_t value, uint32_t n, uint8_t *o)
{
    const __m256i copies = _mm256_set1_epi8(char(value));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(o), copies);
    for (uint32_t i = 32; i < n; i += 32)
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(o + i), copies);
}

TESSORAN_AVX2_FUNCTION expanded expand_avx2(const uint8_t *in, size_t size, uint8_t *out, size_t room,
                                            pending_run &rest)
{
    const uint8_t *p = in, *const limit = in + size;
    uint8_t *o = out, *const end = out + room;
    while (limit - p >= 34 && end - o >= 32 + 2 * 63) {
        const code_bytes32 c = classify32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)),
                                          _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 1)));
        const uint64_t later = c.stops & (c.stops - 1);
        const uint32_t first = uint32_t(__builtin_ctzll(c.stops | (uint64_t(1) << 32)));
        const uint32_t second = uint32_t(__builtin_ctzll(later | (uint64_t(1) << 32)));
        o = store_kept32(c.bytes, c.keep & ((uint64_t(1) << first) - 1), o);
        const uint32_t n1 = first < 32 ? copies_of(p[first]) : 0;
        store_copies32(p[first + 1], n1, o);
        o += n1;
        o = store_kept32(c.bytes, c.keep & ((uint64_t(1) << second) - 1) & ~((uint64_t(1) << (first + 2)) - 1), o);
        const uint32_t n2 = second < 32 ? copies_of(p[second]) : 0;
        store_copies32(p[second + 1], n2, o);
        o += n2;
        p += second < 32 ? second + 2 : first == 31 ? 33 : 32;
    }
    const expanded tail = expand_ssse3(p, size_t(limit - p), o, size_t(end - o), rest);
    return {size_t(p - in) + tail.used, size_t(o - out) + tail.made};
}
#endif

} // namespace

bool expand_runs_using(vector_set set, const uint8_t *in, size_t size, uint8_t *out, size_t room, pending_run &rest,
                       expanded &result)
{
    switch (set) {
    case vector_set::plain:
        result = expand_plain(in, size, out, room, rest);
        return true;
    case vector_set::avx2:
#if TESSORAN_X86
        if (!cpu_has_avx2())
            return false;
        result = expand_avx2(in, size, out, room, rest);
        return true;
#else
        return false;
#endif
    case vector_set::ssse3:
#if TESSORAN_X86
        if (!cpu_has_ssse3())
            return false;
        result = expand_ssse3(in, size, out, room, rest);
        return true;
#else
        return false;
#endif
    }
    return false;
}

expanded expand_runs(const uint8_t *in, size_t size, uint8_t *out, size_t room, pending_run &rest)
{
#if TESSORAN_X86
    static const bool avx2 = cpu_has_avx2(), ssse3 = cpu_has_ssse3();
    if (avx2)
        return expand_avx2(in, size, out, room, rest);
    if (ssse3)
        return expand_ssse3(in, size, out, room, rest);
#endif
    return expand_plain(in, size, out, room, rest);
}

} // namespace tessoran::pcx
