// The per-row work of the halftone conversion, apart so that the tests can hold the fast row
// against the plain one byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessoran::halftone {

// Dithers `width` source pixels (blue, green, red) of a result row whose row number, counted as
// stored, is `row`: result column x takes the threshold of x mod 8 and row mod 8.
void dither_row(const uint8_t *source, uint8_t *out, size_t width, int row);

// The vector sets of the fast row; dither_row uses the best one the processor runs.
enum class vector_set { sse2, avx2 };

// dither_row with the given set (and SSE2 for what is left of the row): false, with nothing
// written, where the build or the processor lacks it.
bool dither_row_using(vector_set set, const uint8_t *source, uint8_t *out, size_t width, int row);

// The same, one pixel at a time through the step tables: the reference for dither_row.
void dither_row_plain(const uint8_t *source, uint8_t *out, size_t width, int row);

} // namespace tessoran::halftone
