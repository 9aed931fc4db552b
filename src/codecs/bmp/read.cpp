// The bitmap reader: Windows headers of 40, 52, 56, 108 (V4) and 124 (V5) bytes, OS/2 1.x (12)
// and OS/2 2.x (16 to 64) headers; 1, 2, 4, 8 and 24 bits uncompressed (2 bits opened as a 4-bit
// record), RLE8 and RLE4; 16 and 32 bits, plain or with bit-field masks (with or without an
// alpha mask), opened as 24-bit records.
//
// File layout: a 14-byte file header ("BM", file size, two reserved words, pixel data offset),
// the info header (its first 4 bytes give its size), the colour table or the bit-field masks,
// then the pixel rows, bottom row first unless the height is negative. A headerless bitmap (as
// the clipboard saves one) starts with a 40-, 108- or 124-byte info header, and its pixels
// follow the colour table or masks.
#include <algorithm>
#include <bit>
#include <cstring>

#include "codecs/bmp/bmp.h"
#include "image/checked.h"
#include "image/dib.h"
#include "image/resolution.h"
#include "image/pixels.h"
#include "io/bytes.h"
#include "io/progress.h"
#include "io/reader.h"
#include "io/texts.h"

namespace tessoran {

namespace {

constexpr uint32_t file_header_size = 14;
constexpr uint32_t os2_core_size = 12;    // OS/2 1.x: 16-bit width and height, 3-byte colours
constexpr uint32_t windows_size = 40;     // BITMAPINFOHEADER
constexpr uint32_t masks_size = 52;       // the 40 bytes, then the red, green and blue masks
constexpr uint32_t alpha_masks_size = 56; // the same and the alpha mask
constexpr uint32_t os2_info_size = 64;    // OS/2 2.x: the Windows fields, then 24 bytes skipped
constexpr uint32_t os2_short_size = 16;   // OS/2 2.x cut short: size, width, height, planes, bits
constexpr uint32_t windows_v4_size = 108;
constexpr uint32_t windows_v5_size = 124;

constexpr uint32_t bi_rgb = 0;
constexpr uint32_t bi_rle8 = 1;
constexpr uint32_t bi_rle4 = 2;
constexpr uint32_t bi_bitfields = 3; // in an OS/2 2.x header the same value means Huffman 1D
constexpr uint32_t bi_jpeg = 4;           // the pixels are a whole JPEG file
constexpr uint32_t bi_png = 5;            // the pixels are a whole PNG file
constexpr uint32_t bi_alphabitfields = 6; // bit fields and an alpha mask (dropped)

struct bitmap_header {
    uint32_t size;         // one of the sizes above
    int32_t width;         // pixels, > 0 once checked
    int32_t height;        // rows; negative when the top row comes first
    uint16_t bits;         // 1, 2, 4, 8, 16, 24 or 32 once checked
    uint32_t compression;  // 0 for OS/2 1.x
    uint32_t colours_used; // biClrUsed; 0 for OS/2 1.x
    int32_t x_ppm, y_ppm;  // biXPelsPerMeter, biYPelsPerMeter; 0 for OS/2 1.x
    uint32_t masks[3];     // red, green, blue bit fields at 16 and 32 bits
};

// One call's state: the input, the header, and the colour table as the file stores it (3 or 4
// bytes an entry, unread entries 0).
struct bmp_reader {
    byte_input &input;
    HWND window;
    bitmap_header h{};
    bool headerless = false;    // no file header: the pixels follow the colour table or masks
    uint32_t pixel_offset = 0;  // from the file header
    uint32_t table_entries = 0; // colour entries read from the file
    bool zeroed = true;         // the pixel block came zero-filled
    BYTE table[256 * 4] = {};
};

bool read_exact(byte_input &input, void *buffer, uint32_t bytes)
{
    return input_read(input, buffer, bytes) == bytes;
}

uint32_t supported_info_size(uint32_t size)
{
    switch (size) {
    case os2_core_size:
    case windows_size:
    case masks_size:
    case alpha_masks_size:
    case os2_info_size:
    case windows_v4_size:
    case windows_v5_size:
        return size;
    default:
        // OS/2 2.x headers may end after any field from the bit count on: an even length from
        // 16 to 64 bytes; the fields not there are 0.
        return size >= os2_short_size && size < os2_info_size && size % 2 == 0 ? size : 0;
    }
}

// OS/2 2.x headers: 64 bytes, or shorter ones other than the Windows lengths.
bool os2_v2(uint32_t size)
{
    return size >= os2_short_size && size <= os2_info_size && size != windows_size && size != masks_size &&
           size != alpha_masks_size;
}

// "BM", then the pixel data offset at byte 10; the file size and reserved words are ignored.
// Without "BM", a file that starts with the size of a 40-, 108- or 124-byte info header is
// taken as a headerless bitmap, read from its start.
refusal read_file_header(bmp_reader &r)
{
    BYTE header[file_header_size];
    uint32_t got = input_read(r.input, header, sizeof header);
    if (got < 2)
        return refusal::truncated;
    if (header[0] == 'B' && header[1] == 'M') {
        if (got < sizeof header)
            return refusal::truncated;
        r.pixel_offset = load_le32(header + 10);
        return refusal::none;
    }
    uint32_t size = got >= 4 ? load_le32(header) : 0;
    if (size != windows_size && size != windows_v4_size && size != windows_v5_size)
        return refusal::not_this_format;
    r.headerless = true;
    input_seek(r.input, 0);
    return refusal::none;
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
    return (h.bits == 16 || h.bits == 32) && (h.compression == bi_bitfields || h.compression == bi_alphabitfields) &&
           !os2_v2(h.size);
}

// Bytes of masks that follow a 40-byte header with bit fields (red, green, blue, and alpha with
// BI_ALPHABITFIELDS); the longer headers hold them.
uint32_t trailing_mask_bytes(const bitmap_header &h)
{
    if (h.size != windows_size || !uses_bitfields(h))
        return 0;
    return h.compression == bi_alphabitfields ? 16 : 12;
}

// The fields after the first 40 bytes: skipped for OS/2 2.x; the masks at bytes 40 to 51 of the
// 52-, 56-, 108- and 124-byte headers, or the masks that follow a 40-byte header with bit fields.
bool read_header_tail(byte_input &input, bitmap_header &h)
{
    if (os2_v2(h.size)) {
        uint32_t rest = h.size > windows_size ? h.size - windows_size : 0;
        return input_skip(input, rest) == rest;
    }
    BYTE tail[windows_v5_size - windows_size];
    uint32_t tail_bytes = h.size == windows_size ? trailing_mask_bytes(h) : h.size - windows_size;
    if (tail_bytes && !read_exact(input, tail, tail_bytes))
        return false;
    if (uses_bitfields(h))
        for (int i = 0; i < 3; ++i)
            h.masks[i] = load_le32(tail + 4 * i);
    return true;
}

// The info header in any of its variants.
refusal read_info_header(bmp_reader &r)
{
    bitmap_header &h = r.h;
    BYTE fields[windows_size];
    if (!read_exact(r.input, fields, 4))
        return refusal::truncated;
    h.size = supported_info_size(load_le32(fields));
    if (h.size == 0)
        return refusal::unsupported;
    if (h.size == os2_core_size) {
        if (!read_exact(r.input, fields + 4, os2_core_size - 4))
            return refusal::truncated;
        h.width = load_le16(fields + 4);
        h.height = load_le16(fields + 6);
        h.bits = load_le16(fields + 10);
        h.compression = bi_rgb;
        set_default_masks(h);
        return refusal::none;
    }
    // A short OS/2 2.x header holds the fields up to its length; the rest stay 0.
    std::memset(fields + 4, 0, windows_size - 4);
    uint32_t present = std::min(h.size, windows_size);
    if (!read_exact(r.input, fields + 4, present - 4))
        return refusal::truncated;
    h.width = int32_t(load_le32(fields + 4));
    h.height = int32_t(load_le32(fields + 8));
    h.bits = load_le16(fields + 14);
    h.compression = load_le32(fields + 16);
    h.colours_used = load_le32(fields + 32);
    h.x_ppm = int32_t(load_le32(fields + 24));
    h.y_ppm = int32_t(load_le32(fields + 28));
    set_default_masks(h);
    return read_header_tail(r.input, h) ? refusal::none : refusal::truncated;
}

// The depths and compressions the reader decodes; everything else is refused, and so are empty
// or negative widths and heights that have no positive counterpart.
refusal check_header(const bitmap_header &h)
{
    if (h.width <= 0 || h.height == 0 || h.height == INT32_MIN)
        return refusal::bad_size;
    bool decoded = false;
    switch (h.bits) {
    case 1:
    case 2:
    case 24:
        decoded = h.compression == bi_rgb;
        break;
    case 4:
    case 8:
        // Either run-length code decodes by the depth, as stored files may rely on.
        decoded = h.compression == bi_rgb || h.compression == bi_rle8 || h.compression == bi_rle4;
        break;
    case 16:
    case 32:
        decoded = h.compression == bi_rgb || uses_bitfields(h);
        break;
    }
    return decoded ? refusal::none : refusal::unsupported;
}

uint32_t colour_entry_bytes(const bitmap_header &h)
{
    return h.size == os2_core_size ? 3 : 4;
}

// The entries of the table the file uses: biClrUsed where it is non-zero (up to the depth's
// 2, 16 or 256 at 1, 4 and 8 bits), else the depth's full table; none above 8 bits unless
// biClrUsed says so.
uint64_t used_entries(const bitmap_header &h)
{
    uint32_t full = h.bits <= 8 ? 1u << h.bits : 0;
    if (h.colours_used == 0)
        return full;
    return full ? std::min(h.colours_used, full) : h.colours_used;
}

// At 1, 4 and 8 bits the full table of 2, 16 or 256 entries, whatever the file says it uses.
// A 40-byte header insists on the whole table (a headerless one on the entries it uses); a
// 1-bit table may always be short.
refusal read_colour_table(bmp_reader &r)
{
    const bitmap_header &h = r.h;
    if (h.bits > 8)
        return refusal::none;
    uint32_t entry = colour_entry_bytes(h);
    uint32_t bytes = (1u << h.bits) * entry;
    uint32_t got = input_read(r.input, r.table, bytes);
    r.table_entries = got / entry;
    uint32_t needed = 0;
    if (h.size == windows_size && h.bits != 1)
        needed = r.headerless ? uint32_t(used_entries(h)) * entry : bytes;
    return got >= needed ? refusal::none : refusal::truncated;
}

// Offset of the first byte after the headers, masks and colours that come before the pixels:
// a pixel offset below it would decode them as pixels. The colours counted are those the header
// says are used (all of the depth's table when it says 0). Not counted: the colours of an
// OS/2 1.x header, whose table only the pixel offset bounds; a count beyond the depth's table,
// which is not believed; above 8 bits, colours a file with a file header may claim without
// storing them (a headerless one stores the colours it says it uses).
uint64_t end_of_headers(const bmp_reader &r)
{
    const bitmap_header &h = r.h;
    uint64_t entries = 0;
    if (r.headerless)
        entries = used_entries(h);
    else if (h.bits <= 8 && h.size != os2_core_size && h.colours_used <= (1u << h.bits))
        entries = used_entries(h);
    return (r.headerless ? 0 : file_header_size) + h.size + trailing_mask_bytes(h) +
           entries * colour_entry_bytes(h);
}

// Moves the input to the first pixel byte. A headerless bitmap's pixels follow its colours; an
// offset of 0 is taken as "right here" (after the header and colours as read); an offset
// inside the headers or one that cannot be reached (2 GiB or more) is refused. An offset past
// the end of the file leaves the input ended: the rows read as zeros.
refusal find_pixels(bmp_reader &r)
{
    uint64_t offset = r.headerless ? end_of_headers(r) : r.pixel_offset;
    if (!r.headerless && r.pixel_offset == 0) {
        MessageBeep(0);
        return refusal::none;
    }
    if (offset < end_of_headers(r) || offset > uint64_t(INT32_MAX))
        return refusal::bad_header;
    if (!input_seek(r.input, offset) && offset <= input_size(r.input))
        return refusal::bad_header;
    return refusal::none;
}

// Bottom-up rows lie in the file as in the block: they are read in runs of rows of about
// 1 MiB, each straight into its place, and the rows' percentages follow each run. A file that
// ends inside a run sends them up to the row it ends in, as a row-by-row read would.
void read_row_runs(bmp_reader &r, const dibst &dib, int rows)
{
    const uint32_t stride = uint32_t(dib.stride);
    const int run = rows_per_run(stride);
    for (int y = 0; y < rows; y += run) {
        int count = std::min(run, rows - y);
        uint32_t wanted = uint32_t(count) * stride;
        uint32_t got = input_read(r.input, dib.pixels + size_t(y) * stride, wanted);
        int whole = int(got / stride);
        for (int i = 0; i < count && i <= whole; ++i)
            send_row_progress(r.window, y + i, rows);
        if (got < wanted) {
            // A block taken without zeroing (the file was shown to hold every row) gets its
            // zeros here should the file have shrunk since.
            if (!r.zeroed)
                std::memset(dib.pixels + size_t(y) * stride + got, 0, size_t(rows - y) * stride - got);
            send_rows_skipped(r.window, y + whole, rows);
            return;
        }
    }
}

// Rows of the record's own depth, moved unchanged; what the file does not hold stays 0.
void read_rows(bmp_reader &r, const dibst &dib, int rows, bool top_down)
{
    if (!top_down) {
        read_row_runs(r, dib, rows);
        return;
    }
    for (int y = 0; y < rows; ++y) {
        send_row_progress(r.window, y, rows);
        int row = rows - 1 - y;
        if (input_read(r.input, dib.pixels + size_t(row) * size_t(dib.stride), uint32_t(dib.stride)) <
            uint32_t(dib.stride)) {
            send_rows_skipped(r.window, y, rows);
            return;
        }
    }
}

// One colour channel of a bit-field pixel as 0..255: a channel of fewer than 8 bits is widened
// with rounding (v * 255 / max, so 31 of 5 bits gives 255), a wider one keeps its top 8 bits.
struct channel {
    uint32_t mask;
    int shift;       // of the mask's lowest bit
    int narrowing;   // bits dropped from a channel of 8 bits or more
    BYTE table[256]; // widened values of a channel of fewer than 8 bits
    bool narrow;     // fewer than 8 bits: use the table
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

// 2-bit pixels (four a byte, the first in the top bits) as the nibbles of a 4-bit record row.
void widen_pairs(const BYTE *source, BYTE *target, int width)
{
    for (int x = 0; x < width; x += 4) {
        BYTE b = source[x / 4];
        target[x / 2] = pair_nibbles.byte[b >> 4];
        if (x + 2 < width)
            target[x / 2 + 1] = pair_nibbles.byte[b & 15];
    }
    if (width % 4 == 1 || width % 4 == 3) // the last byte's low nibble lies past the width
        target[(width - 1) / 2] &= 0xF0;
}

void convert_row(const BYTE *source, BYTE *target, int width, int bits, const channel (&c)[3])
{
    if (bits == 2) {
        widen_pairs(source, target, width);
        return;
    }
    for (int x = 0; x < width; ++x) {
        uint32_t pixel = bits == 16 ? load_le16(source + 2 * size_t(x)) : load_le32(source + 4 * size_t(x));
        target[3 * size_t(x)] = channel_value(c[2], pixel);
        target[3 * size_t(x) + 1] = channel_value(c[1], pixel);
        target[3 * size_t(x) + 2] = channel_value(c[0], pixel);
    }
}

// Rows of a depth no record has, through one file row at a time: 16- and 32-bit rows into the
// 24-bit record (alpha is dropped), 2-bit rows into the 4-bit one.
refusal read_converted_rows(bmp_reader &r, const dibst &dib, bool top_down)
{
    const bitmap_header &h = r.h;
    int rows = top_down ? -h.height : h.height;
    int32_t file_stride = stride_for(h.width, h.bits);
    global_block row(file_stride > 0 ? SIZE_T(file_stride) : 0, GMEM_FIXED);
    if (!row.ok())
        return refusal::no_memory;
    channel channels[3];
    for (int i = 0; i < 3; ++i)
        init_channel(channels[i], h.masks[i]);
    for (int y = 0; y < rows; ++y) {
        send_row_progress(r.window, y, rows);
        uint32_t got = input_read(r.input, row.data(), uint32_t(file_stride));
        // A short row converts only the pixels it holds (the last one completed with zeros):
        // the rest of the record row stays zero, as a zero pixel would give.
        int width = h.width;
        if (got < uint32_t(file_stride))
            width = int(std::min<uint64_t>(uint64_t(h.width), (uint64_t(got) * 8 + h.bits - 1) / h.bits));
        size_t row_bytes = (size_t(width) * h.bits + 7) / 8;
        std::memset(row.data() + got, 0, row_bytes - std::min<size_t>(got, row_bytes));
        int target = top_down ? rows - 1 - y : y;
        convert_row(row.data(), dib.pixels + size_t(target) * size_t(dib.stride), width, h.bits, channels);
        if (got < uint32_t(file_stride)) {
            send_rows_skipped(r.window, y, rows);
            break;
        }
    }
    return refusal::none;
}

refusal read_pixels(bmp_reader &r, const dibst &dib)
{
    const bitmap_header &h = r.h;
    bool top_down = h.height < 0;
    int rows = top_down ? -h.height : h.height;
    if (h.bits == 2 || h.bits == 16 || h.bits == 32)
        return read_converted_rows(r, dib, top_down);
    if (h.compression == bi_rgb) {
        read_rows(r, dib, rows, top_down);
        return refusal::none;
    }
    decode_rle(r.input, dib, h.width, rows, h.bits, top_down, r.window);
    return refusal::none;
}

// At 1, 4 and 8 bits the file's table: entries past those it uses are black, and at 1 bit the
// entries a short file leaves unread keep black and white. 24-bit records have no palette.
void set_colours(dibst &dib, const bmp_reader &r)
{
    const bitmap_header &h = r.h;
    if (h.bits > 8)
        return;
    int count = 1 << h.bits;
    int used = int(used_entries(h));
    uint32_t entry = colour_entry_bytes(h);
    for (int i = 0; i < count; ++i) {
        const BYTE *p = r.table + size_t(i) * entry; // blue, green, red
        if (i >= used)
            dib_set_colour(dib, i, 0, 0, 0);
        else if (h.bits == 1 && uint32_t(i) >= r.table_entries)
            dib_set_colour(dib, i, BYTE(i * 255), BYTE(i * 255), BYTE(i * 255));
        else
            dib_set_colour(dib, i, p[2], p[1], p[0]);
    }
    dib_use_palette(dib, count);
}

// Whether the source holds every byte of the uncompressed bottom-up rows from where find_pixels
// will put them: then every byte of the block is read, and it need not be zeroed first.
bool holds_every_row(bmp_reader &r, uint32_t image_bytes)
{
    const bitmap_header &h = r.h;
    if (h.compression != bi_rgb || h.height < 0 || h.bits == 2 || h.bits == 16 || h.bits == 32)
        return false;
    uint64_t offset = r.headerless ? end_of_headers(r) : r.pixel_offset;
    if (!r.headerless && r.pixel_offset == 0)
        offset = input_offset(r.input);
    uint64_t size = input_size(r.input);
    return offset <= size && size - offset >= image_bytes;
}

// What run-length rows may pass the densest runs of the file by: end-of-line, delta and
// end-of-bitmap codes leave any area blank in 2 or 4 bytes, and files use them so (transparent
// areas, a picture that ends early). The test files of two BMP suites, 21 RLE8 and RLE4 files,
// leave at most 0.61 bytes blank for a byte of the file and their blocks are at most 1.13 bytes
// a byte; 16 MiB opens any 4096 x 4096 picture at 8 bits however blank, and keeps a few bytes
// from claiming more.
constexpr uint64_t rle_blank_allowance = 16 * declared_size_allowance;

// Whether the rows the header declares pass what the whole file can fill. Uncompressed: a file
// byte gives at most a byte of its rows, plus the allowance for a file cut short. Run-length: a
// run of 255 pixels in 2 bytes gives at most 128 bytes of the rows a byte at 8 bits and 64 at 4,
// plus the allowance for blank areas.
bool larger_than_the_file(bmp_reader &r, int rows)
{
    const bitmap_header &h = r.h;
    const uint64_t block = uint64_t(stride_for(h.width, h.bits)) * uint64_t(rows);
    const uint64_t size = input_size(r.input);
    if (h.compression == bi_rle8 || h.compression == bi_rle4)
        return block > size * (h.compression == bi_rle8 ? 128 : 64) + rle_blank_allowance;
    return block > size + declared_size_allowance;
}

// The record of the header's size and depth (16 and 32 bits give 24, 2 bits 4), or why there is
// none.
refusal allocate_record(bmp_reader &r, dibst &dib)
{
    const bitmap_header &h = r.h;
    int record_bits = h.bits == 16 || h.bits == 32 ? 24 : h.bits == 2 ? 4 : h.bits;
    int rows = h.height < 0 ? -h.height : h.height;
    uint32_t image_bytes = 0;
    if (stride_for(h.width, h.bits) <= 0 || !dib_image_bytes(h.width, rows, record_bits, &image_bytes) ||
        larger_than_the_file(r, rows))
        return refusal::bad_size;
    r.zeroed = !holds_every_row(r, image_bytes);
    dib = dib_allocate(h.width, rows, record_bits, nullptr, r.zeroed);
    if (!dib.pixels)
        return refusal::no_memory;
    dib_set_resolution(dib, h.x_ppm, h.y_ppm);
    return refusal::none;
}

refusal decode(bmp_reader &r, dibst &dib)
{
    refusal why = read_file_header(r);
    if (why == refusal::none)
        why = read_info_header(r);
    // A JPEG or PNG file at the pixel offset is for that format's reader (see bmp_embedded).
    if (why == refusal::none && (r.h.compression == bi_jpeg || r.h.compression == bi_png) && !r.headerless &&
        !os2_v2(r.h.size))
        return refusal::embedded;
    if (why == refusal::none)
        why = check_header(r.h);
    if (why == refusal::none)
        why = read_colour_table(r);
    if (why == refusal::none)
        why = allocate_record(r, dib);
    if (why != refusal::none)
        return why;
    why = find_pixels(r);
    if (why == refusal::none)
        why = read_pixels(r, dib);
    if (why != refusal::none) {
        deldib(dib);
        return why;
    }
    set_colours(dib, r);
    return refusal::none;
}

} // namespace

read_result bmp_decode(byte_input &input, HWND window)
{
    bmp_reader reader{input, window};
    dibst dib = dib_error(nullptr);
    refusal why = decode(reader, dib);
    if (why == refusal::embedded)
        return refused(why, reader.h.compression == bi_jpeg ? bmp_embedded_jpeg : bmp_embedded_png);
    if (why != refusal::none)
        return refused(why);
    return {dib, refusal::none};
}

dibst readbmp(const char *path, HWND window)
{
    return record_or_text(read_file(path, window, bmp_decode, bmp_reading), bmp_texts);
}

} // namespace tessoran
