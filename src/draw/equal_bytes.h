// Which bytes of a row equal a value, 64 at a time as the bits of a word: the flood fill's test
// of which pixels of an 8-bit picture match the seed.
#pragma once

#include <cstdint>

#include "tessoran.h"

namespace tessoran {

// out[k] bit i = whether p[64 k + i] equals value, for k < count.
using equal_words_function = void (*)(const BYTE *p, int64_t count, BYTE value, uint64_t *out);

// Eight bytes at a time in plain integer arithmetic.
void equal_words_plain(const BYTE *p, int64_t count, BYTE value, uint64_t *out);
#if defined(__i386__) || defined(__x86_64__)
void equal_words_sse2(const BYTE *p, int64_t count, BYTE value, uint64_t *out);
void equal_words_avx2(const BYTE *p, int64_t count, BYTE value, uint64_t *out); // AVX2 processors only
#endif

// The fastest of them that the processor runs.
equal_words_function fastest_equal_words();

} // namespace tessoran
