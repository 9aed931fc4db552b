// Run-length decoding of Windows bitmaps, RLE8 and RLE4.
//
// The stream is a sequence of opcodes, read byte by byte:
//   n v          (n = 1..255) n pixels of value v; at 4 bits they alternate between the high
//                and the low nibble of v, high first
//   0 0          end of line: x = 0, next row up
//   0 1          end of bitmap
//   0 2 dx dy    delta: x += dx, row += dy (unsigned bytes)
//   0 n ...      (n = 3..255) absolute run: n pixels from the following bytes (one per byte at
//                8 bits, two per byte high nibble first at 4 bits), padded to an even length
// Example (RLE8): 3 7 | 0 0 | 0 3 1 2 3 pad | 0 0 | 0 1 gives row 0 = 7 7 7 and row 1 = 1 2 3.
#include <algorithm>
#include <cstring>

#include "codecs/bmp/bmp.h"
#include "image/pixels.h"
#include "io/progress.h"
#include "io/bytes.h"

namespace tessoran {

namespace {

// The pixel block seen as rows of `width` pixels; columns at or beyond `width` are dropped, so
// nothing lands in a row's padding or outside the block. x never grows past `width`. Row y of
// the stream is block row y, or row height - 1 - y for a top-down file: the stream always
// starts at the bottom, and decoding in place spares turning the block over afterwards.
struct rle_canvas {
    BYTE *pixels;
    int32_t stride;
    int width;
    int bits; // 4 or 8
    int height;
    bool top_down;

    BYTE *row_of(int y) const { return pixels + size_t(top_down ? height - 1 - y : y) * size_t(stride); }

    void put(int y, int &x, int value) const
    {
        if (x >= width)
            return;
        BYTE *row = row_of(y);
        if (bits == 8)
            row[x] = BYTE(value);
        else
            row[x >> 1] |= BYTE((x & 1) ? value : value << 4);
        ++x;
    }
};

void encoded_run(const rle_canvas &canvas, int y, int &x, int count, uint8_t value)
{
    if (canvas.bits == 8 && x < canvas.width) {
        int stored = std::min(count, canvas.width - x);
        std::memset(canvas.row_of(y) + size_t(x), value, size_t(stored));
        x += stored;
        return;
    }
    for (int i = 0; i < count && x < canvas.width; ++i)
        canvas.put(y, x, pixel_of(value, i, canvas.bits));
}

void absolute_run(byte_input &in, const rle_canvas &canvas, int y, int &x, int count)
{
    int data_bytes = canvas.bits == 8 ? count : (count + 1) / 2;
    uint8_t byte = 0;
    for (int i = 0; i < count; ++i) {
        if (canvas.bits == 8 || (i & 1) == 0)
            byte = readbyte(in);
        canvas.put(y, x, pixel_of(byte, i, canvas.bits));
    }
    if (data_bytes & 1)
        readbyte(in);
}

// Rows at or beyond the last cannot receive pixels any more (nothing moves down), so the
// decoding stops there as well as at the end code and at the end of the file. A run or code cut
// by the end reads its missing bytes as 0 (readbyte), and decoding stops before the next code;
// the first code is read even from an input already ended (it reads as an end of line).
void decode_rows(byte_input &in, const rle_canvas &canvas, int height, HWND window)
{
    int x = 0, y = 0;
    int reported = -1; // no row reported yet
    do {
        if (y != reported) {
            send_row_progress(window, y, height);
            reported = y;
        }
        uint8_t count = readbyte(in);
        if (count > 0) {
            encoded_run(canvas, y, x, count, readbyte(in));
            continue;
        }
        uint8_t escape = readbyte(in);
        if (escape == 0) {
            x = 0;
            ++y;
        } else if (escape == 1) {
            return;
        } else if (escape == 2) {
            int dx = readbyte(in);
            int dy = readbyte(in);
            x = std::min(x + dx, canvas.width);
            y += dy;
        } else {
            absolute_run(in, canvas, y, x, escape);
        }
    } while (!input_ended(in) && y < height);
}

} // namespace

void decode_rle(byte_input &input, const dibst &dib, int width, int height, int bits, bool top_down,
                HWND window)
{
    rle_canvas canvas{dib.pixels, dib.stride, width, bits, height, top_down};
    decode_rows(input, canvas, height, window);
}

} // namespace tessoran
