// The bitmap reader: Windows headers of 40, 108 (V4) and 124 (V5) bytes, OS/2 1.x (12) and
// OS/2 2.x (64) headers; 1, 4, 8 and 24 bits uncompressed, RLE8 and RLE4; 16 and 32 bits,
// plain or with bit-field masks, opened as 24-bit records.
//
// File layout: a 14-byte file header ("BM", file size, two reserved words, pixel data offset),
// the info header (its first 4 bytes give its size), the colour table or the bit-field masks,
// then the pixel rows, bottom row first unless the height is negative.
#include <algorithm>
#include <bit>
#include <cstring>

#include "codecs/bmp/bmp.h"
#include "image/checked.h"
#include "image/dib.h"
#include "io/bytes.h"
#include "io/progress.h"
#include "io/texts.h"

namespace tessoran {

namespace {

constexpr uint32_t os2_core_size = 12;  // OS/2 1.x: 16-bit width and height, 3-byte colours
constexpr uint32_t windows_size = 40;   // BITMAPINFOHEADER
constexpr uint32_t os2_info_size = 64;  // OS/2 2.x: the Windows fields, then 24 bytes skipped
constexpr uint32_t windows_v4_size = 108;
constexpr uint32_t windows_v5_size = 124;
constexpr uint32_t largest_header = windows_v5_size;

constexpr uint32_t bi_rgb = 0;
constexpr uint32_t bi_rle8 = 1;
constexpr uint32_t bi_rle4 = 2;
constexpr uint32_t bi_bitfields = 3; // in an OS/2 2.x header the same value means Huffman 1D

// The temporary block: the first 40 header bytes, then up to 256 colour entries as the file
// stores them (3 or 4 bytes each).
constexpr SIZE_T temp_block_bytes = 40 + 256 * 4;
constexpr size_t colour_table_offset = 40;

struct bitmap_header {
    uint32_t size;        // one of the five sizes above
    int32_t width;        // pixels, > 0 once checked
    int32_t height;       // rows; negative when the top row comes first
    uint16_t bits;        // 1, 4, 8, 16, 24 or 32 once checked
    uint32_t compression; // 0 for OS/2 1.x
    uint32_t masks[3];    // red, green, blue bit fields at 16 and 32 bits
};

bool read_exact(HFILE file, void *buffer, UINT bytes)
{
    return _lread(file, buffer, bytes) == bytes;
}

dibst failure()
{
    return dib_error(texts::load_failed);
}

// "BM", then the pixel data offset at byte 10; the file size and reserved words are ignored.
bool read_file_header(HFILE file, uint32_t *pixel_offset)
{
    BYTE header[14];
    if (!read_exact(file, header, sizeof header) || header[0] != 'B' || header[1] != 'M')
        return false;
    *pixel_offset = load_le32(header + 10);
    return true;
}

// Without masks in the file, 16-bit pixels are 5-5-5 and 32-bit pixels are blue, green, red
// and an unused byte.
void set_default_masks(bitmap_header &h)
{
    if (h.bits == 16) {
        h.masks[0] = 0x7C00;
        h.masks[1] = 0x03E0;
        h.masks[2] = 0x001F;
    } else {
        h.masks[0] = 0xFF0000;
        h.masks[1] = 0x00FF00;
        h.masks[2] = 0x0000FF;
    }
}

bool uses_bitfields(const bitmap_header &h)
{
    return (h.bits == 16 || h.bits == 32) && h.compression == bi_bitfields && h.size != os2_info_size;
}

// The fields after the first 40 bytes: skipped for OS/2 2.x; the masks for V4 and V5 (bytes 40
// to 51 of the header); the masks that follow a 40-byte header with bit fields.
bool read_header_tail(HFILE file, bitmap_header &h)
{
    if (h.size == os2_info_size)
        return _llseek(file, LONG(os2_info_size - windows_size), 1) != HFILE_ERROR;
    BYTE tail[largest_header - windows_size];
    UINT tail_bytes = h.size == windows_size ? (uses_bitfields(h) ? 12 : 0) : UINT(h.size - windows_size);
    if (tail_bytes && !read_exact(file, tail, tail_bytes))
        return false;
    if (uses_bitfields(h))
        for (int i = 0; i < 3; ++i)
            h.masks[i] = load_le32(tail + 4 * i);
    return true;
}

// The info header in any of its variants, its first bytes into `temp`.
bool read_info_header(HFILE file, BYTE *temp, bitmap_header &h)
{
    BYTE size_bytes[4];
    if (!read_exact(file, size_bytes, 4) || _llseek(file, 14, 0) == HFILE_ERROR)
        return false;
    h = bitmap_header{};
    h.size = load_le32(size_bytes);
    if (h.size == os2_core_size) {
        if (!read_exact(file, temp, os2_core_size))
            return false;
        h.width = load_le16(temp + 4);
        h.height = load_le16(temp + 6);
        h.bits = load_le16(temp + 10);
        h.compression = bi_rgb;
        set_default_masks(h);
        return true;
    }
    if (h.size != windows_size && h.size != os2_info_size && h.size != windows_v4_size &&
        h.size != windows_v5_size)
        return false;
    if (!read_exact(file, temp, windows_size))
        return false;
    h.width = int32_t(load_le32(temp + 4));
    h.height = int32_t(load_le32(temp + 8));
    h.bits = load_le16(temp + 14);
    h.compression = load_le32(temp + 16);
    set_default_masks(h);
    return read_header_tail(file, h);
}

// The depths and compressions the reader decodes; everything else is refused, and so are empty
// or negative widths and heights that have no positive counterpart.
bool is_supported(const bitmap_header &h)
{
    if (h.width <= 0 || h.height == 0 || h.height == INT32_MIN)
        return false;
    switch (h.bits) {
    case 1:
    case 24:
        return h.compression == bi_rgb;
    case 4:
    case 8:
        // Either run-length code decodes by the depth, as stored files may rely on.
        return h.compression == bi_rgb || h.compression == bi_rle8 || h.compression == bi_rle4;
    case 16:
    case 32:
        return h.compression == bi_rgb || uses_bitfields(h);
    default:
        return false;
    }
}

int colour_entry_bytes(const bitmap_header &h)
{
    return h.size == os2_core_size ? 3 : 4;
}

// At 4 and 8 bits the full table of 16 or 256 entries, whatever the file says it uses. Only a
// 40-byte header insists on the whole table.
bool read_colour_table(HFILE file, const bitmap_header &h, BYTE *temp)
{
    if (h.bits != 4 && h.bits != 8)
        return true;
    UINT bytes = UINT((1u << h.bits) * colour_entry_bytes(h));
    UINT got = _lread(file, temp + colour_table_offset, bytes);
    return h.size != windows_size || got == bytes;
}

// Rows of the record's own depth, moved unchanged; what the file does not hold stays 0.
void read_rows(HFILE file, const dibst &dib, int rows, bool top_down, HWND window)
{
    for (int y = 0; y < rows; ++y) {
        send_row_progress(window, y, rows);
        int row = top_down ? rows - 1 - y : y;
        _lread(file, dib.pixels + size_t(row) * size_t(dib.stride), UINT(dib.stride));
    }
}

// One colour channel of a bit-field pixel as 0..255: a channel of fewer than 8 bits is widened
// with rounding (v * 255 / max, so 31 of 5 bits gives 255), a wider one keeps its top 8 bits.
struct channel {
    uint32_t mask;
    int shift;        // of the mask's lowest bit
    int narrowing;    // bits dropped from a channel of 8 bits or more
    BYTE table[256];  // widened values of a channel of fewer than 8 bits
    bool narrow;      // fewer than 8 bits: use the table
};

void init_channel(channel &c, uint32_t mask)
{
    c.mask = mask;
    c.shift = mask ? std::countr_zero(mask) : 0;
    uint32_t max = mask >> c.shift;
    int width = std::bit_width(max);
    c.narrow = width < 8;
    c.narrowing = c.narrow ? 0 : width - 8;
    std::memset(c.table, 0, sizeof c.table);
    if (c.narrow && max > 0)
        for (uint32_t v = 0; v <= max; ++v)
            c.table[v] = BYTE((v * 255 + max / 2) / max);
}

BYTE channel_value(const channel &c, uint32_t pixel)
{
    uint32_t v = (pixel & c.mask) >> c.shift;
    return c.narrow ? c.table[v] : BYTE(v >> c.narrowing);
}

void convert_row(const BYTE *source, BYTE *target, int width, int bits, const channel (&c)[3])
{
    for (int x = 0; x < width; ++x) {
        uint32_t pixel = bits == 16 ? load_le16(source + 2 * size_t(x)) : load_le32(source + 4 * size_t(x));
        target[3 * size_t(x)] = channel_value(c[2], pixel);
        target[3 * size_t(x) + 1] = channel_value(c[1], pixel);
        target[3 * size_t(x) + 2] = channel_value(c[0], pixel);
    }
}

// 16- and 32-bit rows into the 24-bit record, through one file row at a time; alpha is dropped.
bool read_rgb_rows(HFILE file, const dibst &dib, const bitmap_header &h, bool top_down, HWND window)
{
    int rows = top_down ? -h.height : h.height;
    int32_t file_stride = stride_for(h.width, h.bits);
    HGLOBAL hrow = file_stride > 0 ? GlobalAlloc(GMEM_FIXED, SIZE_T(file_stride)) : nullptr;
    BYTE *row = hrow ? static_cast<BYTE *>(GlobalLock(hrow)) : nullptr;
    if (!row) {
        if (hrow)
            GlobalFree(hrow);
        return false;
    }
    channel channels[3];
    for (int i = 0; i < 3; ++i)
        init_channel(channels[i], h.masks[i]);
    for (int y = 0; y < rows; ++y) {
        send_row_progress(window, y, rows);
        UINT got = _lread(file, row, UINT(file_stride));
        if (got > UINT(file_stride))
            got = 0;
        std::memset(row + got, 0, size_t(file_stride) - got);
        int target = top_down ? rows - 1 - y : y;
        convert_row(row, dib.pixels + size_t(target) * size_t(dib.stride), h.width, h.bits, channels);
    }
    GlobalUnlock(hrow);
    GlobalFree(hrow);
    return true;
}

// Bytes from the current position to the end of the file.
uint32_t bytes_left(HFILE file)
{
    LONG here = _llseek(file, 0, 1);
    LONG end = _llseek(file, 0, 2);
    if (here == HFILE_ERROR || end == HFILE_ERROR || _llseek(file, here, 0) == HFILE_ERROR)
        return 0;
    return end > here ? uint32_t(end - here) : 0;
}

// Run-length data always decodes bottom row first; a top-down file is turned over afterwards.
void flip_rows(const dibst &dib, int rows)
{
    for (int top = 0, bottom = rows - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(dib.pixels + size_t(top) * size_t(dib.stride),
                         dib.pixels + size_t(top + 1) * size_t(dib.stride),
                         dib.pixels + size_t(bottom) * size_t(dib.stride));
}

bool read_pixels(HFILE file, const dibst &dib, const bitmap_header &h, HWND window)
{
    bool top_down = h.height < 0;
    int rows = top_down ? -h.height : h.height;
    if (h.bits == 16 || h.bits == 32)
        return read_rgb_rows(file, dib, h, top_down, window);
    if (h.compression == bi_rgb) {
        read_rows(file, dib, rows, top_down, window);
        return true;
    }
    decode_rle(file, bytes_left(file), dib, h.width, rows, h.bits, window);
    if (top_down)
        flip_rows(dib, rows);
    return true;
}

// At 4 and 8 bits the file's full table replaces newdib's greys; 1-bit records keep black and
// white, and 24-bit records have no palette.
void set_colours(dibst &dib, const bitmap_header &h, const BYTE *table)
{
    if (h.bits != 4 && h.bits != 8)
        return;
    int count = 1 << h.bits;
    int entry = colour_entry_bytes(h);
    for (int i = 0; i < count; ++i) {
        const BYTE *p = table + size_t(i) * size_t(entry); // blue, green, red
        dib_set_colour(dib, i, p[2], p[1], p[0]);
    }
    dib.haspalette = 1;
    dib.palversion = 0x300;
    dib.palcount = WORD(count);
    dib_rebuild_palette(dib);
}

dibst read_opened(HFILE file, BYTE *temp, HWND window)
{
    uint32_t pixel_offset = 0;
    bitmap_header h;
    if (!read_file_header(file, &pixel_offset) || !read_info_header(file, temp, h) || !is_supported(h) ||
        !read_colour_table(file, h, temp))
        return failure();

    int record_bits = h.bits == 16 || h.bits == 32 ? 24 : h.bits;
    dibst dib = newdib(h.width, h.height < 0 ? -h.height : h.height, record_bits, nullptr, 0);
    if (!dib.pixels)
        return failure();

    // An offset of 0 is taken as "right here": after the header and colours as read above.
    // An offset that cannot be reached (2 GiB or more) fails instead of reading from the header.
    bool positioned = true;
    if (pixel_offset != 0)
        positioned = pixel_offset <= uint32_t(INT32_MAX) && _llseek(file, LONG(pixel_offset), 0) != HFILE_ERROR;
    else
        MessageBeep(0);
    if (!positioned || !read_pixels(file, dib, h, window)) {
        deldib(dib);
        return failure();
    }
    dib.extra[0] = 1;
    dib.extra[1] = 0;
    dib.extra[2] = 0;
    set_colours(dib, h, temp + colour_table_offset);
    return dib;
}

} // namespace

dibst readbmp(const char *path, HWND window)
{
    dibst result = failure();
    HFILE file = _lopen(path, OF_READ);
    if (file != HFILE_ERROR) {
        // Zero-filled, so that colour entries a short file leaves unread are black, not stale.
        HGLOBAL htemp = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, temp_block_bytes);
        BYTE *temp = htemp ? static_cast<BYTE *>(GlobalLock(htemp)) : nullptr;
        if (temp)
            result = read_opened(file, temp, window);
        if (htemp) {
            GlobalUnlock(htemp);
            GlobalFree(htemp);
        }
        _lclose(file);
    }
    send_progress(window, 0);
    return result;
}

} // namespace tessoran
