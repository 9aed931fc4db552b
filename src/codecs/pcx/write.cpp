// The PCX writer: version 5, run-length encoded. A 4-bit record becomes four 1-bit planes with
// the first 16 colours in the header, a 24-bit record three 8-bit planes (red, green, blue),
// any other depth one plane of that many bits, and an 8-bit record ends with the byte 12 and
// its 256 colours. Plane lines are an even number of bytes; a padding byte is 0.
#include <algorithm>
#include <cstring>

#include "codecs/pcx/pcx.h"
#include "image/block.h"
#include "image/dib.h"
#include "image/resolution.h"
#include "io/bytes.h"
#include "io/progress.h"
#include "io/texts.h"
#include "io/writer.h"
#include "platform/simd.h"

namespace tessoran
{

void pcx_start(pcx_writer &run, byte_output &output)
{
    run.output = &output;
    run.first = true;
    run.value = 0;
    run.count = 1;
}

// A count byte is 0xC0 + n. A byte of 0x80 or more is never written alone (so readers that
// take 0x80..0xBF as counts read it right too), and a run never crosses a plane line: an equal
// byte at index 0 closes the pending run as a counted one, however short.
void pcxrun(pcx_writer &run, uint8_t value, uint32_t index)
{
    byte_output &out = *run.output;
    if (run.first) {
        run.first = false;
        run.value = value;
        return;
    }
    if (value == run.value) {
        ++run.count;
        if (run.count == 64 || index == 0) {
            writebyte(out, uint8_t(0xC0 + run.count - 1));
            writebyte(out, run.value);
            run.count = 1;
        }
        return;
    }
    if (run.count == 1 && run.value < 0x80) {
        writebyte(out, run.value);
    } else {
        writebyte(out, uint8_t(0xC0 + run.count));
        writebyte(out, run.value);
    }
    run.value = value;
    run.count = 1;
}

// Bytes of a plane line encoded between two output calls; their codes fit twice as many.
constexpr uint32_t line_piece = 4096;

// Encodes bytes[0 .. count) of a line after its first byte, continuing the pending run (value,
// count), into `out`; the end of what was written. Each byte either joins the pending run (which
// at 64 sends its first 63 out) or sends it out and becomes the pending value: the pending run's
// code is stored for every byte, without a branch, and the output pointer moves on past it only
// where the run ends.
uint8_t *encode_piece(const uint8_t *bytes, uint32_t count, uint8_t &pending, int &pending_count, uint8_t *out)
{
    uint32_t v = pending, c = uint32_t(pending_count);
    for (uint32_t k = 0; k < count; ++k) {
        // Sixteen bytes that all go on the pending run are taken together.
        if ((k & 15) == 0 && count - k >= 16) {
            uint64_t first, second;
            std::memcpy(&first, bytes + k, 8);
            std::memcpy(&second, bytes + k + 8, 8);
            const uint64_t run = 0x0101010101010101u * v;
            if (first == run && second == run) {
                for (c += 16; c >= 64; c -= 63) {
                    out[0] = 0xFF;
                    out[1] = uint8_t(v);
                    out += 2;
                }
                k += 15;
                continue;
            }
        }
        const uint32_t b = bytes[k];
        const uint32_t same = b == v, literal = (c == 1) & (v < 0x80);
        const uint32_t alone = 0u - literal; // all ones where v would go out by itself
        out[0] = uint8_t((v & alone) | ((0xC0 + c) & ~alone));
        out[1] = uint8_t(v);
        out += (1 - same) * (2 - literal); // nothing while the run goes on
        c = 1 + (c & (0u - same));
        if (c == 64) [[unlikely]] {
            out[0] = 0xFF;
            out[1] = uint8_t(v);
            out += 2;
            c = 1;
        }
        v = b;
    }
    pending = uint8_t(v);
    pending_count = int(c);
    return out;
}

#if TESSORAN_X86
// The pending run (v, c) goes on by `more` bytes; each time it reaches 64 its first 63 go out.
inline uint8_t *extend_run(uint32_t v, uint32_t &c, uint32_t more, uint8_t *out)
{
    for (c += more; c >= 64; c -= 63) {
        out[0] = 0xFF;
        out[1] = uint8_t(v);
        out += 2;
    }
    return out;
}

// encode_piece sixteen bytes at a time: where each byte differs from the one before (bytes[-1] is
// the pending value) is found at once, and the code of every run that ends is written, the bytes
// between taken together. The rest goes through encode_piece.
TESSORAN_SSE2_FUNCTION uint8_t *encode_piece_by_16(const uint8_t *bytes, uint32_t count, uint8_t &pending,
                                                   int &pending_count, uint8_t *out)
{
    uint32_t v = pending, c = uint32_t(pending_count), k = 0;
    for (; count - k >= 16; k += 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + k));
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + k - 1));
        uint32_t starts = ~uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(here, before))) & 0xFFFF;
        uint32_t next = k; // the first byte not yet counted in the pending run
        while (starts) {
            const uint32_t i = k + uint32_t(__builtin_ctz(starts));
            starts &= starts - 1;
            out = extend_run(v, c, i - next, out);
            const uint32_t literal = (c == 1) & (v < 0x80), alone = 0u - literal;
            out[0] = uint8_t((v & alone) | ((0xC0 + c) & ~alone));
            out[1] = uint8_t(v);
            out += 2 - literal;
            v = bytes[i];
            c = 1;
            next = i + 1;
        }
        out = extend_run(v, c, k + 16 - next, out);
    }
    pending = uint8_t(v);
    pending_count = int(c);
    return encode_piece(bytes + k, count - k, pending, pending_count, out);
}
#endif

