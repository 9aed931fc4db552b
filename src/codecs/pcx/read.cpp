// The PCX reader.
//
// Header fields read (offsets in bytes): 0 manufacturer (10), 2 encoding (0 plain, else
// run-length), 3 bits per pixel per plane, 4..11 the window xmin, ymin, xmax, ymax, 16 the
// 16-colour palette (red, green, blue), 65 planes, 66 bytes per plane line.
#include <cstring>

#include "codecs/pcx/pcx.h"
#include "codecs/pcx/rows.h"
#include "codecs/pcx/runs.h"
#include "image/block.h"
#include "image/checked.h"
#include "image/dib.h"
#include "image/resolution.h"
#include "image/pixels.h"
#include "io/bytes.h"
#include "io/progress.h"
#include "io/reader.h"
#include "io/texts.h"

namespace tessoran
{

namespace
{

constexpr size_t header_bytes = 128;
constexpr uint8_t palette_marker = 12;

struct pcx_header {
    uint8_t manufacturer;
    bool encoded;
    uint8_t bits; // per pixel per plane
    uint8_t planes;
    int32_t width;        // xmax - xmin + 1, 1..65536 once checked
    int32_t height;       // ymax - ymin + 1
    uint16_t stored_line; // the file's own bytes per plane line
    uint16_t x_dpi, y_dpi; // the resolution fields; the image's size when it has none
    uint8_t palette[48];  // 16 x red, green, blue
};

refusal parse_header(byte_input &input, pcx_header &h)
{
    uint8_t b[header_bytes];
    if (input_read(input, b, header_bytes) < header_bytes)
        return refusal::truncated;
    h.manufacturer = b[0];
    if (h.manufacturer != 10)
        return refusal::not_this_format;
    h.encoded = b[2] != 0;
    h.bits = b[3];
    h.planes = b[65];
    uint16_t xmin = load_le16(b + 4), ymin = load_le16(b + 6), xmax = load_le16(b + 8),
             ymax = load_le16(b + 10);
    // A window turned inside out describes no image.
    if (xmax < xmin || ymax < ymin)
        return refusal::bad_header;
    h.width = int32_t(xmax) - xmin + 1;
    h.height = int32_t(ymax) - ymin + 1;
    h.stored_line = load_le16(b + 66);
    h.x_dpi = load_le16(b + 12);
    h.y_dpi = load_le16(b + 14);
    std::memcpy(h.palette, b + 16, sizeof h.palette);
    bool known = (h.bits == 1 && h.planes >= 1 && h.planes <= 4) || ((h.bits == 2 || h.bits == 4) && h.planes == 1) ||
                 (h.bits == 8 && (h.planes == 1 || h.planes == 3 || h.planes == 4));
    return known ? refusal::none : refusal::unsupported;
}

// How the plane lines of a file become a record row.
enum class line_kind {
    bytes,  // one plane whose bytes are the record's: 1, 4 or 8 bits a pixel
    planes, // 1-bit planes (2, 3 or 4) whose bits make the nibbles of a 4-bit record
    pairs,  // one plane of 2-bit pixels, each pair of bits widened to a nibble of a 4-bit record
    colour, // 8-bit red, green and blue planes (and alpha, dropped) of a 24-bit record
};

line_kind kind_of(const pcx_header &h)
{
    if (h.bits == 8)
        return h.planes == 1 ? line_kind::bytes : line_kind::colour;
    if (h.bits == 1 && h.planes > 1)
        return line_kind::planes;
    return h.bits == 2 ? line_kind::pairs : line_kind::bytes;
}

// Depth of the record: 1, 8 and 24 bits as the file has them, 4 bits for up to 16 colours.
int record_bits(const pcx_header &h)
{
    switch (kind_of(h)) {
    case line_kind::colour: return 24;
    case line_kind::bytes: return h.bits;
    default: return 4;
    }
}

// The run-length decoder: one pending run across the whole image, so a run may go on into
// the next plane line or row.
struct pcx_reader {
    byte_input *input;
    bool encoded;
    pcx::pending_run rest;
};

// Starts the next run: a code byte c of 0xC0 or more gives c - 0xC0 copies (one when that is
// 0) of the byte after it; any other byte is one copy of itself. After the end of the input
// every byte is 0. For the codes that are not whole among the bytes at hand.
void refill(pcx_reader &d)
{
    uint8_t c = readbyte(*d.input);
    if (c >= 0xC0) {
        d.rest.value = readbyte(*d.input);
        d.rest.count = pcx::copies_of(c);
    } else {
        d.rest.value = c;
        d.rest.count = 1;
    }
}

// True once every further byte is 0: the input has ended and no run is pending. The rows
// after that are left as the zero-filled block has them.
bool drained(const pcx_reader &d)
{
    return d.rest.count == 0 && input_ended(*d.input);
}

// The next `line` bytes of plane lines into `out`, which has pcx::line_slack bytes after them.
// The codes at hand go through the run decoder; a code cut by the end of the bytes at hand
// comes through the input's refill.
void decode_lines(pcx_reader &d, uint8_t *out, uint32_t line)
{
    if (!d.encoded) {
        uint32_t got = input_read(*d.input, out, line);
        std::memset(out + got, 0, line - got);
        return;
    }
    uint32_t k = 0;
    while (k < line) {
        if (d.rest.count > 0) {
            uint32_t n = d.rest.count < line - k ? d.rest.count : line - k;
            std::memset(out + k, d.rest.value, n);
            d.rest.count -= n;
            k += n;
            continue;
        }
        const input_bytes at_hand = input_at_hand(*d.input);
        const pcx::expanded e = pcx::expand_runs(at_hand.data, at_hand.size, out + k, line - k, d.rest);
        input_take(*d.input, e.used);
        k += uint32_t(e.made);
        if (k == line)
            break;
        // Once the input has ended the rest of the line is 0: no step per byte for a line the
        // header declares 65535 bytes long.
        if (drained(d)) {
            std::memset(out + k, 0, line - k);
            return;
        }
        if (d.rest.count == 0)
            refill(d);
    }
}

// How the plane bytes of a file row land in a record row.
struct line_layout {
    line_kind kind;
    int planes;
    uint32_t line;     // bytes per plane line in the file
    uint32_t data;     // bytes of a plane line that hold pixels; the rest is padding
    uint8_t last_mask; // the pixels inside the width of a line's last data byte (1- and 2-bit pixels)
};

// One record row from the file row's plane lines, decoded into `lines` (plane p at p * line,
// pcx::line_slack bytes after the last). The bits past the width in the last pixel byte of a
// 1-, 2- or 4-bit line are the record row's padding, and are 0 there whatever the file holds.
void decode_row(pcx_reader &d, const line_layout &l, uint8_t *lines, BYTE *row)
{
    // The plane lines lie one after the other as the codes give them: one run of the decoder.
    decode_lines(d, lines, l.line * uint32_t(l.planes));
    const uint32_t data = l.data;
    switch (l.kind) {
    case line_kind::bytes:
        std::memcpy(row, lines, data);
        row[data - 1] &= l.last_mask;
        break;
    case line_kind::colour:
        // Red, green and blue planes; an alpha plane after them is dropped.
        pcx::colour_row(lines, lines + l.line, lines + 2 * size_t(l.line), data, row);
        break;
    case line_kind::pairs:
        lines[data - 1] &= l.last_mask;
        for (uint32_t k = 0; k < data; ++k) {
            row[2 * size_t(k)] = pair_nibbles.byte[lines[k] >> 4];
            row[2 * size_t(k) + 1] = pair_nibbles.byte[lines[k] & 15];
        }
        break;
    case line_kind::planes:
        for (int p = 0; p < l.planes; ++p)
            lines[size_t(p) * l.line + data - 1] &= l.last_mask;
        pcx::nibble_row(lines, l.line, l.planes, data, row);
        break;
    }
}

// Colours of the record: at 4 bits the header's first 4, 8 or 16 (as many as the file's pixels
// can name); at 8 bits the table after the image data when its marker byte comes right there,
// else greys; the header's first two at 1 bit, or black and white when those two are the same.
void set_colours(dibst &dib, byte_input &input, const pcx_header &h, int bits)
{
    if (bits == 4) {
        int colours = 1 << (h.bits * h.planes);
        for (int i = 0; i < colours; ++i)
            dib_set_colour(dib, i, h.palette[3 * i], h.palette[3 * i + 1], h.palette[3 * i + 2]);
        dib_use_palette(dib, colours);
    } else if (bits == 8) {
        if (readbyte(input) == palette_marker) {
            for (int i = 0; i < 256; ++i) {
                uint8_t red = readbyte(input), green = readbyte(input), blue = readbyte(input);
                dib_set_colour(dib, i, red, green, blue);
            }
        } else {
            dib_set_default_colours(dib, 8);
        }
        dib_use_palette(dib, 256);
    } else if (bits == 1) {
        if (std::memcmp(h.palette, h.palette + 3, 3) == 0) {
            dib_set_default_colours(dib, 1);
        } else {
            for (int i = 0; i < 2; ++i)
                dib_set_colour(dib, i, h.palette[3 * i], h.palette[3 * i + 1], h.palette[3 * i + 2]);
        }
        dib_use_palette(dib, 2);
    }
}

// Whether the plane lines the header declares pass what the whole file can fill by more than
// the allowance. The densest coding is a run of 63 bytes in a code and a byte, so an encoded
// file gives at most 32 line bytes a byte, a plain one a byte a byte.
bool larger_than_the_file(byte_input &input, const pcx_header &h, const line_layout &l)
{
    const uint64_t lines = uint64_t(l.line) * uint64_t(l.planes) * uint64_t(h.height);
    return lines > input_size(input) * (h.encoded ? 32 : 1) + declared_size_allowance;
}

} // namespace

read_result pcx_decode(byte_input &input, HWND window)
{
    pcx_header h;
    refusal why = parse_header(input, h);
    if (why != refusal::none)
        return refused(why);

    line_layout l;
    l.kind = kind_of(h);
    int bits = record_bits(h);
    l.planes = h.planes;
    l.data = uint32_t((int64_t(h.width) * h.bits + 7) / 8);
    // Lines are an even number of bytes. Some programs store odd lengths (the bytes the pixels
    // need, unrounded): a stored length that holds the pixels is the file's truth.
    l.line = (l.data + 1) & ~1u;
    if (h.stored_line >= l.data)
        l.line = h.stored_line;
    // Pixels of the last data byte past the width are padding: cleared where they would
    // become pixels of a 4-bit record.
    int tail = int((int64_t(h.width) * h.bits) % 8);
    l.last_mask = uint8_t(h.bits < 8 && tail ? 0xFF << (8 - tail) : 0xFF);

    uint32_t image_bytes = 0;
    if (!dib_image_bytes(h.width, h.height, bits, &image_bytes) || larger_than_the_file(input, h, l))
        return refused(refusal::bad_size);
    // Every row the file reaches is written whole, so the block is taken unzeroed: each row's
    // padding, and the rows after the input has ended, are cleared below.
    dibst dib = dib_allocate(h.width, h.height, bits, nullptr, false);
    if (!dib.pixels)
        return refused(refusal::no_memory);
    // Writers of pictures without a resolution, this one among them, put the size there.
    if (h.x_dpi != h.width || h.y_dpi != h.height)
        dib_set_resolution(dib, ppm_from_dpi(h.x_dpi), ppm_from_dpi(h.y_dpi));

    // The plane lines of one file row, with room for the decoder's wide stores after them.
    global_block lines(size_t(l.line) * l.planes + pcx::line_slack);
    if (!lines.ok()) {
        deldib(dib);
        return refused(refusal::no_memory);
    }
    // The record bytes decode_row writes: for each data byte of a plane line one (bytes), two
    // (pairs), three (colour) or four (planes).
    const size_t per_byte = l.kind == line_kind::bytes    ? 1
                            : l.kind == line_kind::pairs  ? 2
                            : l.kind == line_kind::colour ? 3
                                                          : 4;
    const size_t row_bytes = size_t(l.data) * per_byte;
    pcx_reader d{&input, h.encoded, {}};
    for (int32_t r = 0; r < h.height; ++r) {
        send_row_progress(window, r, h.height);
        if (drained(d)) {
            // Every further byte is 0: so are the rows left, the first ones of the block.
            std::memset(dib.pixels, 0, size_t(h.height - r) * size_t(dib.stride));
            send_rows_skipped(window, r, h.height);
            break;
        }
        BYTE *row = dib.pixels + size_t(h.height - 1 - r) * size_t(dib.stride);
        decode_row(d, l, lines.data(), row);
        std::memset(row + row_bytes, 0, size_t(dib.stride) - row_bytes);
    }
    set_colours(dib, input, h, bits);
    return {dib, refusal::none};
}

dibst readpcx(const char *path, HWND window)
{
    return record_or_text(read_file(path, window, pcx_decode), pcx_texts);
}

} // namespace tessoran
