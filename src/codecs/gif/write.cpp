// The GIF writer: one GIF87a image with a global colour table of 2^bits entries, no
// extensions, not interlaced, the rows top to bottom.
//
//   0  "GIF87a"
//   6  width, height (16 bits each; larger records are refused), flags 0x80 | (bits - 1) << 4 | (bits - 1), background 0,
//      aspect 0
//   13 the colour table, red, green, blue
//      0x2C, left 0, top 0, width, height, flags 0; the minimum code size (4 or 8); the data
//      sub-blocks; 0; 0x3B
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "codecs/gif/blocks.h"
#include "codecs/gif/gif.h"
#include "codecs/lzw/gif_lzw.h"
#include "image/dib.h"
#include "image/pixels.h"
#include "io/bytes.h"
#include "io/progress.h"
#include "io/texts.h"
#include "io/writer.h"

namespace tessoran {

namespace {

// One call's state, on the writer's stack: the file output and the encoder, whose tables live
// in a heap block of the call.
struct gif_writer {
    byte_output output;
    std::unique_ptr<gif_lzw_encoder> encoder;
};

void write_header(byte_output &output, const dibst &dib, int bits, int entries, int min_code_size)
{
    const BITMAPINFOHEADER &h = dib_header(dib);
    uint8_t head[13] = {'G', 'I', 'F', '8', '7', 'a'};
    store_le16(head + 6, uint32_t(h.biWidth));
    store_le16(head + 8, uint32_t(h.biHeight));
    head[10] = uint8_t(0x80 | (bits - 1) << 4 | (bits - 1));
    output_bytes(output, head, sizeof head);
    const RGBQUAD *colours = dib_colours(dib);
    for (int i = 0; i < entries; ++i) {
        const uint8_t rgb[3] = {colours[i].rgbRed, colours[i].rgbGreen, colours[i].rgbBlue};
        output_bytes(output, rgb, 3);
    }
    uint8_t descriptor[11] = {0x2C};
    store_le16(descriptor + 5, uint32_t(h.biWidth));
    store_le16(descriptor + 7, uint32_t(h.biHeight));
    descriptor[10] = uint8_t(min_code_size);
    output_bytes(output, descriptor, sizeof descriptor);
}

// Feeds one row to the encoder; 4-bit pixels are unpacked a chunk at a time, eight from each
// four bytes, the high nibble first, and a spare nibble after an odd width is not coded.
void encode_row(gif_lzw_encoder &encoder, int32_t width, int bits, const BYTE *row)
{
    if (bits == 8) {
        gif_lzw_encode_pixels(encoder, row, uint32_t(width));
        return;
    }
    uint8_t unpacked[4096];
    for (int32_t x = 0; x < width;) {
        // n is even but for the row's last chunk, so every chunk starts at a byte.
        int32_t n = std::min<int32_t>(width - x, sizeof unpacked);
        const BYTE *packed = row + x / 2;
        int32_t i = 0;
        for (; i + 8 <= n; i += 8)
            store_be64(unpacked + i, unpack_nibbles(load_be32(packed + i / 2)));
        for (; i < n; ++i)
            unpacked[i] = uint8_t(pixel_of(packed[i / 2], i, 4));
        gif_lzw_encode_pixels(encoder, unpacked, uint32_t(n));
        x += n;
    }
}

} // namespace

// The writer checks the record before its first progress message, shows a refused depth's
// message box without an owner, and sends no closing progress when the encoder's tables cannot
// be had or the file cannot be created: so it has always behaved.
int writegif(const dibst &dib, const char *path, HWND window)
{
    if (!start_writing(dib, window, opening_progress::after_checks))
        return 0;
    const BITMAPINFOHEADER &header = dib_header(dib);
    const int bits = header.biBitCount;
    if (bits != 4 && bits != 8)
        return refuse_depth(window, texts::gif_needs_4_or_8_bits, box_owner::none);
    if (too_large(dib, 65535))
        return refuse_size(window, box_owner::none);
    send_opening_progress(window);
    gif_writer writer;
    writer.encoder.reset(new (std::nothrow) gif_lzw_encoder);
    if (!writer.encoder)
        return give_up(window, closing_progress::not_sent);
    HFILE file = create_file(path, window, closing_progress::not_sent);
    if (file == HFILE_ERROR)
        return 0;
    byte_output &output = writer.output;
    gif_lzw_encoder &encoder = *writer.encoder;
    output_to_file(output, file);
    output.beep = true;
    const int entries = 1 << bits, min_code_size = bits;
    const int32_t width = header.biWidth, height = header.biHeight;
    write_header(output, dib, bits, entries, min_code_size);

    gif_lzw_encode_start(encoder, sub_block_sink(output), min_code_size, uint64_t(width) * uint64_t(height));
    for (int32_t y = 0; y < height; ++y) {
        send_row_progress(window, y, height);
        if (width > 0)
            encode_row(encoder, width, bits, dib.pixels + size_t(height - 1 - y) * size_t(dib.stride));
    }
    gif_lzw_encode_finish(encoder);
    const uint8_t closing[2] = {0x00, 0x3B};
    output_bytes(output, closing, sizeof closing);
    output_flush(output);

    return finish_file(file, !output.failed, window);
}

} // namespace tessoran