void pcxrun_line(pcx_writer &run, const uint8_t *bytes, uint32_t count)
{
    if (count == 0)
        return;
    pcxrun(run, bytes[0], 0);
    uint8_t codes[2 * line_piece];
    for (uint32_t k = 1; k < count;) {
        const uint32_t n = count - k < line_piece ? count - k : line_piece;
#if TESSORAN_X86
        uint8_t *end = encode_piece_by_16(bytes + k, n, run.value, run.count, codes);
#else
        uint8_t *end = encode_piece(bytes + k, n, run.value, run.count, codes);
#endif
        output_bytes(*run.output, codes, uint32_t(end - codes));
        k += n;
    }
}

namespace
{

struct plane_layout {
    int bits;       // of the record
    int planes;     // plane lines per row
    int plane_bits; // bits per pixel of a plane line
    int32_t width, height;
    uint32_t data; // bytes of a plane line that hold pixels
    uint32_t line; // data rounded up to an even count
};

plane_layout layout_of(const BITMAPINFOHEADER &h)
{
    plane_layout l;
    l.bits = h.biBitCount;
    l.planes = l.bits == 4 ? 4 : l.bits == 24 ? 3 : 1;
    l.plane_bits = l.bits == 4 ? 1 : l.bits == 24 ? 8 : l.bits;
    l.width = h.biWidth;
    l.height = h.biHeight;
    l.data = uint32_t((int64_t(l.width) * l.plane_bits + 7) / 8);
    l.line = (l.data + 1) & ~1u;
    return l;
}

void build_header(const dibst &dib, const plane_layout &l, uint8_t (&b)[128])
{
    for (uint8_t &x : b)
        x = 0;
    b[0] = 10;
    b[1] = 5;
    b[2] = 1;
    b[3] = uint8_t(l.plane_bits);
    store_le16(b + 8, uint32_t(l.width - 1));
    store_le16(b + 10, uint32_t(l.height - 1));
    // The resolution in dots per inch; a record without one gets its size, as always.
    const BITMAPINFOHEADER &h = dib_header(dib);
    uint32_t x_dpi = dpi_from_ppm(h.biXPelsPerMeter), y_dpi = dpi_from_ppm(h.biYPelsPerMeter);
    bool resolution = x_dpi > 0 && y_dpi > 0;
    store_le16(b + 12, resolution ? std::min(x_dpi, 65535u) : uint32_t(l.width));
    store_le16(b + 14, resolution ? std::min(y_dpi, 65535u) : uint32_t(l.height));
    // Records above 8 bits have no colour table to take the 16 colours from.
    if (l.bits <= 8) {
        const RGBQUAD *colours = dib_colours(dib);
        for (int i = 0; i < 16; ++i) {
            b[16 + 3 * i] = colours[i].rgbRed;
            b[17 + 3 * i] = colours[i].rgbGreen;
            b[18 + 3 * i] = colours[i].rgbBlue;
        }
    }
    b[65] = uint8_t(l.planes);
    store_le16(b + 66, l.line);
    store_le16(b + 68, 1);
}

// For a record byte of two 4-bit pixels, bits 2p + 1 and 2p hold bit p of the first and the
// second pixel.
struct pair_table {
    uint8_t bits[256];
    constexpr pair_table() : bits()
    {
        for (int b = 0; b < 256; ++b)
            for (int p = 0; p < 4; ++p)
                bits[b] |= uint8_t((((b >> (4 + p)) & 1) << 1 | ((b >> p) & 1)) << (2 * p));
    }
};
constexpr pair_table pairs;

// The same bits for all four planes at once: byte p of quads.bits[b] holds the two bits of plane p.
struct quad_table {
    uint32_t bits[256];
    constexpr quad_table() : bits()
    {
        for (int b = 0; b < 256; ++b)
            for (int p = 0; p < 4; ++p)
                bits[b] |= uint32_t((pairs.bits[b] >> (2 * p)) & 3) << (8 * p);
    }
};
constexpr quad_table quads;

// The four plane lines of a 4-bit record row, lines[p] (l.line bytes each, the padding 0): bit
// 7 - n of byte k is bit p of pixel 8k + n, and pixels past the width count as 0. Four record
// bytes give a byte of each plane.
void build_lines_4(const plane_layout &l, const BYTE *row, uint8_t *const lines[4])
{
    for (uint32_t k = 0; k < l.data; ++k) {
        const BYTE *four = row + 4 * size_t(k); // pixels 8k..8k + 7, inside the stride
        const uint32_t b = quads.bits[four[0]] << 6 | quads.bits[four[1]] << 4 | quads.bits[four[2]] << 2 |
                           quads.bits[four[3]];
        for (int p = 0; p < 4; ++p)
            lines[p][k] = uint8_t(b >> (8 * p));
    }
    for (int p = 0; p < 4; ++p) {
        if (int tail = l.width % 8)
            lines[p][l.data - 1] &= uint8_t(0xFF << (8 - tail));
        std::memset(lines[p] + l.data, 0, l.line - l.data);
    }
}

// Plane line p of an 8- or 24-bit record row into `line` (l.line bytes, the padding 0).
void build_line(const plane_layout &l, const BYTE *row, int p, uint8_t *line)
{
    if (l.bits == 24) {
        const BYTE *from = row + 2 - p;
        for (uint32_t k = 0; k < l.data; ++k, from += 3)
            line[k] = *from;
    } else {
        std::memcpy(line, row, l.data);
    }
    std::memset(line + l.data, 0, l.line - l.data);
}

} // namespace

