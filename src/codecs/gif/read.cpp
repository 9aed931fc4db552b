// The GIF reader: the first image of the file, its colours, and its pixels decoded row by row.
//
// Stream layout read here:
//   "GIF87a" or "GIF89a", logical screen descriptor (7 bytes: width, height, flags, background,
//   aspect), global colour table when flags bit 7 (2 << (flags & 7) entries of red, green,
//   blue), then blocks: 0x21 label sub-blocks... (extensions, all skipped), 0x2C image
//   descriptor (left, top, width, height, flags), local colour table when its flags bit 7,
//   the LZW minimum code size and the data sub-blocks. Other bytes before the image separator
//   are passed over.
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "codecs/gif/blocks.h"
#include "codecs/gif/gif.h"
#include "codecs/lzw/gif_lzw.h"
#include "image/checked.h"
#include "image/dib.h"
#include "image/pixels.h"
#include "io/bytes.h"
#include "io/progress.h"
#include "io/reader.h"
#include "io/texts.h"

namespace tessoran {

namespace {

// One call's state: the input, and the colours of the file's tables (red, green, blue; those the
// tables do not cover stay black).
struct gif_reader {
    byte_input &input;
    HWND window;
    uint8_t colours[256][3] = {};
};

// The decoding state: the decoder's tables and one decoded row of a 4-bit image (a
// pixel per byte). Too big for a thread's stack, it lives in a heap block of the call.
struct gif_decoding {
    gif_lzw_decoder decoder;
    uint8_t row_buffer[65535];
};

// A colour table of `entries` red, green, blue triples over the first entries of `colours`;
// the entries beyond keep their values. False when the input ends inside it.
bool read_colours(byte_input &input, uint8_t (*colours)[3], int entries)
{
    return input_read(input, colours, uint32_t(entries) * 3) == uint32_t(entries) * 3;
}

// Passes over extensions and stray bytes up to the image separator; false when the input ends
// first.
bool find_image(byte_input &input)
{
    for (;;) {
        int byte = input_byte(input);
        if (byte < 0)
            return false;
        if (byte == 0x2C)
            return true;
        if (byte == 0x21 && (input_byte(input) < 0 || !skip_sub_blocks(input)))
            return false;
    }
}

// The image rows in the order the file stores them: top to bottom, or for an interlaced image
// in four passes (every 8th row from 0, every 8th from 4, every 4th from 2, every 2nd from 1).
struct row_order {
    bool interlaced;
    int32_t height, pass, row;
};

int32_t next_row(row_order &order)
{
    if (!order.interlaced)
        return order.row++;
    static const int32_t start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    while (order.pass < 4) {
        if (order.row < 0)
            order.row = start[order.pass];
        else
            order.row += step[order.pass];
        if (order.row < order.height)
            return order.row;
        ++order.pass;
        order.row = -1;
    }
    return -1;
}

// Two pixels a byte, the first in the high nibble, from indices below 16 (a 16-colour image's
// codes give no others), eight at a time.
void pack_row(const uint8_t *index, BYTE *row, int32_t width)
{
    int32_t x = 0;
    for (; x + 8 <= width; x += 8, index += 8, row += 4)
        store_be32(row, pack_nibbles(load_be64(index)));
    for (; x + 1 < width; x += 2, index += 2)
        *row++ = uint8_t(index[0] << 4 | index[1]);
    if (width & 1)
        *row = uint8_t(index[0] << 4);
}

// Decodes the rows of the image into the record's pixels (bottom-up).
void decode_rows(gif_decoding &work, const dibst &dib, bool interlaced, HWND window)
{
    gif_lzw_decoder &decoder = work.decoder;
    uint8_t *row_buffer = work.row_buffer;
    const BITMAPINFOHEADER &h = dib_header(dib);
    const int32_t width = h.biWidth, height = h.biHeight;
    row_order order{interlaced, height, 0, interlaced ? -1 : 0};
    for (int32_t i = 0; i < height; ++i) {
        send_row_progress(window, i, height);
        // The block starts zero-filled, so the rows after the data need no work (and a short
        // file that claims a giant image touches no more of it than it has data for).
        if (gif_lzw_done(decoder)) {
            send_rows_skipped(window, i, height);
            break;
        }
        int32_t r = next_row(order);
        BYTE *row = dib.pixels + size_t(height - 1 - r) * size_t(dib.stride);
        if (h.biBitCount == 8) {
            gif_lzw_pixels(decoder, row, uint32_t(width));
            continue;
        }
        gif_lzw_pixels(decoder, row_buffer, uint32_t(width));
        pack_row(row_buffer, row, width);
    }
}

// Whether the record block passes what the whole file can fill by more than the allowance. A
// code is at least the minimum code size + 1 bits wide and gives at most the longest string the
// table can hold, 4096 pixels (lzw_max_codes), so a byte of the file gives at most
// 8 / (m + 1) x 4096 pixels: 10,922 at m = 2, 3,640 at m = 8. A pixel takes a byte of the
// record, half a byte at 4 bits.
bool larger_than_the_file(byte_input &input, int32_t width, int32_t height, int bits, int min_code_size)
{
    const uint64_t pixels = input_size(input) * 8 / uint64_t(min_code_size + 1) * lzw_max_codes;
    const uint64_t block = uint64_t(stride_for(width, bits)) * uint64_t(height);
    return block > pixels * uint64_t(bits) / 8 + declared_size_allowance;
}

// The record: the pixels decoded into a zeroed block, the info block holding the header and the
// 16 or 256 colours, no more. Colours that the file's tables do not cover are black.
refusal read_image(gif_reader &r, dibst &dib)
{
    byte_input &input = r.input;
    uint8_t header[13];
    if (input_read(input, header, 13) < 13)
        return refusal::truncated;
    if (std::memcmp(header, "GIF8", 4) != 0 || (header[4] != '7' && header[4] != '9') || header[5] != 'a')
        return refusal::not_this_format;
    if ((header[10] & 0x80) && !read_colours(input, r.colours, 2 << (header[10] & 7)))
        return refusal::truncated;
    if (!find_image(input))
        return refusal::truncated;

    uint8_t descriptor[9]; // left, top (both ignored), width, height, flags
    if (input_read(input, descriptor, 9) < 9)
        return refusal::truncated;
    // A local table replaces as many global entries as it has.
    uint8_t flags = descriptor[8];
    if ((flags & 0x80) && !read_colours(input, r.colours, 2 << (flags & 7)))
        return refusal::truncated;
    int min_code_size = input_byte(input);
    if (min_code_size < 0)
        return refusal::truncated;
    // Larger minimum code sizes leave no room in the 4096-entry table.
    if (min_code_size > gif_lzw_max_min_code_size)
        return refusal::unsupported;

    int32_t width = load_le16(descriptor + 4);
    int32_t height = load_le16(descriptor + 6);
    int bits = min_code_size <= 4 ? 4 : 8;
    uint32_t bytes = 0;
    if (!dib_image_bytes(width, height, bits, &bytes) ||
        larger_than_the_file(input, width, height, bits, min_code_size))
        return refusal::bad_size;
    std::unique_ptr<gif_decoding> work(new (std::nothrow) gif_decoding);
    global_block pixels(bytes);
    int entries = 1 << bits;
    global_block info(sizeof(BITMAPINFOHEADER) + entries * sizeof(RGBQUAD));
    if (!work || !pixels.ok() || !info.ok())
        return refusal::no_memory;
    dib = dib_from_blocks(info, pixels, width, height, bits);

    gif_lzw_start(work->decoder, sub_block_source(input), min_code_size);
    decode_rows(*work, dib, (flags & 0x40) != 0, r.window);
    for (int i = 0; i < entries; ++i)
        dib_set_colour(dib, i, r.colours[i][0], r.colours[i][1], r.colours[i][2]);
    dib_use_palette(dib, entries);
    return refusal::none;
}

// The reader sends no progress at all for a file it cannot open: so it has always behaved.
constexpr file_reading gif_reading{.progress_if_unopened = false};

} // namespace

read_result gif_decode(byte_input &input, HWND window)
{
    gif_reader reader{input, window};
    dibst dib = dib_error(nullptr);
    refusal why = read_image(reader, dib);
    if (why != refusal::none)
        return refused(why);
    return {dib, refusal::none};
}

dibst readgif(const char *path, HWND window)
{
    return record_or_text(read_file(path, window, gif_decode, gif_reading), gif_texts);
}

} // namespace tessoran
