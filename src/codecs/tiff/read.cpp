// The TIFF reader: the first directory, the checks, the colours, and the rows placed by the
// orientation. What it does not decode goes to libtiff (libtiff.cpp).
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "codecs/tiff/tiff.h"
#include "image/checked.h"
#include "image/dib.h"
#include "image/pixels.h"
#include "image/resolution.h"
#include "io/bytes.h"
#include "io/progress.h"
#include "io/reader.h"
#include "io/texts.h"
#include "tessoran.h"

namespace tessoran
{

namespace
{

constexpr uint16_t type_long = 4;
constexpr uint16_t type_rational = 5;

// One directory entry as stored: the value field kept as its 4 bytes in file order.
struct tiff_entry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    uint8_t field[4] = {};
    bool present = false;
};

// The tags the reader uses, from the first directory.
struct tiff_tags {
    tiff_entry width, height, bits, compression, photometric, fill_order, strip_offsets, orientation, samples,
        rows_per_strip, strip_byte_counts, planar, predictor, colour_map, tile_width, sample_format,
        x_resolution, y_resolution, resolution_unit;
};

tiff_entry *slot_for(tiff_tags &t, uint16_t tag)
{
    switch (tag) {
    case 256:
        return &t.width;
    case 257:
        return &t.height;
    case 258:
        return &t.bits;
    case 259:
        return &t.compression;
    case 262:
        return &t.photometric;
    case 266:
        return &t.fill_order;
    case 273:
        return &t.strip_offsets;
    case 274:
        return &t.orientation;
    case 277:
        return &t.samples;
    case 278:
        return &t.rows_per_strip;
    case 279:
        return &t.strip_byte_counts;
    case 282:
        return &t.x_resolution;
    case 283:
        return &t.y_resolution;
    case 284:
        return &t.planar;
    case 296:
        return &t.resolution_unit;
    case 317:
        return &t.predictor;
    case 320:
        return &t.colour_map;
    case 322:
        return &t.tile_width;
    case 339:
        return &t.sample_format;
    }
    return nullptr;
}

struct tiff_reader {
    tiff_numbers numbers;
    byte_input &input;
    uint64_t size; // bytes in the file
    HWND window;
};

uint16_t field_short(const tiff_reader &r, const uint8_t *p)
{
    return r.numbers.big_endian ? load_be16(p) : load_le16(p);
}

uint32_t field_long(const tiff_reader &r, const uint8_t *p)
{
    return r.numbers.big_endian ? load_be32(p) : load_le32(p);
}

// An entry's (first) value by its type: a LONG is 32 bits, anything else the first 16 bits.
uint32_t value_of(const tiff_reader &r, const tiff_entry &e)
{
    return e.type == type_long ? field_long(r, e.field) : field_short(r, e.field);
}

uint32_t value_or(const tiff_reader &r, const tiff_entry &e, uint32_t absent)
{
    return e.present ? value_of(r, e) : absent;
}

// Width of each of an entry's values: 4 for LONG lists, 2 otherwise.
uint32_t value_width(const tiff_entry &e)
{
    return e.type == type_long ? 4 : 2;
}

// Where an entry's values lie: in the field when they fit in 4 bytes, else at the field's
// position, which must leave room for them all in the file. False when it does not.
bool values_place(const tiff_reader &r, const tiff_entry &e, bool *inside, uint64_t *position)
{
    uint64_t bytes = uint64_t(e.count) * value_width(e);
    *inside = bytes <= 4;
    *position = *inside ? 0 : field_long(r, e.field);
    return *inside || *position + bytes <= r.size;
}

// Value i of an entry whose place was checked; reads the file for lists outside the field.
uint32_t value_at(tiff_reader &r, const tiff_entry &e, uint32_t i)
{
    bool inside;
    uint64_t position;
    values_place(r, e, &inside, &position);
    uint32_t w = value_width(e);
    if (inside)
        return w == 4 ? field_long(r, e.field) : field_short(r, e.field + 2 * i);
    input_seek(r.input, position + uint64_t(i) * w);
    return w == 4 ? tifflong(r.numbers) : tiffshort(r.numbers);
}

// A RATIONAL entry's first value, numerator over denominator where the field points; 0 when the
// entry is absent, of another type, outside the file or divides by 0.
double rational_of(tiff_reader &r, const tiff_entry &e)
{
    if (!e.present || e.type != type_rational || e.count == 0)
        return 0;
    uint64_t position = field_long(r, e.field);
    if (position + 8 > r.size)
        return 0;
    input_seek(r.input, position);
    uint32_t numerator = tifflong(r.numbers), denominator = tifflong(r.numbers);
    return denominator ? double(numerator) / denominator : 0;
}

// Reads the first directory, at `first`: the first page, which every viewer shows. The
// directories that follow it are other pages or reduced copies and are not read.
refusal read_directory(tiff_reader &r, uint32_t first, tiff_tags &tags)
{
    if (first == 0 || uint64_t(first) + 2 > r.size)
        return refusal::bad_header;
    input_seek(r.input, first);
    uint32_t count = tiffshort(r.numbers);
    if (uint64_t(first) + 2 + 12 * uint64_t(count) > r.size)
        return refusal::truncated;
    // The entries lie in the file (checked above): each is read whole, and only the tags the
    // reader uses are taken apart.
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t stored[12];
        if (input_read(r.input, stored, sizeof stored) != sizeof stored)
            return refusal::truncated;
        const uint16_t tag = field_short(r, stored);
        tiff_entry *slot = slot_for(tags, tag);
        if (!slot)
            continue;
        slot->tag = tag;
        slot->type = field_short(r, stored + 2);
        slot->count = field_long(r, stored + 4);
        std::memcpy(slot->field, stored + 8, 4);
        slot->present = true;
    }
    return r.numbers.short_read ? refusal::truncated : refusal::none;
}