int writepcx(const dibst &dib, const char *path, HWND window)
{
    if (!start_writing(dib, window))
        return 0;
    const BITMAPINFOHEADER &info = dib_header(dib);
    if (info.biBitCount == 1)
        return refuse_depth(window, texts::pcx_no_1_bit);
    // The window holds sizes up to 65536 (xmax = 65535).
    if (too_large(dib, 65536))
        return refuse_size(window);
    plane_layout l = layout_of(info);
    // One plane line at a time goes to the encoder; the four of a 4-bit row are made together.
    global_block line(SIZE_T(l.bits == 4 ? 4 : 1) * l.line + 1);
    if (!line.ok())
        return give_up(window);
    HFILE file = create_file(path, window);
    if (file == HFILE_ERROR)
        return 0;
    uint8_t header[128];
    build_header(dib, l, header);
    if (!write_exact(file, header, sizeof header))
        return abandon_file(file, window);

    byte_output out;
    initwrite(out, file);
    pcx_writer run;
    pcx_start(run, out);
    for (int32_t r = 0; r < l.height; ++r) {
        send_row_progress(window, r, l.height);
        const BYTE *row = dib.pixels + size_t(l.height - 1 - r) * size_t(dib.stride);
        if (l.bits == 4) {
            uint8_t *const lines[4] = {line.data(), line.data() + l.line, line.data() + 2 * size_t(l.line),
                                       line.data() + 3 * size_t(l.line)};
            build_lines_4(l, row, lines);
            for (uint8_t *plane : lines)
                pcxrun_line(run, plane, l.line);
            continue;
        }
        for (int p = 0; p < l.planes; ++p) {
            build_line(l, row, p, line.data());
            pcxrun_line(run, line.data(), l.line);
        }
    }
    pcxrun(run, 0, 0);
    if (l.bits == 8) {
        writebyte(out, 12);
        const RGBQUAD *colours = dib_colours(dib);
        for (int i = 0; i < 256; ++i) {
            writebyte(out, colours[i].rgbRed);
            writebyte(out, colours[i].rgbGreen);
            writebyte(out, colours[i].rgbBlue);
        }
    }
    return finish_file(file, flushwrite(out) && !out.failed, window);
}

} // namespace tessoran
