// The IFF reader: FORM files of type "ILBM" with 4 or 8 planes and of type "PBM ", plain or
// ByteRun1-compressed, with or without a mask plane.
//
//   0   "FORM", the form length (not used), "ILBM" or "PBM "
//   12  chunks until the BODY: BMHD (20 bytes: width, height, x, y, planes, masking,
//       compression, pad, transparent colour, x and y aspect, page width and height), CMAP
//       (red, green, blue per colour), anything else passed over
//   BODY, row by row from the top: for ILBM one plane row of W16 / 8 bytes for each plane,
//       for PBM W16 bytes; with masking 1 one more plane row (W16 / 8 or W16 bytes) that is
//       read and dropped. Nothing after the BODY is read.
//
// Sizes and lengths come from the file: a chunk that reaches past the end of the input ends
// the search for the BODY, and a BODY cut short reads as zero bytes.
#include <algorithm>
#include <cstring>

#include "codecs/iff/iff.h"
#include "codecs/iff/planes.h"
#include "image/block.h"
#include "image/checked.h"
#include "image/dib.h"
#include "io/bytes.h"
#include "io/progress.h"
#include "io/reader.h"
#include "io/texts.h"

namespace tessoran {

namespace {

enum class form_type { ilbm, pbm };

// The BMHD fields the reader uses. Until a BMHD comes the picture is 10 x 10 at 8 planes, but
// a BODY before any BMHD is refused.
struct picture_header {
    int width = 10;  // 0..65535
    int height = 10; // 0..65535
    int planes = 8;  // 4 or 8 once a BMHD was read
    bool masked = false;
    bool compressed = false;
    bool seen = false;
};

struct colour_map {
    uint8_t bytes[256 * 3] = {}; // red, green, blue
    int entries = 0;             // colours the file supplied, 0..256
};

// True when no byte is left to read.
bool input_done(byte_input &input)
{
    return input_at_hand(input).size == 0 && !input_refill(input);
}

// The BMHD's 20 bytes; what the input does not hold reads as 0.
refusal read_picture_header(byte_input &input, picture_header &h)
{
    uint8_t data[20] = {};
    input_read(input, data, sizeof data);
    if (data[8] != 4 && data[8] != 8)
        return refusal::unsupported;
    h.width = load_be16(data);
    h.height = load_be16(data + 2);
    h.planes = data[8];
    h.masked = data[9] == 1;
    h.compressed = data[10] != 0;
    h.seen = true;
    return refusal::none;
}

// One plane row of `count` bytes stored as they are; what the input lacks is 0.
void read_plain(byte_input &input, uint8_t *out, uint32_t count)
{
    uint32_t got = input_read(input, out, count);
    std::memset(out + got, 0, count - got);
}

// One plane row of `count` bytes in ByteRun1: a control byte n, then for n = 0..127 the next
// n + 1 bytes as they are, for n = -1..-127 one byte taken 1 - n times, for -128 nothing. The
// decoder starts afresh at every plane row; a run that reaches past the row's end is cut there
// (the bytes of a literal run beyond it are read and dropped), so nothing lands outside the
// row. After the end of the input every byte is 0.
void read_byterun1(byte_input &input, uint8_t *out, uint32_t count)
{
    uint32_t x = 0;
    // While a whole run of any kind (a control byte and up to 128 more) is at hand, the runs
    // are taken straight from the input's bytes.
    const input_bytes at_hand = input_at_hand(input);
    const uint8_t *next = at_hand.data, *const limit = at_hand.data + at_hand.size;
    while (x < count && limit - next >= 129) {
        uint32_t control = *next++;
        if (control < 128) {
            uint32_t run = control + 1, kept = std::min(run, count - x);
            std::memcpy(out + x, next, kept);
            next += run;
            x += kept;
        } else if (control > 128) {
            uint32_t run = 257 - control, kept = std::min(run, count - x);
            std::memset(out + x, *next++, kept);
            x += kept;
        }
    }
    input_take(input, size_t(next - at_hand.data));
    while (x < count) {
        int control = input_byte(input);
        if (control < 0)
            break;
        if (control < 128) {
            uint32_t run = uint32_t(control) + 1, kept = std::min(run, count - x);
            uint32_t got = input_read(input, out + x, kept);
            std::memset(out + x + got, 0, kept - got);
            input_skip(input, run - kept);
            x += kept;
        } else if (control > 128) {
            uint32_t run = 257 - uint32_t(control), kept = std::min(run, count - x);
            std::memset(out + x, readbyte(input), kept);
            x += kept;
        }
    }
    std::memset(out + x, 0, count - x);
}

// Bit p of the eight pixels of byte column `column`: plane p's byte there, in byte p.
template <int depth> uint64_t plane_column(const uint8_t *planes, uint32_t plane_bytes, uint32_t column)
{
    uint64_t word = 0;
    for (int p = 0; p < depth; ++p)
        word |= uint64_t(planes[size_t(p) * plane_bytes + column]) << (8 * p);
    return word;
}

// Eight pixels of a 4- or 8-bit record row from their column word (bit p of each in byte p).
template <int depth> void store_eight(uint64_t column, BYTE *row, int x)
{
    uint64_t pixels = transpose_bits(column);
    if (depth == 8) {
        store_be64(row + x, pixels);
    } else {
        uint32_t packed = pack_nibbles(pixels);
        for (int i = 0; i < 4; ++i)
            row[x / 2 + i] = uint8_t(packed >> (8 * (3 - i)));
    }
}

// The image planes of one ILBM row as pixels of a 4- or 8-bit record row. Plane p supplies bit
// p of each pixel; the pixels at x >= width are row padding and are not stored. Blocks of 64
// pixels take one word from each plane and turn them into eight column words at once.
template <int depth> void store_planar_row(const uint8_t *planes, uint32_t plane_bytes, int width, BYTE *row)
{
    int x = 0;
    for (; x + 64 <= width; x += 64) {
        uint64_t words[8] = {};
        for (int p = 0; p < depth; ++p)
            words[p] = load_le64(planes + size_t(p) * plane_bytes + x / 8);
        transpose_bytes(words);
        for (int c = 0; c < 8; ++c)
            store_eight<depth>(words[c], row, x + 8 * c);
    }
    for (; x + 8 <= width; x += 8)
        store_eight<depth>(plane_column<depth>(planes, plane_bytes, uint32_t(x / 8)), row, x);
    const int n = width - x;
    if (n == 0)
        return;
    uint64_t pixels = transpose_bits(plane_column<depth>(planes, plane_bytes, uint32_t(x / 8)));
    for (int k = 0; k < n; ++k) {
        if (depth == 8)
            row[x + k] = lane_of(pixels, k);
        else if (k % 2 == 0)
            row[(x + k) / 2] = uint8_t(lane_of(pixels, k) << 4);
        else
            row[(x + k) / 2] |= lane_of(pixels, k);
    }
}

// The colours of the CMAP replace the first entries of the depth's default colours (16 or 256
// greys).
void set_palette(dibst &dib, const colour_map &map, int bits)
{
    int entries = dib_set_default_colours(dib, bits);
    for (int j = 0; j < std::min(map.entries, entries); ++j)
        dib_set_colour(dib, j, map.bytes[3 * j], map.bytes[3 * j + 1], map.bytes[3 * j + 2]);
    dib_use_palette(dib, entries);
}

read_result read_body(byte_input &input, form_type type, const picture_header &h, const colour_map &map,
                      HWND window)
{
    if (!h.seen)
        return refused(refusal::bad_header);
    // Byte-per-pixel rows do not fit a 4-bit record.
    if (type == form_type::pbm && h.planes != 8)
        return refused(refusal::unsupported);
    if (h.width == 0 || h.height == 0)
        return refused(refusal::bad_size);
    int32_t stride = stride_for(h.width, h.planes);
    uint32_t image_bytes = 0;
    if (!checked_size(stride, h.height, &image_bytes))
        return refused(refusal::bad_size);

    const uint32_t w16 = (uint32_t(h.width) + 15) & ~15u;
    const uint32_t plane_bytes = type == form_type::ilbm ? w16 / 8 : w16;
    const int image_planes = type == form_type::ilbm ? h.planes : 1;
    const int row_planes = image_planes + (h.masked ? 1 : 0);
    // One file row: the image planes, then the mask plane row, which is dropped.
    global_block row(SIZE_T(row_planes) * plane_bytes);
    if (!row.ok())
        return refused(refusal::no_memory);
    dibst dib = dib_allocate(h.width, h.height, h.planes, nullptr);
    if (!dib.pixels)
        return refused(refusal::no_memory);
    set_palette(dib, map, h.planes);

    for (int i = 0; i < h.height; ++i) {
        send_row_progress(window, i, h.height);
        // The block starts zero-filled: once the input is used up the remaining rows are 0, and
        // the host hears the last row's percentage at once.
        if (input_done(input)) {
            send_rows_skipped(window, i, h.height);
            break;
        }
        for (int p = 0; p < row_planes; ++p) {
            uint8_t *plane = row.data() + size_t(p) * plane_bytes;
            if (h.compressed)
                read_byterun1(input, plane, plane_bytes);
            else
                read_plain(input, plane, plane_bytes);
        }
        BYTE *target = dib.pixels + size_t(h.height - 1 - i) * size_t(stride);
        if (type == form_type::ilbm)
            (h.planes == 8 ? store_planar_row<8> : store_planar_row<4>)(row.data(), plane_bytes, h.width,
                                                                        target);
        else
            std::memcpy(target, row.data(), size_t(h.width));
    }
    return {dib, refusal::none};
}

} // namespace

read_result iff_decode(byte_input &input, HWND window)
{
    uint8_t header[12];
    if (input_read(input, header, sizeof header) < sizeof header)
        return refused(refusal::truncated);
    if (!sametag(header, "FORM"))
        return refused(refusal::not_this_format);
    form_type type;
    if (sametag(header + 8, "ILBM"))
        type = form_type::ilbm;
    else if (sametag(header + 8, "PBM "))
        type = form_type::pbm;
    else
        return refused(refusal::not_this_format);

    picture_header picture;
    colour_map map;
    for (;;) {
        uint8_t id[4];
        // No BODY before the end, or a nested FORM: there is no picture to read.
        if (input_read(input, id, 4) < 4 || sametag(id, "FORM"))
            return refused(refusal::bad_header);
        uint8_t length_bytes[4];
        uint64_t length = input_read(input, length_bytes, 4) == 4 ? load_be32(length_bytes) : 0;
        uint64_t padded = length + (length & 1); // 64 bits: 0xFFFFFFFF + 1 does not wrap to 0
        uint64_t used = 0;
        if (sametag(id, "BMHD")) {
            refusal why = read_picture_header(input, picture);
            if (why != refusal::none)
                return refused(why);
            used = 20;
        } else if (sametag(id, "CMAP")) {
            // At most 256 colours are kept; the rest of a longer chunk is passed over below.
            uint32_t kept = uint32_t(std::min<uint64_t>(padded, sizeof map.bytes));
            if (input_read(input, map.bytes, kept) < kept)
                return refused(refusal::bad_header);
            map.entries = std::max(map.entries, int(std::min<uint64_t>(length / 3, 256)));
            used = kept;
        } else if (sametag(id, "BODY")) {
            return read_body(input, type, picture, map, window);
        }
        // A chunk that reaches past the end of the input has no BODY after it.
        if (padded > used && input_skip(input, padded - used) < padded - used)
            return refused(refusal::bad_header);
    }
}

dibst readiff(const char *path, HWND window)
{
    return record_or_text(read_file(path, window, iff_decode), iff_texts);
}

} // namespace tessoran
