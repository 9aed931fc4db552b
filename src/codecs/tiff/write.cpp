// The TIFF writer: one little-endian directory, the resolution, an optional colour map and one
// uncompressed strip of the rows, top row first. Every field that baseline TIFF requires is
// written, so readers take the file without a warning.
//
//   0   "II", 42, 8 (the directory's position)
//   8   n entries (15 with a colour map, 14 without), each tag, type, count, value; then 0
//   194 / 182   XResolution and YResolution, two RATIONALs
//   210   the colour map (4 and 8 bits): 2^d reds, greens, blues, each component * 257
//   306 / 1746 / 198   the pixels (4 / 8 / 24 bits)
#include <algorithm>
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
        typed_entry(tag, as_long || value > 0xFFFF ? 4 : 3, count, value);
    }
    void typed_entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value)
    {
        number16(tag);
        number16(type);
        number32(count);
        number32(value);
    }
};

// A 24-bit row turned into red, green, blue. The record's bytes go through a small block on the
// stack a piece at a time: the copy fetches them from memory with more requests in flight than
// the swap's own loads, which would wait on each line, and the swap then reads the first-level
// cache (a few per cent of the writer's time on a large picture).
void rgb_row(const uint8_t *row, uint8_t *to, uint32_t width)
{
    constexpr uint32_t piece = 512; // pixels
    alignas(64) uint8_t staged[3 * piece];
    for (uint32_t x = 0; x < width; x += piece) {
        const uint32_t count = std::min(piece, width - x);
        std::memcpy(staged, row + 3 * size_t(x), 3 * size_t(count));
        swap_red_blue(staged, to + 3 * size_t(x), count);
    }
}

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
    const uint32_t entries = colours ? 15 : 14;
    const uint32_t resolution_at = 14 + 12 * entries;
    const uint32_t map_at = resolution_at + 16;
    const uint32_t pixels_at = map_at + 6 * colours;
    const uint32_t row_bytes = uint32_t((uint64_t(width) * bits + 7) / 8);
    // The record's resolution in pixels a centimetre, which it holds a metre; 72 dots an inch
    // where it holds none.
    const bool metric = header.biXPelsPerMeter > 0 && header.biYPelsPerMeter > 0;
    const uint32_t x_resolution = metric ? uint32_t(header.biXPelsPerMeter) : 72;
    const uint32_t y_resolution = metric ? uint32_t(header.biYPelsPerMeter) : 72;
    const uint32_t resolution_scale = metric ? 100 : 1;
    constexpr uint16_t type_rational = 5;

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
    w.entry(279, 1, row_bytes * uint32_t(height), true);
    w.typed_entry(282, type_rational, 1, resolution_at);
    w.typed_entry(283, type_rational, 1, resolution_at + 8);
    w.entry(284, 1, 1);
    w.entry(296, 1, metric ? 3 : 2); // centimetres or inches
    // The colour map: a list of SHORT values, so the entry holds the list's position.
    if (colours)
        w.entry(320, 3 * colours, map_at);
    w.number32(0);
    w.number32(x_resolution);
    w.number32(resolution_scale);
    w.number32(y_resolution);
    w.number32(resolution_scale);
    // Each component times 257, 0..65535, which every reader scales back to the component.
    const RGBQUAD *table = dib_colours(dib);
    for (int component = 0; component < 3 && colours; ++component)
        for (uint32_t i = 0; i < colours; ++i) {
            const RGBQUAD &c = table[i];
            w.number16(uint32_t(component == 0 ? c.rgbRed : component == 1 ? c.rgbGreen : c.rgbBlue) * 257);
        }

    // The rows leave top first in runs of about 1 MiB, one write each, built in a buffer (24-bit
    // rows turned into red, green, blue); every row's percentage is sent before its run.
    output_flush(*output);
    bool complete = !output->failed;
    const uint32_t run = row_bytes >= (1u << 20) ? 1 : (1u << 20) / (row_bytes ? row_bytes : 1);
    const uint32_t run_rows = std::min<uint32_t>(run, uint32_t(height));
    std::unique_ptr<uint8_t[]> buffer(height > 0 ? new (std::nothrow) uint8_t[size_t(run_rows) * row_bytes]
                                                 : nullptr);
    if (height > 0 && !buffer)
        complete = false;
    for (int32_t y = 0; y < height && complete; y += int32_t(run_rows)) {
        const uint32_t count = std::min<uint32_t>(run_rows, uint32_t(height - y));
        for (uint32_t i = 0; i < count; ++i) {
            const int32_t row_y = y + int32_t(i);
            send_row_progress(window, row_y, height);
            const uint8_t *row = dib.pixels + size_t(height - 1 - row_y) * size_t(dib.stride);
            uint8_t *to = buffer.get() + size_t(i) * row_bytes;
            if (bits == 24)
                rgb_row(row, to, width);
            else
                std::memcpy(to, row, row_bytes);
        }
        complete = write_exact(file, buffer.get(), count * row_bytes);
    }

    return finish_file(file, complete, window);
}

} // namespace tessoran
