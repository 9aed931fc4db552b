// DIBHalftoneDIB and DIBHalftoneDIBXY: 24-bit images dithered onto the halftone palette.
//
// A result pixel at (x, y), rows counted as stored (bottom row 0), takes its threshold from
// threshold[x mod 8][y mod 8]; each colour channel rounds up to the next cube level where its
// rest exceeds that threshold, and the cube index translates to the palette entry. Within a row
// only x mod 8 varies, so each row sets up eight entry points into the step tables and the
// inner loop is three look-ups, two additions and the translation per pixel.
#include <cstdint>

#include "halftone/tables.h"
#include "image/checked.h"
#include "image/dib.h"
#include "platform/platform.h"

using namespace tessoran;

namespace {

// The palette laid out as newdib's colour source: entries from byte 40 on, header unused.
struct palette_source {
    BITMAPINFOHEADER header;
    RGBQUAD colours[256];
};
static_assert(sizeof(BITMAPINFOHEADER) == 40 && sizeof(RGBQUAD) == 4);

constexpr palette_source make_palette_source()
{
    palette_source source{};
    for (int i = 0; i < 256; ++i) {
        const halftone::rgb &c = halftone::palette[i];
        source.colours[i].rgbBlue = c.blue;
        source.colours[i].rgbGreen = c.green;
        source.colours[i].rgbRed = c.red;
    }
    return source;
}

constexpr palette_source colour_source = make_palette_source();

// The step tables entered at the threshold of each x mod 8 of one result row.
struct row_steps {
    const uint8_t *at[8];
};

row_steps steps_for_row(int row)
{
    row_steps steps;
    for (int p = 0; p < 8; ++p)
        steps.at[p] = halftone::steps.data() + (halftone::max_offset - halftone::threshold[p][row & 7]);
    return steps;
}

// The palette index of one source pixel (blue, green, red) under the given step tables.
inline BYTE dither_pixel(const BYTE *pixel, const uint8_t *step)
{
    constexpr size_t green = halftone::step_entries, red = 2 * halftone::step_entries;
    return halftone::translate[step[pixel[0]] + step[green + pixel[1]] + step[red + pixel[2]]];
}

// A result row whose column x reads source column x.
void dither_row(const BYTE *source, BYTE *out, size_t width, const row_steps &steps)
{
    size_t x = 0;
    for (; x + 8 <= width; x += 8, source += 24) {
#pragma GCC unroll 8
        for (size_t p = 0; p < 8; ++p)
            out[x + p] = dither_pixel(source + 3 * p, steps.at[p]);
    }
    for (; x < width; ++x, source += 3)
        out[x] = dither_pixel(source, steps.at[x & 7]);
}

// A result row whose column x reads the source pixel at byte columns[x] of the row.
void dither_row_mapped(const BYTE *source, const uint32_t *columns, BYTE *out, size_t width,
                       const row_steps &steps)
{
    size_t x = 0;
    for (; x + 8 <= width; x += 8) {
#pragma GCC unroll 8
        for (size_t p = 0; p < 8; ++p)
            out[x + p] = dither_pixel(source + columns[x + p], steps.at[p]);
    }
    for (; x < width; ++x)
        out[x] = dither_pixel(source + columns[x], steps.at[x & 7]);
}

bool is_24_bit_image(const dibst &source)
{
    return source.info && source.pixels && dib_header(source).biBitCount == 24;
}

// The result of width x height from `source`, which is a 24-bit image of positive size.
// Result column x reads source column x * source width / width, row y source row
// y * source height / height: nearest neighbour, repeating or skipping pixels.
dibst halftone_of(const dibst &source, int width, int height)
{
    const int32_t source_width = dib_header(source).biWidth;
    const int32_t source_height = dib_header(source).biHeight;

    dibst result = newdib(width, height, 8, reinterpret_cast<const BITMAPINFO *>(&colour_source), 256);
    if (!result.pixels)
        return result;

    // At the source's width every row reads straight through; otherwise one table gives the
    // source byte column of each result column for all rows.
    HGLOBAL columns_block = nullptr;
    uint32_t *columns = nullptr;
    if (width != source_width) {
        uint32_t bytes = 0;
        if (checked_size(width, sizeof(uint32_t), &bytes))
            columns_block = GlobalAlloc(GHND, bytes);
        columns = columns_block ? static_cast<uint32_t *>(GlobalLock(columns_block)) : nullptr;
        if (!columns) {
            if (columns_block)
                GlobalFree(columns_block);
            deldib(result);
            return dib_error(nullptr);
        }
        for (int x = 0; x < width; ++x)
            columns[x] = uint32_t(int64_t(x) * source_width / width * 3);
    }

    for (int y = 0; y < height; ++y) {
        const int64_t source_row = int64_t(y) * source_height / height;
        const BYTE *in = source.pixels + source_row * source.stride;
        BYTE *out = result.pixels + int64_t(y) * result.stride;
        const row_steps steps = steps_for_row(y);
        if (columns)
            dither_row_mapped(in, columns, out, size_t(width), steps);
        else
            dither_row(in, out, size_t(width), steps);
    }

    if (columns_block) {
        GlobalUnlock(columns_block);
        GlobalFree(columns_block);
    }
    return result;
}

} // namespace

extern "C" {

TESSORAN_PUBLIC dibst TESSORAN_API DIBHalftoneDIB(dibst source)
{
    // Only a 24-bit image can be converted; an error-form record has no header to look at.
    if (!is_24_bit_image(source))
        return dib_error(nullptr);
    return halftone_of(source, dib_header(source).biWidth, dib_header(source).biHeight);
}

TESSORAN_PUBLIC dibst TESSORAN_API DIBHalftoneDIBXY(dibst source, int width, int height)
{
    if (!is_24_bit_image(source) || width <= 0 || height <= 0)
        return dib_error(nullptr);
    // The sampling products x * source width and y * source height are 32-bit quantities of
    // the interface; sizes that take them past that range are refused, as is a source without
    // pixels to sample.
    const int64_t source_width = dib_header(source).biWidth;
    const int64_t source_height = dib_header(source).biHeight;
    if (source_width <= 0 || source_height <= 0 || (width - 1) * source_width > INT32_MAX ||
        (height - 1) * source_height > INT32_MAX)
        return dib_error(nullptr);
    return halftone_of(source, width, height);
}

} // extern "C"
