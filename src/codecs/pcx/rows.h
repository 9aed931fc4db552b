// PCX plane lines turned into record rows, apart so that the tests can hold the vector forms
// against the plain ones byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/pcx/runs.h"

namespace tessoran::pcx {

// `count` pixels of 24 bits (blue, green, red) from their red, green and blue plane bytes.
void colour_row(const uint8_t *red, const uint8_t *green, const uint8_t *blue, size_t count, uint8_t *row);

// `count` bytes of each of `planes` (2 to 4) 1-bit plane lines as the 4-bit pixels of a row, 4
// bytes for each plane byte: bit 7 - n of the byte of plane p is bit p of pixel n's nibble (the
// high nibble for even n). Plane p is at planes_at + p * line.
void nibble_row(const uint8_t *planes_at, size_t line, int planes, size_t count, uint8_t *row);

// The same with the given set: false, with nothing written, where the build or the processor
// lacks it. `plain` is a byte or a table look-up at a time, the reference for the others.
bool colour_row_using(vector_set set, const uint8_t *red, const uint8_t *green, const uint8_t *blue, size_t count,
                      uint8_t *row);
bool nibble_row_using(vector_set set, const uint8_t *planes_at, size_t line, int planes, size_t count, uint8_t *row);

} // namespace tessoran::pcx
