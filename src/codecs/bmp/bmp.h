// Windows and OS/2 bitmaps (types BMP, DIB and RLE): the reader, the writer, and the pieces of
// the reader that have a job of their own.
#pragma once

#include <cstdint>

#include "io/reader.h"
#include "io/refusal.h"
#include "io/stream.h"
#include "platform/platform.h"

namespace tessoran {

// The reader's core: a bitmap from `input` (a file or memory) as a record of 1, 4, 8 or 24
// bits (16- and 32-bit files become 24-bit records), or the error form and the reason. Sends
// the row progress, not the closing 0. A bitmap whose pixels are a whole JPEG or PNG file
// (compression 4 or 5, as printer drivers pass pictures on) is refused as `embedded` with the
// detail bmp_embedded_jpeg or bmp_embedded_png: that file starts at the pixel offset of the file
// header (bytes 10 to 13) and runs to the end, for a caller that has its reader.
read_result bmp_decode(byte_input &input, HWND window);
inline constexpr const char bmp_embedded_jpeg[] = "JPEG";
inline constexpr const char bmp_embedded_png[] = "PNG";

// The reader's one text, whatever the reason.
constexpr reader_texts bmp_texts{texts::load_failed, {}};

// The reader sends no progress before the core: the closing 0 only, also for a file that cannot
// be opened. So it has always behaved.
constexpr file_reading bmp_reading{.opening_progress = false};

// The reader's edge: the file through bmp_decode, and the closing progress 0 (no opening one).
dibst readbmp(const char *path, HWND window);

// Writes the record as an uncompressed bitmap whose header and colours are the info block's
// own bytes; 1 when every byte was written and the file closed, else 0.
int writebmp(const dibst &dib, const char *path, HWND window);

// Decodes an RLE8 (bits 8) or RLE4 (bits 4) stream from `input` into the zero-filled pixel
// block of `dib`, the first decoded row being row 0 (the last row when `top_down`). The stream ends
// at the end of the input even without its end-of-bitmap code. Pixels that runs or deltas put
// beyond the last column or row are dropped.
void decode_rle(byte_input &input, const dibst &dib, int width, int height, int bits, bool top_down,
                HWND window);

// Rows the reader and the writer move in one read or write: about 1 MiB of them, at least one.
inline int rows_per_run(uint32_t stride)
{
    return stride >= (1u << 20) ? 1 : int((1u << 20) / (stride ? stride : 1));
}

} // namespace tessoran
