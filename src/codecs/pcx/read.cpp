// The PCX reader.
//
// Header fields read (offsets in bytes): 0 manufacturer (10), 2 encoding (0 plain, else
// run-length), 3 bits per pixel per plane, 4..11 the window xmin, ymin, xmax, ymax, 16 the
// 16-colour palette (red, green, blue), 65 planes, 66 bytes per plane line.
#include <cstring>

#include "codecs/pcx/pcx.h"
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

// The run-length decoder: one pending count and value across the whole image, so a run may
// go on into the next plane line or row.
struct pcx_reader {
    byte_input *input;
    bool encoded;
    uint8_t value;  // the byte of the current run
    uint32_t count; // copies of it still to deliver, 0..63
};

// Starts the next run when the current one is used up: a code byte c of 0xC0 or more gives
// c - 0xC0 copies (one when that is 0) of the byte after it; any other byte is one copy of
// itself. After the end of the input every byte is 0.
inline void refill(pcx_reader &d)
{
    if (d.count > 0)
        return;
    uint8_t c = readbyte(*d.input);
    if (d.encoded && c >= 0xC0) {
        d.value = readbyte(*d.input);
        d.count = c > 0xC0 ? c - 0xC0u : 1;
    } else {
        d.value = c;
        d.count = 1;
    }
}

// True once every further byte is 0: the input has ended and no run is pending. The rows
// after that are left as the zero-filled block has them.
bool drained(const pcx_reader &d)
{
    return d.count == 0 && input_ended(*d.input);
}

// The 1-bit planes of a 16-colour byte spread over four record bytes: bit 7 - n of the plane
// byte becomes bit 0 of the nibble of pixel n (the high nibble for even n). Shifted by the
// plane number, it is ORed into the record row.
struct spread_table {
    uint32_t nibbles[256]; // record bytes 0..3 in bits 0..7, 8..15, 16..23, 24..31
    constexpr spread_table() : nibbles()
    {
        for (int b = 0; b < 256; ++b) {
            uint32_t v = 0;
            for (int n = 0; n < 8; ++n)
                if (b & (0x80 >> n))
                    v |= uint32_t(n & 1 ? 0x01 : 0x10) << (8 * (n / 2));
            nibbles[b] = v;
        }
    }
};
constexpr spread_table spread;

// How each plane byte k of plane p lands in a record row.
struct line_layout {
    line_kind kind;
    int planes;
    uint32_t line;     // bytes per plane line in the file
    uint32_t data;     // bytes of a plane line that hold pixels; the rest is padding
    uint8_t last_mask; // the pixels inside the width of a line's last data byte (1- and 2-bit pixels)
};

// Stores `n` copies of plane byte `b` at indices k.. of plane line p.
void store_run(const line_layout &l, BYTE *row, int p, uint32_t k, uint32_t n, uint8_t b)
{
    switch (l.kind) {
    case line_kind::bytes:
        std::memset(row + k, b, n);
        break;
    case line_kind::colour:
        if (p > 2)
            break; // the alpha plane
        for (BYTE *to = row + 3 * size_t(k) + 2 - p; n > 0; --n, to += 3)
            *to = b;
        break;
    case line_kind::pairs:
        for (; n > 0; --n, ++k) {
            uint8_t v = k + 1 == l.data ? b & l.last_mask : b;
            row[2 * size_t(k)] = pair_nibbles.byte[v >> 4];
            row[2 * size_t(k) + 1] = pair_nibbles.byte[v & 15];
        }
        break;
    case line_kind::planes:
        for (; n > 0; --n, ++k) {
            uint32_t v = spread.nibbles[k + 1 == l.data ? b & l.last_mask : b] << p;
            BYTE *to = row + 4 * size_t(k);
            to[0] |= BYTE(v);
            to[1] |= BYTE(v >> 8);
            to[2] |= BYTE(v >> 16);
            to[3] |= BYTE(v >> 24);
        }
        break;
    }
}

