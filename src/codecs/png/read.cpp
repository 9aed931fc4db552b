// The PNG reader: libspng parses the chunks, checks the CRCs, inflates and unfilters the rows
// (in its raw format: samples packed as stored, 16-bit ones big-endian), and this file places
// each row in the record, narrowing, reordering and dropping alpha on the way.
//
// libspng reads through a stream callback over the byte input, so a file and a block of memory
// (tests, fuzzing) take the same path. Work stays in proportion to the file: the image must fit
// what its bytes can inflate to, libspng's chunk buffers (the inflated text and profile chunks
// among them) may take 64 times the file, and its row buffers must fit beside the pixel block
// in that budget, as for the JPEG reader.
#include <spng.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "codecs/png/png.h"
#include "image/checked.h"
#include "image/dib.h"
#include "image/pixels.h"
#include "image/resolution.h"
#include "io/bytes.h"
#include "io/progress.h"
#include "io/reader.h"
#include "io/texts.h"

namespace tessoran
{

namespace
{

// Working memory every file may take beside 64 times its bytes: libspng's context, its stream
// buffer and zlib's window.
constexpr uint64_t fixed_working_bytes = 256 * 1024;
// Deflate spells at most 1032 bytes a byte (a run of 258 in two bits), so no file inflates to
// more than this many times its size; rows needing more cannot all be in the file.
constexpr uint64_t deflate_ratio = 1032;
// Beside that, a small picture may always be declared (a file cut short opens with zero rows).
constexpr uint64_t small_image_bytes = 1024 * 1024;

struct spng_deleter {
    void operator()(spng_ctx *ctx) const { spng_ctx_free(ctx); }
};
using spng_owner = std::unique_ptr<spng_ctx, spng_deleter>;

// What libspng reads from: the byte input, and whether it ran out.
struct png_source {
    byte_input *input;
    bool ended;
};

int read_stream(spng_ctx *, void *user, void *to, size_t length)
{
    png_source &source = *static_cast<png_source *>(user);
    uint8_t *out = static_cast<uint8_t *>(to);
    while (length > 0) {
        uint32_t step = length > 0x40000000 ? 0x40000000 : uint32_t(length);
        uint32_t got = input_read(*source.input, out, step);
        if (got < step) {
            source.ended = true;
            return SPNG_IO_EOF;
        }
        out += got;
        length -= got;
    }
    return 0;
}

// How a file's rows become the record's.
enum class layout {
    packed,     // 1, 4 or 8-bit samples: the record's own bytes
    two_bits,   // 2-bit samples, one to a nibble
    grey16,     // 16-bit grey, narrowed
    grey_alpha, // grey and alpha of 8 or 16 bits: the grey narrowed
    rgb,        // RGB or RGBA of 8 or 16 bits: blue, green, red, narrowed
};

struct png_reader {
    spng_ctx *ctx;
    png_source source;
    spng_ihdr ihdr;
    uint64_t file_bytes;
    layout kind;
    int bits;            // the record's bits per pixel
    uint32_t bytes;      // bytes per sample: 1, or 2 for 16-bit files
    uint32_t channels;   // samples per pixel in the file
};

// Every refusal of the core names its reason (libspng's, or the reader's own for its limits),
// shown in brackets after the German sentence.
constexpr refusal_text png_rows[] = {{refusal::not_this_format, texts::bad_format_before, ")"},
                                     {refusal::truncated, texts::cannot_read_before, ")"},
                                     {refusal::bad_size, texts::no_memory_before, ")"},
                                     {refusal::no_memory, texts::no_memory_before, ")"},
                                     {refusal::unsupported, texts::png_damaged_before, ")"},
                                     {refusal::bad_header, texts::png_damaged_before, ")"},
                                     {refusal::bad_palette, texts::png_damaged_before, ")"},
                                     {refusal::bad_data, texts::png_damaged_before, ")"},
                                     {refusal::no_memory, texts::no_memory},
                                     {refusal::cannot_open, texts::cannot_open}};
constexpr reader_texts png_texts{texts::png_damaged, png_rows};

// The reader's own reasons.
constexpr char too_large[] = "image too large: pixel block of 2 GiB or more";
constexpr char larger_than_file[] = "image larger than its file can hold";
constexpr char too_much_memory[] = "image needs more decoder memory than its file justifies";

// The refusal for one of libspng's errors; `ended` says the input ran out first.
refusal refusal_for(int error, bool ended)
{
    if (ended)
        return refusal::truncated;
    switch (error) {
    case SPNG_ESIGNATURE:
        return refusal::not_this_format;
    case SPNG_IO_EOF:
    case SPNG_IO_ERROR:
    case SPNG_EIO:
    case SPNG_EOF:
        return refusal::truncated;
    case SPNG_EMEM:
        return refusal::no_memory;
    case SPNG_EWIDTH:
    case SPNG_EHEIGHT:
    case SPNG_EUSER_WIDTH:
    case SPNG_EUSER_HEIGHT:
    case SPNG_EOVERFLOW:
        return refusal::bad_size;
    case SPNG_EBIT_DEPTH:
    case SPNG_ECOLOR_TYPE:
    case SPNG_ECOMPRESSION_METHOD:
    case SPNG_EFILTER_METHOD:
    case SPNG_EINTERLACE_METHOD:
    case SPNG_EIHDR_SIZE:
    case SPNG_ENOIHDR:
        return refusal::bad_header;
    case SPNG_EDUP_PLTE:
    case SPNG_ENOPLTE:
    case SPNG_EPLTE_IDX:
        return refusal::bad_palette;
    default:
        return refusal::bad_data;
    }
}

read_result refused_by_libspng(png_reader &r, int error)
{
    return refused(refusal_for(error, r.source.ended), spng_strerror(r.source.ended ? SPNG_IO_EOF : error));
}

// The record's depth and how rows reach it.
void choose_layout(png_reader &r)
{
    const spng_ihdr &h = r.ihdr;
    r.bytes = h.bit_depth == 16 ? 2 : 1;
    switch (h.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
    case SPNG_COLOR_TYPE_INDEXED:
        r.channels = 1;
        r.kind = h.bit_depth == 2 ? layout::two_bits : h.bit_depth == 16 ? layout::grey16 : layout::packed;
        r.bits = h.bit_depth == 2 ? 4 : h.bit_depth == 16 ? 8 : h.bit_depth;
        break;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
        r.channels = 2;
        r.kind = layout::grey_alpha;
        r.bits = 8;
        break;
    default:
        r.channels = h.color_type == SPNG_COLOR_TYPE_TRUECOLOR ? 3 : 4;
        r.kind = layout::rgb;
        r.bits = 24;
        break;
    }
}

// Bytes of one filtered row of `width` pixels (with its filter byte).
uint64_t filtered_row_bytes(const png_reader &r, uint64_t width)
{
    return width == 0 ? 0 : 1 + (width * r.channels * r.ihdr.bit_depth + 7) / 8;
}

// Bytes the inflated image data takes: every row of every pass with its filter byte.
uint64_t inflated_bytes(const png_reader &r)
{
    uint64_t w = r.ihdr.width, h = r.ihdr.height;
    if (r.ihdr.interlace_method != SPNG_INTERLACE_ADAM7)
        return h * filtered_row_bytes(r, w);
    // Adam7 passes: column start and step, row start and step.
    static constexpr uint32_t pass[7][4] = {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4},
                                            {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}};
    uint64_t total = 0;
    for (const auto &p : pass) {
        uint64_t pw = w > p[0] ? (w - p[0] + p[1] - 1) / p[1] : 0;
        uint64_t ph = h > p[2] ? (h - p[2] + p[3] - 1) / p[3] : 0;
        total += ph * filtered_row_bytes(r, pw);
    }
    return total;
}

// 16-bit sample at p (big-endian) narrowed to 8 bits with rounding.
inline uint8_t narrow(const uint8_t *p)
{
    return narrow16(load_be16(p));
}

// The 8-bit value of sample `i` of a row of 8- or 16-bit samples.
inline uint8_t sample8(const uint8_t *row, size_t i, uint32_t bytes)
{
    return bytes == 1 ? row[i] : narrow(row + 2 * i);
}

// Places `count` pixels of a file row (libspng's raw format) in the record row `to`, pixel k at
// column x0 + k * dx: dx 1 for a whole row, the pass's step for an Adam7 pass. The record rows
// start zeroed, so packed samples are or-ed into place.
void place_row(const png_reader &r, const uint8_t *from, uint32_t count, BYTE *to, uint32_t x0, uint32_t dx)
{
    const uint32_t depth = r.ihdr.bit_depth;
    switch (r.kind) {
    case layout::packed:
        if (dx == 1 && x0 == 0) {
            std::memcpy(to, from, (size_t(count) * depth + 7) / 8);
        } else {
            const uint32_t per_byte = 8 / depth, mask = (1u << depth) - 1;
            for (uint32_t k = 0; k < count; ++k) {
                uint32_t sample = from[k / per_byte] >> (8 - depth - depth * (k % per_byte)) & mask;
                size_t x = x0 + size_t(k) * dx;
                to[x / per_byte] |= BYTE(sample << (8 - depth - depth * (x % per_byte)));
            }
        }
        break;
    case layout::two_bits:
        for (uint32_t k = 0; k < count; ++k) {
            uint32_t sample = from[k / 4] >> (6 - 2 * (k % 4)) & 3;
            size_t x = x0 + size_t(k) * dx;
            to[x / 2] |= BYTE(x % 2 ? sample : sample << 4);
        }
        break;
    case layout::grey16:
        for (uint32_t k = 0; k < count; ++k)
            to[x0 + size_t(k) * dx] = narrow(from + 2 * size_t(k));
        break;
    case layout::grey_alpha:
        for (uint32_t k = 0; k < count; ++k)
            to[x0 + size_t(k) * dx] = sample8(from, 2 * size_t(k), r.bytes);
        break;
    case layout::rgb: {
        const size_t step = r.channels;
        if (r.bytes == 1 && dx == 1 && step == 3) {
            swap_red_blue(from, to + 3 * size_t(x0), count);
        } else if (r.bytes == 1 && dx == 1) {
            BYTE *out = to + 3 * size_t(x0);
            for (uint32_t k = 0; k < count; ++k, from += step, out += 3) {
                out[0] = from[2];
                out[1] = from[1];
                out[2] = from[0];
            }
        } else {
            for (uint32_t k = 0; k < count; ++k) {
                BYTE *out = to + 3 * (x0 + size_t(k) * dx);
                size_t i = k * step;
                out[0] = sample8(from, i + 2, r.bytes);
                out[1] = sample8(from, i + 1, r.bytes);
                out[2] = sample8(from, i, r.bytes);
            }
        }
        break;
    }
    }
}

// The record's colours: the file's palette (entries past it black), or the grey ramp.
void set_colours(png_reader &r, dibst &dib)
{
    int entries = 1 << r.bits;
    if (r.ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
        spng_plte plte;
        if (spng_get_plte(r.ctx, &plte) == 0)
            for (uint32_t i = 0; i < plte.n_entries && i < uint32_t(entries); ++i)
                dib_set_colour(dib, int(i), plte.entries[i].red, plte.entries[i].green, plte.entries[i].blue);
    } else {
        int levels = r.ihdr.bit_depth >= 8 ? 256 : 1 << r.ihdr.bit_depth;
        for (int i = 0; i < levels; ++i) {
            BYTE grey = BYTE(i * 255 / (levels - 1));
            dib_set_colour(dib, i, grey, grey, grey);
        }
    }
    dib_use_palette(dib, entries);
}

// The checks between the header and the first allocation for the image: null, or the reason.
const char *check_size(png_reader &r, uint32_t &image_bytes)
{
    if (r.ihdr.width > INT32_MAX || r.ihdr.height > INT32_MAX ||
        !dib_image_bytes(int(r.ihdr.width), int(r.ihdr.height), r.bits, &image_bytes))
        return too_large;
    if (inflated_bytes(r) > deflate_ratio * r.file_bytes + small_image_bytes)
        return larger_than_file;
    // libspng keeps two scanlines and a row of the widest pass, the reader one row more.
    uint64_t working = 4 * filtered_row_bytes(r, r.ihdr.width);
    if (working > 64 * r.file_bytes + fixed_working_bytes + image_bytes)
        return too_much_memory;
    return nullptr;
}

// Rows of every pass, for the progress messages.
uint32_t scanline_count(const png_reader &r)
{
    if (r.ihdr.interlace_method != SPNG_INTERLACE_ADAM7)
        return r.ihdr.height;
    static constexpr uint32_t rows[7][2] = {{0, 8}, {0, 8}, {4, 8}, {0, 4}, {2, 4}, {0, 2}, {1, 2}};
    static constexpr uint32_t columns[7] = {0, 4, 0, 2, 0, 1, 0};
    uint64_t total = 0;
    for (int p = 0; p < 7; ++p)
        if (r.ihdr.width > columns[p] && r.ihdr.height > rows[p][0])
            total += (uint64_t(r.ihdr.height) - rows[p][0] + rows[p][1] - 1) / rows[p][1];
    return uint32_t(total);
}

} // namespace