// What the checks make of the tags.
struct tiff_image {
    uint32_t width, height;
    uint32_t compression, photometric, orientation, predictor;
    int bits;           // of the record: 1, 4, 8 or 24
    int samples;        // per pixel
    uint32_t row_bytes; // bytes of a file row
    uint32_t rows_per_strip;
};

// BitsPerSample: one value, or one per sample (a list in the field or outside it); samples of
// different sizes give 0.
uint32_t bits_per_sample(tiff_reader &r, const tiff_entry &e, refusal *why)
{
    if (!e.present)
        return 8;
    if (e.count <= 1)
        return value_of(r, e);
    bool inside;
    uint64_t position;
    if (!values_place(r, e, &inside, &position)) {
        *why = refusal::truncated;
        return 0;
    }
    uint32_t first = value_at(r, e, 0);
    uint32_t n = std::min<uint32_t>(e.count, 16);
    for (uint32_t i = 1; i < n; ++i)
        if (value_at(r, e, i) != first)
            return 0;
    return first;
}

// Whether the record passes the rows the whole file can fill at its densest coding, the row it
// ends in counted whole, by more than the allowance (the rows of a file cut short are 0).
// Uncompressed rows take the bytes present; PackBits gives at most 128 bytes for 2 (a repeat
// and its byte); an LZW code is at least 9 bits wide and gives at most the longest string of
// its 4096-entry table, 4096 bytes, so a byte gives at most 8 / 9 x 4096 (3,640).
bool larger_than_the_file(const tiff_reader &r, const tiff_image &im)
{
    const uint64_t fill = im.compression == tiff_lzw        ? r.size * 8 / 9 * 4096
                          : im.compression == tiff_packbits ? r.size * 64
                                                            : r.size;
    const uint64_t rows = (fill + im.row_bytes - 1) / im.row_bytes;
    const uint64_t stride = uint64_t(stride_for(im.width, im.bits));
    return stride * im.height > rows * stride + declared_size_allowance;
}