// Between runs, the codes already at hand go straight to their pixels up to the end of the
// line's pixel bytes: literal bytes (every byte of an unencoded file, those below 0xC0 of an
// encoded one) and runs that end inside those bytes, as refill and store_run would place them
// without their steps per byte. A run that reaches the padding or a code whose byte is not yet
// at hand is left to them. For the depths whose plane bytes are record bytes (1 and 8 bits,
// step 1) or every third record byte (24 bits, step 3).
template <int step> uint32_t take_codes(pcx_reader &d, const line_layout &l, BYTE *to, uint32_t k)
{
    const input_bytes at_hand = input_at_hand(*d.input);
    const uint8_t *next = at_hand.data, *const limit = at_hand.data + at_hand.size;
    const uint32_t data = l.data;
    const bool encoded = d.encoded;
    while (k < data && next < limit) {
        uint8_t c = *next;
        if (!encoded || c < 0xC0) {
            *to = c;
            to += step;
            ++next;
            ++k;
            continue;
        }
        uint32_t n = c > 0xC0 ? c - 0xC0u : 1;
        if (limit - next < 2 || n > data - k)
            break;
        uint8_t value = next[1];
        next += 2;
        if (step == 1)
            std::memset(to, value, n);
        else
            for (uint32_t i = 0; i < n; ++i)
                to[step * i] = value;
        to += step * n;
        k += n;
    }
    input_take(*d.input, size_t(next - at_hand.data));
    return k;
}

uint32_t take_literals(pcx_reader &d, const line_layout &l, BYTE *row, int p, uint32_t k)
{
    if (l.kind == line_kind::colour)
        return take_codes<3>(d, l, row + 3 * size_t(k) + 2 - p, k);
    return take_codes<1>(d, l, row + k, k);
}

void decode_planes(pcx_reader &d, const line_layout &l, BYTE *row)
{
    for (int p = 0; p < l.planes; ++p) {
        // The plane bytes of these lines are record bytes, or every third one.
        const bool literals = l.kind == line_kind::bytes || (l.kind == line_kind::colour && p < 3);
        for (uint32_t k = 0; k < l.line;) {
            if (literals && d.count == 0 && k < l.data) {
                k = take_literals(d, l, row, p, k);
                if (k >= l.line)
                    break;
            }
            // Once the input has ended the rest of the line is 0, as the zeroed block has it:
            // no step per byte for a line the header declares 65535 bytes long.
            if (drained(d))
                return;
            refill(d);
            uint32_t n = d.count < l.line - k ? d.count : l.line - k;
            d.count -= n;
            // Bytes past the pixels are the line's padding.
            if (k < l.data)
                store_run(l, row, p, k, (k + n < l.data ? k + n : l.data) - k, d.value);
            k += n;
        }
    }
}

// One record row from the plane lines. The bits past the width in the last pixel byte of a 1- or
// 4-bit line are the record row's padding, and are 0 there whatever the file holds.
void decode_row(pcx_reader &d, const line_layout &l, BYTE *row)
{
    decode_planes(d, l, row);
    if (l.kind == line_kind::bytes)
        row[l.data - 1] &= l.last_mask;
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
    dibst dib = dib_allocate(h.width, h.height, bits, nullptr);
    if (!dib.pixels)
        return refused(refusal::no_memory);
    // Writers of pictures without a resolution, this one among them, put the size there.
    if (h.x_dpi != h.width || h.y_dpi != h.height)
        dib_set_resolution(dib, ppm_from_dpi(h.x_dpi), ppm_from_dpi(h.y_dpi));

    pcx_reader d{&input, h.encoded, 0, 0};
    for (int32_t r = 0; r < h.height; ++r) {
        send_row_progress(window, r, h.height);
        if (drained(d)) {
            // Every further byte is 0: the rows stay as the zeroed block has them.
            send_rows_skipped(window, r, h.height);
            break;
        }
        decode_row(d, l, dib.pixels + size_t(h.height - 1 - r) * size_t(dib.stride));
    }
    set_colours(dib, input, h, bits);
    return {dib, refusal::none};
}

dibst readpcx(const char *path, HWND window)
{
    return record_or_text(read_file(path, window, pcx_decode), pcx_texts);
}

} // namespace tessoran
