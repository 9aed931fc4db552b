// The PCX writer: version 5, run-length encoded. A 4-bit record becomes four 1-bit planes with
// the first 16 colours in the header, a 24-bit record three 8-bit planes (red, green, blue),
// any other depth one plane of that many bits, and an 8-bit record ends with the byte 12 and
// its 256 colours. Plane lines are an even number of bytes; a padding byte is 0.
#include <cstring>

#include "codecs/pcx/pcx.h"
#include "image/block.h"
#include "image/dib.h"
#include "io/bytes.h"
#include "io/progress.h"
#include "io/texts.h"
#include "io/writer.h"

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

void pcxrun_line(pcx_writer &run, const uint8_t *bytes, uint32_t count)
{
    if (count == 0)
        return;
    pcxrun(run, bytes[0], 0);
    byte_output &out = *run.output;
    for (uint32_t k = 1; k < count;) {
        uint8_t b = bytes[k];
        if (b != run.value) {
            pcxrun(run, b, k);
            ++k;
            continue;
        }
        // Equal bytes join the pending run; each time it reaches 64 its first 63 go out.
        uint32_t j = k + 1;
        while (j < count && bytes[j] == b)
            ++j;
        uint32_t total = uint32_t(run.count) + (j - k);
        for (; total >= 64; total -= 63) {
            writebyte(out, 0xFF);
            writebyte(out, b);
        }
        run.count = int(total);
        k = j;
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
    store_le16(b + 12, uint32_t(l.width));
    store_le16(b + 14, uint32_t(l.height));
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

// Plane line p of a record row into `line` (l.line bytes, the padding 0). At 4 bits, bit 7 - n
// of byte k is bit p of pixel 8k + n, and pixels past the width count as 0.
void build_line(const plane_layout &l, const BYTE *row, int p, uint8_t *line)
{
    uint32_t k = 0;
    if (l.bits == 4) {
        for (; k < l.data; ++k) {
            const BYTE *four = row + 4 * size_t(k); // pixels 8k..8k + 7, inside the stride
            uint8_t b = 0;
            for (int j = 0; j < 4; ++j)
                b = uint8_t(b << 2 | ((pairs.bits[four[j]] >> (2 * p)) & 3));
            line[k] = b;
        }
        if (int tail = l.width % 8)
            line[l.data - 1] &= uint8_t(0xFF << (8 - tail));
    } else if (l.bits == 24) {
        for (const BYTE *from = row + 2 - p; k < l.data; ++k, from += 3)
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
    // One plane line at a time goes to the encoder.
    global_block line(l.line + 1);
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