refusal check_image(tiff_reader &r, const tiff_tags &t, tiff_image &im)
{
    im.compression = value_or(r, t.compression, tiff_uncompressed);
    if (im.compression != tiff_uncompressed && im.compression != tiff_lzw && im.compression != tiff_packbits)
        return refusal::unsupported;

    // Tiles, and samples other than unsigned integers, are not read here.
    if (t.tile_width.present || value_or(r, t.sample_format, 1) != 1)
        return refusal::unsupported;
    refusal why = refusal::none;
    uint32_t bps = bits_per_sample(r, t.bits, &why);
    if (why != refusal::none)
        return why;
    uint32_t samples = value_or(r, t.samples, 1);
    // BitsPerSample given as the total (24 with three samples) counts once.
    uint64_t depth = uint64_t(samples) * bps;
    if (depth > 32 && samples != 0)
        depth /= samples;
    // Grey or palette with alpha, or samples of another size than the depth says: not this path.
    if (samples != 1 && !(depth == 24 && samples == 3))
        return refusal::unsupported;
    im.photometric = value_or(r, t.photometric, 3);
    im.predictor = value_or(r, t.predictor, 1);
    bool palette_or_rgb =
        (im.photometric == 2 || im.photometric == 3) && (depth == 4 || depth == 8 || depth == 24);
    bool grey = (im.photometric == 0 || im.photometric == 1) && (depth == 1 || depth == 8);
    bool predictor_ok = im.predictor == 1 || (im.predictor == 2 && bps == 8 && depth >= 8);
    if (bps == 0 || !(palette_or_rgb || grey) || value_or(r, t.planar, 1) != 1 ||
        value_or(r, t.fill_order, 1) != 1 || !predictor_ok)
        return refusal::unsupported;
    im.bits = int(depth);
    im.samples = depth == 24 ? 3 : 1;

    if (!t.width.present || !t.height.present || !t.strip_offsets.present)
        return refusal::bad_header;
    im.width = value_of(r, t.width);
    im.height = value_of(r, t.height);
    if (im.width == 0 || im.height == 0 || im.width > INT32_MAX || im.height > INT32_MAX)
        return refusal::bad_size;
    im.row_bytes = uint32_t((uint64_t(im.width) * im.bits + 7) / 8);
    if (stride_for(im.width, im.bits) < 0)
        return refusal::bad_size;
    if (larger_than_the_file(r, im))
        return refusal::bad_size;
    uint32_t rows = value_or(r, t.rows_per_strip, im.height);
    im.rows_per_strip = rows == 0 || rows > im.height || t.strip_offsets.count <= 1 ? im.height : rows;
    im.orientation = value_or(r, t.orientation, 1);
    return refusal::none;
}

// The colours: the file's colour map for palette images (the high byte of each 16-bit value);
// black and white in the file's order for bilevel images, a grey ramp (falling for WhiteIsZero)
// for grey ones; the depth's default colours otherwise.
refusal read_colours(tiff_reader &r, const tiff_tags &t, const tiff_image &im, dibst &dib)
{
    if (im.bits == 24)
        return refusal::none;
    int n = dib_set_default_colours(dib, im.bits);
    if (im.photometric == 3 && t.colour_map.present && im.bits >= 4) {
        uint32_t position = field_long(r, t.colour_map.field);
        if (uint64_t(position) + 6 * uint64_t(n) > r.size)
            return refusal::truncated;
        input_seek(r.input, position);
        uint8_t map[3][256];
        for (auto &component : map)
            for (int i = 0; i < n; ++i)
                component[i] = uint8_t(tiffshort(r.numbers) >> 8);
        if (r.numbers.short_read)
            return refusal::truncated;
        for (int i = 0; i < n; ++i)
            dib_set_colour(dib, i, map[0][i], map[1][i], map[2][i]);
    } else if (im.photometric == 0 || im.photometric == 1) {
        int step = 255 / (n - 1);
        for (int i = 0; i < n; ++i) {
            BYTE grey = BYTE(im.photometric == 1 ? i * step : 255 - i * step);
            dib_set_colour(dib, i, grey, grey, grey);
        }
    }
    dib_use_palette(dib, n);
    return refusal::none;
}

// Where strip s lies: checks its position against the file and bounds its bytes by
// StripByteCounts and the file's end.
refusal locate_strip(tiff_reader &r, const tiff_tags &t, uint32_t s, uint64_t *offset, uint64_t *bytes)
{
    const tiff_entry &offsets = t.strip_offsets;
    if (s >= offsets.count) {
        // A strip the list does not give: its rows stay 0.
        *offset = r.size;
        *bytes = 0;
        return refusal::none;
    }
    *offset = value_at(r, offsets, s);
    if (r.numbers.short_read || *offset > r.size)
        return refusal::bad_header;
    *bytes = r.size - *offset;
    const tiff_entry &counts = t.strip_byte_counts;
    if (counts.present && s < counts.count) {
        uint64_t given = value_at(r, counts, s);
        if (r.numbers.short_read)
            return refusal::truncated;
        *bytes = std::min(*bytes, given);
    }
    return refusal::none;
}

// Places file row `row` in the record: rows top first unless the orientation puts them bottom
// first (3 and 4), each row mirrored for 2, 5 and 7.
uint8_t *record_row(const tiff_image &im, dibst &dib, uint32_t row)
{
    bool flip = im.orientation == 3 || im.orientation == 4;
    uint32_t target = flip ? im.height - 1 - row : row;
    return dib.pixels + size_t(im.height - 1 - target) * size_t(dib.stride);
}

// The record's rows of file rows first..end - 1, which no strip gives: 0, as the block is not
// zeroed.
void zero_rows(const tiff_image &im, dibst &dib, uint32_t first, uint32_t end)
{
    for (uint32_t y = first; y < end; ++y)
        std::memset(record_row(im, dib, y), 0, size_t(dib.stride));
}