read_result png_decode(byte_input &input, HWND window)
{
    png_reader r{};
    r.source = {&input, false};
    uint64_t size = input_size(input), at = input_offset(input);
    r.file_bytes = size > at ? size - at : 0;
    // The chunks' CRCs cover every byte of the image data, so the deflate stream's own Adler-32
    // over the inflated bytes adds nothing but a pass over them.
    spng_owner owner(spng_ctx_new(SPNG_CTX_IGNORE_ADLER32));
    r.ctx = owner.get();
    if (!r.ctx)
        return refused(refusal::no_memory, spng_strerror(SPNG_EMEM));

    // Chunks (and what their compressed text and profiles inflate to) may take what the file's
    // bytes justify; the image no more rows or columns than its bytes can inflate to.
    uint64_t chunk_budget = 64 * r.file_bytes + fixed_working_bytes;
    size_t chunk_limit = chunk_budget > SIZE_MAX ? SIZE_MAX : size_t(chunk_budget);
    uint64_t most = deflate_ratio * r.file_bytes + small_image_bytes;
    uint32_t max_rows = most > INT32_MAX ? INT32_MAX : uint32_t(most);
    uint32_t max_columns = most > INT32_MAX / 8 ? INT32_MAX : uint32_t(8 * most);
    spng_set_chunk_limits(r.ctx, chunk_limit, chunk_limit);
    spng_set_image_limits(r.ctx, max_columns, max_rows);
    // A bad CRC refuses a critical chunk; an ancillary one is dropped.
    spng_set_crc_action(r.ctx, SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
    spng_set_png_stream(r.ctx, read_stream, &r.source);

    int error = spng_get_ihdr(r.ctx, &r.ihdr);
    if (error)
        return refused_by_libspng(r, error);
    choose_layout(r);
    uint32_t image_bytes = 0;
    if (const char *reason = check_size(r, image_bytes))
        return refused(refusal::bad_size, reason);

    // The chunks up to the first IDAT, then the rows one by one.
    error = spng_decode_image(r.ctx, nullptr, 0, SPNG_FMT_RAW, SPNG_DECODE_PROGRESSIVE);
    if (error)
        return refused_by_libspng(r, error);
    size_t row_bytes = 0;
    if (spng_decoded_image_size(r.ctx, SPNG_FMT_RAW, &row_bytes) != 0)
        return refused(refusal::bad_size, spng_strerror(SPNG_EOVERFLOW));
    row_bytes /= r.ihdr.height;
    std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[row_bytes]);
    dibst dib = dib_allocate(int(r.ihdr.width), int(r.ihdr.height), r.bits, nullptr);
    if (!row || !dib.pixels) {
        deldib(dib);
        return refused(refusal::no_memory, spng_strerror(SPNG_EMEM));
    }
    set_colours(r, dib);
    // pHYs comes before the image data; in pixels per metre it is the record's resolution, without
    // a unit only the pixels' aspect.
    spng_phys phys;
    if (spng_get_phys(r.ctx, &phys) == 0 && phys.unit_specifier == 1)
        dib_set_resolution(dib, int32_t(std::min<uint32_t>(phys.ppu_x, INT32_MAX)),
                           int32_t(std::min<uint32_t>(phys.ppu_y, INT32_MAX)));

    static constexpr uint32_t pass_column[7][2] = {{0, 8}, {4, 8}, {0, 4}, {2, 4}, {0, 2}, {1, 2}, {0, 1}};
    const bool interlaced = r.ihdr.interlace_method == SPNG_INTERLACE_ADAM7;
    const uint32_t height = r.ihdr.height, width = r.ihdr.width, scanlines = scanline_count(r);
    // Whole rows of 1-, 4- or 8-bit samples are the record's bytes: libspng writes them into the
    // record's row. (8-bit RGB goes through the row buffer: the shared swap into the record is
    // faster than a swap in place.)
    const bool direct = !interlaced && r.kind == layout::packed;
    uint32_t done = 0;
    for (;;) {
        spng_row_info info;
        if (spng_get_row_info(r.ctx, &info) != 0)
            break;
        send_row_progress(window, int(done), int(scanlines));
        BYTE *to = dib.pixels + size_t(height - 1 - info.row_num) * size_t(dib.stride);
        error = spng_decode_scanline(r.ctx, direct ? to : row.get(), row_bytes);
        if (error && error != SPNG_EOI) {
            if (r.source.ended) {
                // Cut short: the rows that arrived, the rest zero.
                send_rows_skipped(window, int(done), int(scanlines));
                return {dib, refusal::none};
            }
            deldib(dib);
            return refused_by_libspng(r, error);
        }
        if (interlaced) {
            const uint32_t *c = pass_column[info.pass];
            place_row(r, row.get(), (width - c[0] + c[1] - 1) / c[1], to, c[0], c[1]);
        } else if (!direct) {
            place_row(r, row.get(), width, to, 0, 1);
        }
        ++done;
        if (error == SPNG_EOI)
            break;
    }
    // The chunks after the rows, up to IEND: the last image data chunk's CRC among them. A file
    // that ends after its rows is whole.
    error = spng_decode_chunks(r.ctx);
    if (error && !r.source.ended) {
        deldib(dib);
        return refused_by_libspng(r, error);
    }
    return {dib, refusal::none};
}

dibst readpng(const char *path, HWND window)
{
    return record_or_text(read_file(path, window, png_decode), png_texts);
}

} // namespace tessoran
