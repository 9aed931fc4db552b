// The PNG writer: libspng filters and deflates the rows (adaptive filters for RGB, none for
// palette rows, as libpng chooses by default; zlib level 6) and writes through the byte output,
// so a short write shows as one.
#include <spng.h>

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
    return spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 6) == 0;
}

// The rows, top first, each as its record row (palette) or turned to red, green, blue.
bool write_rows(spng_ctx *ctx, const dibst &dib, int bits, HWND window)
{
    const BITMAPINFOHEADER &info = dib_header(dib);
    const uint32_t width = uint32_t(info.biWidth);
    const int32_t height = info.biHeight;
    const size_t row_bytes = (size_t(width) * size_t(bits) + 7) / 8;
    std::unique_ptr<uint8_t[]> rgb;
    if (bits == 24) {
        rgb.reset(new (std::nothrow) uint8_t[row_bytes]);
        if (!rgb)
            return false;
    }
    for (int32_t r = 0; r < height; ++r) {
        send_row_progress(window, r, height);
        const BYTE *row = dib.pixels + size_t(height - 1 - r) * size_t(dib.stride);
        if (bits == 24) {
            swap_red_blue(row, rgb.get(), width);
            row = rgb.get();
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
