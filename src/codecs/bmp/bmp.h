// Windows and OS/2 bitmaps (types BMP, DIB and RLE): the reader, the writer, and the pieces of
// the reader that have a job of their own.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace tessoran {

// Opens a bitmap file as a record of 1, 4, 8 or 24 bits (16- and 32-bit files become 24-bit
// records), or returns the error form with the reader's one failure text.
dibst readbmp(const char *path, HWND window);

// Writes the record as an uncompressed bitmap whose header and colours are the info block's
// own bytes; 1 when every byte was written, else 0.
int writebmp(const dibst &dib, const char *path, HWND window);

// Decodes an RLE8 (bits 8) or RLE4 (bits 4) stream from the file's current position into the
// zero-filled pixel block of `dib`, the first decoded row being row 0. `available` is the number
// of bytes left in the file: the stream ends there even without its end-of-bitmap code. Pixels
// that runs or deltas put beyond the last column or row are dropped.
void decode_rle(HFILE file, uint32_t available, const dibst &dib, int width, int height, int bits,
                HWND window);

} // namespace tessoran
