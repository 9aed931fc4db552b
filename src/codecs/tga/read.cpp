// The TGA reader.
//
// Header (offsets in bytes): 0 ID length, 1 colour map type (0 or 1), 2 image type, 3 first
// colour map entry, 5 colour map length, 7 colour map entry size, 8 and 10 the origin (not
// used), 12 width, 14 height, 16 pixel depth, 17 descriptor (bit 4: rows stored right to left,
// bit 5: top row first, bits 6-7: interleaving, read as plain row order).
#include <cstring>

#include "codecs/tga/tga.h"
#include "image/checked.h"
#include "image/dib.h"
#include "io/bytes.h"
#include "io/progress.h"
#include "io/reader.h"
#include "io/texts.h"

namespace tessoran
{

namespace
{

constexpr size_t header_bytes = 18;

struct tga_header {
    uint8_t id_length;
    uint8_t map_type;
    uint8_t type;
    uint16_t map_first, map_length;
    uint8_t map_entry_bits;
    int32_t width, height;
    uint8_t depth;
    bool top_first;     // descriptor bit 5
    bool right_to_left; // descriptor bit 4
};

bool known_type(uint8_t type)
{
    return type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
}

refusal parse_header(byte_input &input, tga_header &h)
{
    uint8_t b[header_bytes];
    if (input_read(input, b, header_bytes) < header_bytes)
        return refusal::truncated;
    h.id_length = b[0];
    h.map_type = b[1];
    h.type = b[2];
    h.map_first = load_le16(b + 3);
    h.map_length = load_le16(b + 5);
    h.map_entry_bits = b[7];
    h.width = load_le16(b + 12);
    h.height = load_le16(b + 14);
    h.depth = b[16];
    h.right_to_left = (b[17] & 0x10) != 0;
    h.top_first = (b[17] & 0x20) != 0;
    if (h.depth != 8 && h.depth != 15 && h.depth != 16 && h.depth != 24 && h.depth != 32)
        return refusal::unsupported;
    if (h.map_type > 1)
        return refusal::not_this_format;
    if (!known_type(h.type))
        return refusal::unsupported;
    return refusal::none;
}

// 5-bit channel values as 8 bits: floor(v * 255 / 31).
struct five_bit_table {
    uint8_t value[32];
    constexpr five_bit_table() : value()
    {
        for (int v = 0; v < 32; ++v)
            value[v] = uint8_t(v * 255 / 31);
    }
};
constexpr five_bit_table five_bits;

// A 5-5-5 value (bits 0-4 blue, 5-9 green, 10-14 red; bit 15 unused) as blue, green, red.
void store_555(const uint8_t *p, BYTE *to)
{
    uint16_t v = load_le16(p);
    to[0] = five_bits.value[v & 31];
    to[1] = five_bits.value[(v >> 5) & 31];
    to[2] = five_bits.value[(v >> 10) & 31];
}

// The colour map into `map` (blue, green, red). The file holds `map_length` entries for the
// palette positions from `map_first` on; entries of 15 or 16 bits are 5-5-5 values like the
// pixels, of 24 bits blue, green, red, of 32 bits the same and an alpha byte that is dropped.
// Positions the file does not fill stay black, and entries past position 255 are read past:
// no 8-bit pixel can name them. An 8-bit record takes the map whatever the image type says; a
// 24-bit one only passes over it.
refusal read_map(byte_input &input, const tga_header &h, uint8_t (&map)[256][3])
{
    std::memset(map, 0, sizeof map);
    if (h.map_length == 0)
        return h.map_type == 1 ? refusal::bad_palette : refusal::none;
    uint32_t size = (h.map_entry_bits + 7u) / 8u;
    if (h.map_entry_bits != 15 && h.map_entry_bits != 16 && h.map_entry_bits != 24 && h.map_entry_bits != 32)
        return refusal::bad_palette;
    for (uint32_t i = 0; i < h.map_length; ++i) {
        uint8_t entry[4] = {};
        input_read(input, entry, size);
        uint32_t at = h.map_first + i;
        if (at > 255)
            continue;
        if (size == 2)
            store_555(entry, map[at]);
        else
            std::memcpy(map[at], entry, 3);
    }
    return refusal::none;
}

// True once every further pixel is 0: the input has ended and no run is pending.
bool drained(const tga_reader &s)
{
    return s.repeats == 0 && input_ended(*s.input);
}

// Grey files of 16 bits a pixel hold a grey byte and an alpha byte: the grey one is the pixel.
bool grey_and_alpha(const tga_header &h)
{
    return (h.type == 3 || h.type == 11) && h.depth == 16;
}

void store_pixel(const uint8_t *p, int size, bool grey, BYTE *row, int32_t x)
{
    if (size == 1 || grey) {
        row[x] = p[0];
        return;
    }
    BYTE *to = row + 3 * size_t(x);
    if (size == 2) {
        store_555(p, to);
    } else {
        to[0] = p[0];
        to[1] = p[1];
        to[2] = p[2];
    }
}

// Pixels of 1 or 3 bytes stored left to right are the record's own bytes: raw stretches are
// read straight into the row and runs are filled.
void decode_row_direct(tga_reader &s, const tga_header &h, int size, BYTE *row)
{
    uint32_t width = uint32_t(h.width);
    // Once drained, the rest of the row stays as the zeroed block has it: no step per pixel
    // for a row the header declares 65535 pixels wide.
    for (uint32_t x = 0; x < width && !drained(s);) {
        tga_span span = tga_next_span(s, size, h.type, width - x);
        BYTE *to = row + size_t(x) * size_t(size);
        if (!span.run) {
            input_read(*s.input, to, span.count * uint32_t(size));
        } else if (size == 1) {
            std::memset(to, s.pixel[0], span.count);
        } else {
            for (uint32_t i = 0; i < span.count; ++i, to += 3) {
                to[0] = s.pixel[0];
                to[1] = s.pixel[1];
                to[2] = s.pixel[2];
            }
        }
        x += span.count;
    }
}

// Any pixel size and either direction, a pixel at a time.
void decode_row_by_pixel(tga_reader &s, const tga_header &h, int size, BYTE *row)
{
    int32_t step = h.right_to_left ? -1 : 1;
    int32_t x = h.right_to_left ? h.width - 1 : 0;
    for (int32_t i = 0; i < h.width && !drained(s); ++i, x += step) {
        tgapixel(s, size, h.type);
        store_pixel(s.pixel, size, grey_and_alpha(h), row, x);
    }
}

} // namespace

void tga_start(tga_reader &source, byte_input &input)
{
    source.input = &input;
    std::memset(source.pixel, 0, sizeof source.pixel);
    source.repeats = 0;
    source.raw = 0;
}

tga_span tga_next_span(tga_reader &s, int size, int type, uint32_t limit)
{
    if (type <= 8)
        return {limit, false};
    if (s.repeats == 0 && s.raw == 0) {
        uint8_t h = readbyte(*s.input);
        if (h & 0x80) {
            // The run's pixel now; the packet's remaining copies count as repeats.
            for (int i = 0; i < size; ++i)
                s.pixel[i] = readbyte(*s.input);
            s.repeats = (h & 0x7Fu) + 1;
        } else {
            s.raw = (h & 0x7Fu) + 1;
        }
    }
    uint32_t &left = s.repeats > 0 ? s.repeats : s.raw;
    bool run = s.repeats > 0;
    uint32_t n = left < limit ? left : limit;
    left -= n;
    return {n, run};
}

void tgapixel(tga_reader &s, int size, int type)
{
    if (!tga_next_span(s, size, type, 1).run)
        for (int i = 0; i < size; ++i)
            s.pixel[i] = readbyte(*s.input);
}

// Whether the record block passes what the whole file can fill by more than the allowance. A
// run-length packet of two to five bytes gives up to 128 pixels, at most 128 bytes of the record
// a byte of the file (16-bit pixels become three bytes); a plain file gives at most one and a
// half (two bytes of 16 bits become three).
bool larger_than_the_file(byte_input &input, const tga_header &h, int bits)
{
    const uint64_t block = uint64_t(stride_for(h.width, bits)) * uint64_t(h.height);
    const uint64_t fill = h.type > 8 ? input_size(input) * 128 : input_size(input) * 3 / 2;
    return block > fill + declared_size_allowance;
}

read_result tga_decode(byte_input &input, HWND window)
{
    tga_header h;
    refusal why = parse_header(input, h);
    if (why != refusal::none)
        return refused(why);
    input_skip(input, h.id_length);
    uint8_t map[256][3];
    why = read_map(input, h, map);
    if (why != refusal::none)
        return refused(why);
    if (h.width == 0 || h.height == 0)
        return refused(refusal::bad_size);

    int bits = h.depth == 8 || grey_and_alpha(h) ? 8 : 24;
    if (larger_than_the_file(input, h, bits))
        return refused(refusal::bad_size);
    dibst dib = dib_allocate(h.width, h.height, bits, nullptr);
    if (!dib.pixels)
        return refused(refusal::no_memory);
    if (bits == 8) {
        if (h.map_length == 0)
            dib_set_default_colours(dib, 8);
        else
            for (int i = 0; i < 256; ++i)
                dib_set_colour(dib, i, map[i][2], map[i][1], map[i][0]);
        dib_use_palette(dib, 256);
    }

    int size = (h.depth + 7) / 8;
    tga_reader source;
    tga_start(source, input);
    for (int32_t r = 0; r < h.height; ++r) {
        send_row_progress(window, r, h.height);
        if (drained(source)) {
            // Every further pixel is 0: the rows stay as the zeroed block has them.
            send_rows_skipped(window, r, h.height);
            break;
        }
        int32_t target = h.top_first ? h.height - 1 - r : r;
        BYTE *row = dib.pixels + size_t(target) * size_t(dib.stride);
        if ((size == 1 || size == 3) && !h.right_to_left)
            decode_row_direct(source, h, size, row);
        else
            decode_row_by_pixel(source, h, size, row);
    }
    return {dib, refusal::none};
}

dibst readtga(const char *path, HWND window)
{
    return record_or_text(read_file(path, window, tga_decode), tga_texts);
}

} // namespace tessoran