bool mirrored(const tiff_image &im)
{
    return im.orientation == 2 || im.orientation == 5 || im.orientation == 7;
}

// Inlined into the loop over rows (called from two places, it would not be, and the rows that
// only need placing took 5 to 10% longer).
[[gnu::always_inline]] inline void place_row(const tiff_image &im, const uint8_t *from, dibst &dib,
                                             uint32_t row)
{
    const bool mirror = mirrored(im);
    uint8_t *to = record_row(im, dib, row);
    const uint32_t w = im.width;
    // The row's padding: the block is not zeroed.
    std::memset(to + im.row_bytes, 0, size_t(dib.stride) - im.row_bytes);
    switch (im.bits) {
    case 24:
        if (!mirror) {
            swap_red_blue(from, to, w);
            break;
        }
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t *p = to + 3 * size_t(mirror ? w - 1 - x : x);
            p[2] = from[3 * x];
            p[1] = from[3 * x + 1];
            p[0] = from[3 * x + 2];
        }
        break;
    default:
        // 1, 4 and 8 bits: unmirrored, the bytes land as they are (an odd row's padding bits
        // included); mirrored, pixel x goes to w - 1 - x, `per` pixels a byte, first one highest.
        if (!mirror) {
            std::memcpy(to, from, im.row_bytes);
        } else {
            const uint32_t bits = im.bits, per = 8 / bits, mask = (1u << bits) - 1;
            std::memset(to, 0, im.row_bytes);
            for (uint32_t x = 0; x < w; ++x) {
                uint8_t v = (from[x / per] >> (8 - bits * (x % per + 1))) & mask;
                uint32_t t = w - 1 - x;
                to[t / per] |= uint8_t(v << (8 - bits * (t % per + 1)));
            }
        }
        break;
    }
}

// Places a row of differences (the horizontal predictor): RGB rows that are not mirrored in one
// pass to the record, the others undone in `scratch` first. `from` stays as it is: it may be
// the decoder's own bytes.
void place_predicted_row(const tiff_image &im, const uint8_t *from, uint8_t *scratch, dibst &dib,
                         uint32_t row)
{
    if (im.bits == 24 && !mirrored(im)) {
        uint8_t *to = record_row(im, dib, row);
        std::memset(to + im.row_bytes, 0, size_t(dib.stride) - im.row_bytes);
        predicted_rgb_to_bgr(from, to, im.width);
        return;
    }
    if (from != scratch)
        std::memcpy(scratch, from, im.row_bytes);
    undo_predictor(scratch, im.row_bytes, im.samples);
    place_row(im, scratch, dib, row);
}

// The LZW of writers from before TIFF 6.0 packs codes least significant bit first. Its strips
// start with a clear code that reads 0x00 then a byte with bit 0 set, where a clear code of
// TIFF's own LZW starts with 0x80 (libtiff tells them apart the same way). Not decoded here.
bool is_old_style_lzw(byte_input &input, uint64_t bytes)
{
    if (bytes < 2)
        return false;
    uint64_t at = input_offset(input);
    uint8_t start[2];
    bool old = input_read(input, start, 2) == 2 && start[0] == 0 && (start[1] & 1);
    input_seek(input, at);
    return old;
}

