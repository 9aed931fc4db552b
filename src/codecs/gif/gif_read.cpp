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

#include "codecs/gif/gif.h"
#include "codecs/lzw/lzw.h"
#include "image/checked.h"
#include "image/dib.h"
#include "io/bytes.h"
#include "io/progress.h"
#include "io/texts.h"

namespace tessoran {

namespace {

byte_input file_input;
lzw_decoder decoder;
uint8_t row_buffer[65535]; // one decoded row of a 4-bit image, a pixel per byte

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

// Decodes the rows of the image into `pixels` (bottom-up, `stride` bytes a row).
void decode_rows(gifst &image, bool interlaced, HWND window)
{
    row_order order{interlaced, image.height, 0, interlaced ? -1 : 0};
    for (int32_t i = 0; i < image.height; ++i) {
        send_row_progress(window, i, image.height);
        // The block starts zero-filled, so the rows after the data need no work (and a short
        // file that claims a giant image touches no more of it than it has data for).
        if (lzw_done(decoder))
            continue;
        int32_t r = next_row(order);
        BYTE *row = image.pixels + size_t(image.height - 1 - r) * size_t(image.stride);
        if (image.bits == 8) {
            lzw_pixels(decoder, row, uint32_t(image.width));
            continue;
        }
        lzw_pixels(decoder, row_buffer, uint32_t(image.width));
        for (int32_t x = 0; x + 1 < image.width; x += 2)
            row[x / 2] = uint8_t(row_buffer[x] << 4 | row_buffer[x + 1]);
        if (image.width & 1)
            row[image.width / 2] = uint8_t(row_buffer[image.width - 1] << 4);
    }
}

// Everything from the signature to the last row; false on any failure, with nothing allocated.
bool read_image(byte_input &input, gifst &image, HWND window)
{
    uint8_t header[13];
    if (input_read(input, header, 13) < 13 || std::memcmp(header, "GIF8", 4) != 0 ||
        (header[4] != '7' && header[4] != '9') || header[5] != 'a')
        return false;
    if ((header[10] & 0x80) && !read_colours(input, image.colours, 2 << (header[10] & 7)))
        return false;
    if (!find_image(input))
        return false;

    uint8_t descriptor[9]; // left, top (both ignored), width, height, flags
    if (input_read(input, descriptor, 9) < 9)
        return false;
    // A local table replaces as many global entries as it has.
    uint8_t flags = descriptor[8];
    if ((flags & 0x80) && !read_colours(input, image.colours, 2 << (flags & 7)))
        return false;
    int min_code_size = input_byte(input);
    // Larger minimum code sizes leave no room in the 4096-entry table.
    if (min_code_size < 0 || min_code_size > lzw_max_min_code_size)
        return false;

    image.width = load_le16(descriptor + 4);
    image.height = load_le16(descriptor + 6);
    image.bits = min_code_size <= 4 ? 4 : 8;
    image.stride = stride_for(image.width, image.bits);
    uint32_t bytes = 0;
    if (image.width == 0 || image.height == 0 || !checked_size(image.stride, image.height, &bytes))
        return false;
    HGLOBAL block = GlobalAlloc(GHND, bytes);
    image.pixels = block ? static_cast<BYTE *>(GlobalLock(block)) : nullptr;
    if (!image.pixels) {
        if (block)
            GlobalFree(block);
        return false;
    }

    lzw_start(decoder, input, min_code_size);
    decode_rows(image, (flags & 0x40) != 0, window);
    GlobalUnlock(block);
    image.block = block;
    return true;
}

} // namespace

gifst loadgif_from(byte_input &input, HWND window)
{
    // Colours that the file's tables do not cover are black.
    gifst image;
    std::memset(&image, 0, sizeof image);
    send_progress(window, 0);
    if (!read_image(input, image, window)) {
        image.block = nullptr;
        image.pixels = nullptr;
    }
    send_progress(window, 0);
    return image;
}

gifst loadgif(const char *path, HWND window)
{
    HFILE file = _lopen(path, OF_READ);
    if (file == HFILE_ERROR) {
        gifst image;
        std::memset(&image, 0, sizeof image);
        return image;
    }
    input_from_file(file_input, file);
    gifst image = loadgif_from(file_input, window);
    _lclose(file);
    return image;
}

dibst readgif(const char *path, HWND window)
{
    gifst image = loadgif(path, window);
    if (!image.block)
        return dib_error(texts::load_failed);

    BYTE *pixels = static_cast<BYTE *>(GlobalLock(image.block));
    int entries = image.bits == 4 ? 16 : 256;
    HGLOBAL hinfo = GlobalAlloc(GHND, sizeof(BITMAPINFOHEADER) + entries * sizeof(RGBQUAD));
    auto *info = hinfo ? static_cast<BITMAPINFO *>(GlobalLock(hinfo)) : nullptr;
    if (!info) {
        if (hinfo)
            GlobalFree(hinfo);
        GlobalUnlock(image.block);
        GlobalFree(image.block);
        return dib_error(texts::load_failed);
    }

    BITMAPINFOHEADER &header = info->bmiHeader;
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = image.width;
    header.biHeight = image.height;
    header.biPlanes = 1;
    header.biBitCount = image.bits;
    header.biSizeImage = uint32_t(image.stride) * uint32_t(image.height);

    dibst dib = dib_error(nullptr);
    dib.info = info;
    dib.hpixels = image.block;
    dib.hinfo = hinfo;
    dib.pixels = pixels;
    dib.stride = image.stride;
    dib.haspalette = 1;
    dib.palversion = 0x300;
    dib.palcount = WORD(entries);
    for (int i = 0; i < entries; ++i)
        dib_set_colour(dib, i, image.colours[i][0], image.colours[i][1], image.colours[i][2]);
    dib_rebuild_palette(dib);
    dib.extra[0] = 1;
    return dib;
}

} // namespace tessoran
