// The GIF writer: one GIF87a image with a global colour table of 2^bits entries, no
// extensions, not interlaced, the rows top to bottom.
//
//   0  "GIF87a"
//   6  width, height (low 16 bits each), flags 0x80 | (bits - 1) << 4 | (bits - 1), background 0,
//      aspect 0
//   13 the colour table, red, green, blue
//      0x2C, left 0, top 0, width, height, flags 0; the minimum code size (4 or 8); the data
//      sub-blocks; 0; 0x3B
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "codecs/gif/gif.h"
#include "codecs/lzw/lzw.h"
#include "image/dib.h"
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
    std::unique_ptr<lzw_encoder> encoder;
};

void write_header(byte_output &output, const gif_picture &image, int entries, int min_code_size)
{
    uint8_t head[13] = {'G', 'I', 'F', '8', '7', 'a'};
    store_le16(head + 6, image.width);
    store_le16(head + 8, image.height);
    head[10] = uint8_t(0x80 | (image.bits - 1) << 4 | (image.bits - 1));
    output_bytes(output, head, sizeof head);
    output_bytes(output, image.colours, uint32_t(entries) * 3);
    uint8_t descriptor[11] = {0x2C};
    store_le16(descriptor + 5, image.width);
    store_le16(descriptor + 7, image.height);
    descriptor[10] = uint8_t(min_code_size);
    output_bytes(output, descriptor, sizeof descriptor);
}

// Feeds one row to the encoder; 4-bit pixels are unpacked a chunk at a time, the high nibble
// first, and a spare nibble after an odd width is not coded.
void encode_row(lzw_encoder &encoder, const gif_picture &image, const BYTE *row)
{
    if (image.bits == 8) {
        lzw_encode_pixels(encoder, row, uint32_t(image.width));
        return;
    }
    uint8_t unpacked[4096];
    for (int32_t x = 0; x < image.width;) {
        int32_t n = std::min<int32_t>(image.width - x, sizeof unpacked);
        for (int32_t i = 0; i < n; ++i, ++x)
            unpacked[i] = (x & 1) ? row[x / 2] & 0x0F : row[x / 2] >> 4;
        lzw_encode_pixels(encoder, unpacked, uint32_t(n));
    }
}

} // namespace

int gif_encode(const char *path, const gif_picture &image, HWND window)
{
    send_progress(window, 0);
    gif_writer writer;
    writer.encoder.reset(new (std::nothrow) lzw_encoder);
    if (!writer.encoder)
        return 0;
    HFILE file = _lcreat(path, 0);
    if (file == HFILE_ERROR)
        return 0;
    byte_output &output = writer.output;
    lzw_encoder &encoder = *writer.encoder;
    output_to_file(output, file);
    output.beep = true;
    int entries = 1 << image.bits;
    int min_code_size = image.bits;
    write_header(output, image, entries, min_code_size);

    lzw_encode_start(encoder, output, min_code_size);
    for (int32_t y = 0; y < image.height; ++y) {
        send_row_progress(window, y, image.height);
        if (image.width > 0)
            encode_row(encoder, image, image.pixels + size_t(image.height - 1 - y) * size_t(image.stride));
    }
    lzw_encode_finish(encoder);
    const uint8_t closing[2] = {0x00, 0x3B};
    output_bytes(output, closing, sizeof closing);
    output_flush(output);

    return finish_file(file, !output.failed, window);
}

int writegif(const dibst &dib, const char *path, HWND window)
{
    // The error form has no image to write.
    if (!dib.info || !dib.pixels)
        return 0;
    const BITMAPINFOHEADER &header = dib_header(dib);
    if (header.biBitCount != 4 && header.biBitCount != 8)
        return refuse_depth(nullptr, texts::gif_needs_4_or_8_bits);
    gif_picture image;
    std::memset(&image, 0, sizeof image);
    image.width = header.biWidth;
    image.height = header.biHeight;
    image.stride = dib.stride;
    image.pixels = dib.pixels;
    image.bits = uint8_t(header.biBitCount);
    const RGBQUAD *colours = dib_colours(dib);
    for (int i = 0; i < 1 << image.bits; ++i) {
        image.colours[i][0] = colours[i].rgbRed;
        image.colours[i][1] = colours[i].rgbGreen;
        image.colours[i][2] = colours[i].rgbBlue;
    }
    return gif_encode(path, image, window);
}

} // namespace tessoran