refusal read_pixels(tiff_reader &r, const tiff_tags &t, const tiff_image &im, dibst &dib)
{
    std::unique_ptr<tiff_strip> strip(new (std::nothrow) tiff_strip);
    // A row and room for the word-wide loads of place_row.
    std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[im.row_bytes + 8]());
    if (!strip || !row)
        return refusal::no_memory;
    // Strips may all point at the same bytes: what they decode together is bounded by a few
    // times the file, so that hostile strips of no-op PackBits headers or clear codes cannot
    // cost more time than the file justifies. Real strips lie apart and use each byte once.
    uint64_t budget = 2 * r.size + 65536;
    for (uint32_t y = 0; y < im.height; ++y) {
        if (y % im.rows_per_strip == 0) {
            // Every strip after the first starts at a later row.
            if (y != 0)
                budget -= std::min(budget, strip_used(*strip));
            uint64_t offset, bytes;
            refusal why = locate_strip(r, t, y / im.rows_per_strip, &offset, &bytes);
            if (why != refusal::none)
                return why;
            bytes = std::min(bytes, budget);
            input_seek(r.input, offset);
            if (im.compression == tiff_lzw && is_old_style_lzw(r.input, bytes))
                return refusal::unsupported;
            strip_start(*strip, r.input, im.compression, bytes);
        }
        send_row_progress(r.window, int(y), int(im.height));
        if (strip_drained(*strip)) {
            // The strip's other rows are 0: go on at the next strip, or stop where no strip
            // follows. Progress jumps over the rows left alone.
            uint64_t next = uint64_t(y / im.rows_per_strip + 1);
            uint64_t end = std::min<uint64_t>(next * im.rows_per_strip, im.height);
            if (end >= im.height || next >= t.strip_offsets.count) {
                send_rows_skipped(r.window, int(y), int(im.height));
                zero_rows(im, dib, y, im.height);
                break;
            }
            if (end - 1 > y)
                send_row_progress(r.window, int(end - 1), int(im.height));
            zero_rows(im, dib, y, uint32_t(end));
            y = uint32_t(end - 1);
            continue;
        }
        const uint8_t *from = strip_row(*strip, row.get(), im.row_bytes);
        if (!from)
            return refusal::no_memory;
        if (im.predictor == 2)
            place_predicted_row(im, from, row.get(), dib, y);
        else
            place_row(im, from, dib, y);
    }
    return refusal::none;
}

// The name of a compression the reader does not decode, for its text.
const char *compression_name(uint32_t compression)
{
    return compression == 2   ? texts::tiff_ccitt_1d
           : compression == 3 ? texts::tiff_fax_group_3
           : compression == 4 ? texts::tiff_fax_group_4
                              : texts::tiff_unknown_compression;
}

bool decoded(uint32_t compression)
{
    return compression == tiff_uncompressed || compression == tiff_lzw || compression == tiff_packbits;
}

// A file the own path does not decode goes to libtiff; one that libtiff cannot read either keeps
// the own path's refusal and its text.
read_result read_by_libtiff(byte_input &input, HWND window, uint32_t compression)
{
    read_result result = tiff_decode_libtiff(input, window);
    if (result.why == refusal::none)
        return result;
    return refused(refusal::unsupported, decoded(compression) ? nullptr : compression_name(compression));
}

} // namespace

void tiff_set_resolution(dibst &dib, double x, double y, uint32_t unit)
{
    if (unit == 2)
        dib_set_resolution(dib, ppm_from_dpi(x), ppm_from_dpi(y));
    else if (unit == 3)
        dib_set_resolution(dib, ppm_from_dpcm(x), ppm_from_dpcm(y));
}

read_result tiff_decode(byte_input &input, HWND window)
{
    tiff_reader r{{&input, false, false, 0}, input, input_size(input), window};
    uint8_t mark[2] = {tiffbyte(r.numbers), tiffbyte(r.numbers)};
    if (r.numbers.short_read || mark[0] != mark[1] || (mark[0] != 'I' && mark[0] != 'M'))
        return refused(refusal::not_this_format);
    r.numbers.big_endian = mark[0] == 'M';
    uint16_t version = tiffshort(r.numbers); // 42; 43 for BigTIFF, with 64-bit offsets
    uint32_t first = tifflong(r.numbers);
    if (r.numbers.short_read)
        return refused(refusal::truncated);

    tiff_tags tags;
    refusal why = version == 43 ? refusal::unsupported : read_directory(r, first, tags);
    tiff_image im{};
    if (why == refusal::none)
        why = check_image(r, tags, im);
    if (why == refusal::unsupported)
        return read_by_libtiff(input, window, version == 43 ? tiff_uncompressed : im.compression);
    if (why != refusal::none)
        return refused(why);

    // Every byte of the block is written: the rows placed, their padding and the rows no strip
    // gives.
    dibst dib = dib_allocate(int(im.width), int(im.height), im.bits, nullptr, false);
    if (!dib.pixels)
        return refused(refusal::no_memory);
    why = read_colours(r, tags, im, dib);
    if (why == refusal::none)
        why = read_pixels(r, tags, im, dib);
    if (why != refusal::none) {
        deldib(dib);
        // Old-style LZW is found at its first strip.
        return why == refusal::unsupported ? read_by_libtiff(input, window, im.compression) : refused(why);
    }
    tiff_set_resolution(dib, rational_of(r, tags.x_resolution), rational_of(r, tags.y_resolution),
                        value_or(r, tags.resolution_unit, 2));
    return {dib, refusal::none};
}

dibst readtiff(const char *path, HWND window)
{
    return record_or_text(read_file(path, window, tiff_decode), tiff_texts);
}

} // namespace tessoran
