// The PNG writer: libspng filters and deflates the rows (adaptive filters for RGB, none for
// palette rows, as libpng chooses by default; zlib level 6) and writes through the byte output,
// so a short write shows as one.
//
// The adaptive choice is libspng's own rule (the filter whose bytes, read as signed, have the
// smallest sum of magnitudes; the first of equals), made here and handed to libspng row by row
// as its only choice: a candidate stops as soon as its sum can no longer win, where libspng
// would filter the whole row five times. The files are the same bytes.
#include <spng.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "codecs/png/png.h"
#include "image/dib.h"
#include "image/pixels.h"
#include "io/progress.h"
#include "io/stream.h"
#include "io/texts.h"
#include "io/writer.h"

namespace tessoran
{

namespace
{

struct spng_deleter {
    void operator()(spng_ctx *ctx) const { spng_ctx_free(ctx); }
};

int write_stream(spng_ctx *, void *user, void *from, size_t length)
{
    byte_output &out = *static_cast<byte_output *>(user);
    // libspng hands over its output in pieces of a few KiB.
    output_bytes(out, from, uint32_t(length));
    return out.failed ? SPNG_IO_ERROR : 0;
}

// A filtered byte's magnitude as a signed byte: v or 256 - v, whichever is smaller.
inline uint8_t magnitude(uint8_t v)
{
    return std::min(v, uint8_t(-v));
}

inline uint8_t paeth(int a, int b, int c)
{
    int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// The prediction of byte i from a (left), b (above) and c (above left).
template <int filter> inline uint8_t predict(int a, int b, int c)
{
    switch (filter) {
    case SPNG_FILTER_SUB:
        return uint8_t(a);
    case SPNG_FILTER_UP:
        return uint8_t(b);
    case SPNG_FILTER_AVERAGE:
        return uint8_t((a + b) >> 1);
    case SPNG_FILTER_PAETH:
        return paeth(a, b, c);
    default:
        return 0;
    }
}

// The sum of magnitudes of `row` (n bytes, bpp bytes a pixel) under `filter`, given the row
// above; once the sum reaches `stop` it is returned as it stands. The bytes of the first pixel
// have no left neighbour; the loop over the others has no test in it.
template <int filter>
uint32_t filter_sum(const uint8_t *row, const uint8_t *above, size_t n, size_t bpp, uint32_t stop)
{
    uint32_t sum = 0;
    size_t first = std::min(n, bpp);
    for (size_t i = 0; i < first; ++i)
        sum += magnitude(uint8_t(row[i] - predict<filter>(0, above[i], 0)));
    for (size_t start = first; start < n; start += 4096) {
        size_t end = std::min(n, start + 4096);
        uint32_t part = 0;
        for (size_t i = start; i < end; ++i)
            part += magnitude(uint8_t(row[i] - predict<filter>(row[i - bpp], above[i], above[i - bpp])));
        sum += part;
        if (sum >= stop)
            break;
    }
    return sum;
}

// The filter libspng's adaptive rule picks for `row` under `above` (zeros for the first row).
int best_filter(const uint8_t *row, const uint8_t *above, size_t n, size_t bpp)
{
    // libspng's sums are 32-bit and give up on rows this long.
    if (n > INT32_MAX / 128)
        return SPNG_FILTER_NONE;
    uint32_t best = UINT32_MAX;
    int choice = SPNG_FILTER_NONE;
    auto consider = [&](int filter, uint32_t sum) {
        if (sum < best) {
            best = sum;
            choice = filter;
        }
    };
    consider(SPNG_FILTER_NONE, filter_sum<SPNG_FILTER_NONE>(row, above, n, bpp, best));
    consider(SPNG_FILTER_SUB, filter_sum<SPNG_FILTER_SUB>(row, above, n, bpp, best));
    consider(SPNG_FILTER_UP, filter_sum<SPNG_FILTER_UP>(row, above, n, bpp, best));
    consider(SPNG_FILTER_AVERAGE, filter_sum<SPNG_FILTER_AVERAGE>(row, above, n, bpp, best));
    consider(SPNG_FILTER_PAETH, filter_sum<SPNG_FILTER_PAETH>(row, above, n, bpp, best));
    return choice;
}

// libspng's option naming one filter.
int only(int filter)
{
    return 1 << (filter + 3);
}

// The header, the palette and the options; false when libspng takes one of them not.
bool describe(spng_ctx *ctx, const dibst &dib, int bits)
{
    const BITMAPINFOHEADER &info = dib_header(dib);
    spng_ihdr ihdr{};
    ihdr.width = uint32_t(info.biWidth);
    ihdr.height = uint32_t(info.biHeight);
    ihdr.bit_depth = uint8_t(bits == 24 ? 8 : bits);
    ihdr.color_type = bits == 24 ? SPNG_COLOR_TYPE_TRUECOLOR : SPNG_COLOR_TYPE_INDEXED;
    if (spng_set_ihdr(ctx, &ihdr) != 0)
        return false;
    if (bits != 24) {
        spng_plte plte{};
        plte.n_entries = 1u << bits;
        const RGBQUAD *colours = dib_colours(dib);
        for (uint32_t i = 0; i < plte.n_entries; ++i)
            plte.entries[i] = {colours[i].rgbRed, colours[i].rgbGreen, colours[i].rgbBlue, 255};
        if (spng_set_plte(ctx, &plte) != 0)
            return false;
    }
    // The record's resolution as pHYs, in pixels per metre.
    if (info.biXPelsPerMeter > 0 && info.biYPelsPerMeter > 0) {
        spng_phys phys{uint32_t(info.biXPelsPerMeter), uint32_t(info.biYPelsPerMeter), 1};
        if (spng_set_phys(ctx, &phys) != 0)
            return false;
    }
    return spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 6) == 0;
}

// The rows, top first, each as its record row (palette) or turned to red, green, blue.
bool write_rows(spng_ctx *ctx, const dibst &dib, int bits, HWND window)
{
    const BITMAPINFOHEADER &info = dib_header(dib);
    const uint32_t width = uint32_t(info.biWidth);
    const int32_t height = info.biHeight;
    const size_t row_bytes = (size_t(width) * size_t(bits) + 7) / 8;
    // RGB rows, this one and the one above (zeros above the first).
    std::unique_ptr<uint8_t[]> rgb;
    uint8_t *above = nullptr, *current = nullptr;
    if (bits == 24) {
        rgb.reset(new (std::nothrow) uint8_t[2 * row_bytes]());
        if (!rgb)
            return false;
        above = rgb.get();
        current = above + row_bytes;
    }
    for (int32_t r = 0; r < height; ++r) {
        send_row_progress(window, r, height);
        const BYTE *row = dib.pixels + size_t(height - 1 - r) * size_t(dib.stride);
        if (bits == 24) {
            swap_red_blue(row, current, width);
            row = current;
            if (spng_set_option(ctx, SPNG_FILTER_CHOICE, only(best_filter(current, above, row_bytes, 3))) != 0)
                return false;
            std::swap(above, current);
        }
        int error = spng_encode_scanline(ctx, row, row_bytes);
        if (error == SPNG_EOI)
            return r == height - 1;
        if (error != 0)
            return false;
    }
    return false;
}

} // namespace

int writepng(const dibst &dib, const char *path, HWND window)
{
    if (!start_writing(dib, window))
        return 0;
    int bits = dib_header(dib).biBitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24)
        return refuse_depth(window, texts::png_needs_1_4_8_or_24_bits);
    HFILE file = create_file(path, window);
    if (file == HFILE_ERROR)
        return 0;
    std::unique_ptr<byte_output> out(new (std::nothrow) byte_output);
    std::unique_ptr<spng_ctx, spng_deleter> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!out || !ctx)
        return abandon_file(file, window);
    output_to_file(*out, file);
    bool written = spng_set_png_stream(ctx.get(), write_stream, out.get()) == 0 &&
                   describe(ctx.get(), dib, bits) &&
                   spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG,
                                     SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE) == 0 &&
                   write_rows(ctx.get(), dib, bits, window);
    written = written && output_flush(*out) && !out->failed;
    return finish_file(file, written, window);
}

} // namespace tessoran
