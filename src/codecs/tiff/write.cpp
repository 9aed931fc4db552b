// The TIFF writer: one little-endian directory, an optional colour map and one uncompressed
// strip of the rows, top row first.
//
//   0   "II", 42, 8 (the directory's position)
//   8   n entries (11 with a colour map, 10 without), each tag, type, count, value; then 0
//   146 / 134   the colour map (4 and 8 bits): 2^d reds, greens, blues, each component * 256
//   242 / 1682 / 134   the pixels (4 / 8 / 24 bits)
#include <cstring>
#include <memory>
#include <new>

#include "codecs/tiff/tiff.h"
#include "image/dib.h"
#include "image/pixels.h"
#include "io/bytes.h"
#include "io/progress.h"
#include "io/texts.h"
#include "io/writer.h"

namespace tessoran {

namespace {

struct tiff_writer {
    byte_output &out;
    void number16(uint32_t v)
    {
        uint8_t b[2];
        store_le16(b, v);
        output_bytes(out, b, 2);
    }
    void number32(uint32_t v)
    {
        uint8_t b[4];
        store_le32(b, v);
        output_bytes(out, b, 4);
    }
    // A SHORT entry (value then two zero bytes), or a LONG one when `value` needs 32 bits.
    void entry(uint16_t tag, uint32_t count, uint32_t value, bool as_long = false)
    {
        number16(tag);
        number16(as_long || value > 0xFFFF ? 4 : 3);
        number32(count);
        number32(value);
    }
};

} // namespace

int writetiff(const dibst &dib, const char *path, HWND window)
{
    if (!start_writing(dib, window))
        return 0;
    const BITMAPINFOHEADER &header = dib_header(dib);
    const int bits = header.biBitCount;
    if (bits != 4 && bits != 8 && bits != 24)
        return refuse_depth(window, texts::tiff_no_1_bit);
    HFILE file = create_file(path, window);
    if (file == HFILE_ERROR)
        return 0;
    std::unique_ptr<byte_output> output(new (std::nothrow) byte_output);
    if (!output)
        return abandon_file(file, window);
    output_to_file(*output, file);

    const uint32_t width = uint32_t(header.biWidth > 0 ? header.biWidth : 0);
    const int32_t height = header.biHeight > 0 ? header.biHeight : 0;
    const uint32_t colours = bits == 24 ? 0 : 1u << bits;
    const uint32_t entries = colours ? 11 : 10;
    const uint32_t map_at = 14 + 12 * entries;
    const uint32_t pixels_at = map_at + 6 * colours;

    tiff_writer w{*output};
    const uint8_t mark[2] = {'I', 'I'};
    output_bytes(*output, mark, 2);
    w.number16(42);
    w.number32(8);
    w.number16(entries);
    w.entry(256, 1, width);
    w.entry(257, 1, uint32_t(height));
    w.entry(258, 1, bits == 24 ? 8 : uint32_t(bits));
    w.entry(259, 1, 1);
    w.entry(262, 1, colours ? 3 : 2);
    w.entry(266, 1, 1);
    w.entry(273, 1, pixels_at, true);
    w.entry(274, 1, 1);
    w.entry(277, 1, colours ? 1 : 3);
    w.entry(284, 1, 1);
    // The colour map: a list of SHORT values, so the entry holds the list's position.
    if (colours)
        w.entry(320, 3 * colours, map_at);
    w.number32(0);
    const RGBQUAD *table = dib_colours(dib);
    for (int component = 0; component < 3 && colours; ++component)
        for (uint32_t i = 0; i < colours; ++i) {
            const RGBQUAD &c = table[i];
            w.number16(uint32_t(component == 0 ? c.rgbRed : component == 1 ? c.rgbGreen : c.rgbBlue) << 8);
        }

    const uint32_t row_bytes = uint32_t((uint64_t(width) * bits + 7) / 8);
    // 24-bit rows are turned into red, green, blue in a buffer of a row first.
    std::unique_ptr<uint8_t[]> turned(bits == 24 ? new (std::nothrow) uint8_t[row_bytes + 4] : nullptr);
    if (bits == 24 && !turned)
        output->failed = true;
    for (int32_t y = 0; y < height && !output->failed; ++y) {
        send_row_progress(window, y, height);
        const uint8_t *row = dib.pixels + size_t(height - 1 - y) * size_t(dib.stride);
        if (bits == 24) {
            swap_red_blue(row, turned.get(), width);
            row = turned.get();
        }
        output_bytes(*output, row, row_bytes);
    }
    output_flush(*output);

    return finish_file(file, !output->failed, window);
}

} // namespace tessoran
