// newdib and deldib: the life of the image record.
#include "image/dib.h"

#include <cstring>

#include "image/checked.h"
#include "platform/platform.h"

namespace tessoran {

namespace {

constexpr SIZE_T info_block_bytes = sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD); // 1064

HPALETTE create_palette_of(const dibst &dib)
{
    // palversion, palcount and palentries are laid out as a LOGPALETTE.
    return CreatePalette(reinterpret_cast<const LOGPALETTE *>(&dib.palversion));
}

// Default colours: black and white at 1 bit, 16 greys in steps of 16 at 4 bits, 256 greys at
// 8 bits; 0 entries at other depths.
int set_default_colours(dibst &dib, int bits)
{
    int count = bits == 1 ? 2 : bits == 4 ? 16 : bits == 8 ? 256 : 0;
    int step = bits == 1 ? 255 : bits == 4 ? 16 : 1;
    for (int i = 0; i < count; ++i)
        dib_set_colour(dib, i, BYTE(i * step), BYTE(i * step), BYTE(i * step));
    return count;
}

} // namespace

dibst dib_error(const char *text)
{
    dibst dib;
    std::memset(&dib, 0, sizeof dib);
    if (text) {
        size_t n = strnlen(text, sizeof dib.palentries - 1);
        std::memcpy(dib.palentries, text, n);
    }
    return dib;
}

void dib_set_colour(dibst &dib, int i, BYTE red, BYTE green, BYTE blue)
{
    dib_colours(dib)[i] = RGBQUAD{blue, green, red, 0};
    dib.palentries[i] = PALETTEENTRY{red, green, blue, 0};
}

void dib_rebuild_palette(dibst &dib)
{
    if (dib.hpalette)
        DeleteObject(dib.hpalette);
    dib.hpalette = create_palette_of(dib);
}

} // namespace tessoran

using namespace tessoran;

extern "C" {

dibst TESSORAN_API newdib(int width, int height, int bits, const BITMAPINFO *colours, int count)
{
    // The pixel block must hold stride * height bytes; sizes that give no block or an
    // overflowing one are refused like a failed allocation. A block of 0 bytes could not be
    // locked on Windows either.
    int32_t stride = stride_for(width, bits);
    uint32_t image_bytes = 0;
    if (stride <= 0 || height <= 0 || !checked_size(stride, height, &image_bytes))
        return dib_error(nullptr);

    HGLOBAL hinfo = GlobalAlloc(GHND, info_block_bytes);
    auto *info = hinfo ? static_cast<BITMAPINFO *>(GlobalLock(hinfo)) : nullptr;
    if (!info) {
        if (hinfo)
            GlobalFree(hinfo);
        return dib_error(nullptr);
    }
    HGLOBAL hpixels = GlobalAlloc(GHND, image_bytes);
    auto *pixels = hpixels ? static_cast<BYTE *>(GlobalLock(hpixels)) : nullptr;
    if (!pixels) {
        if (hpixels)
            GlobalFree(hpixels);
        GlobalUnlock(hinfo);
        GlobalFree(hinfo);
        return dib_error(nullptr);
    }
    std::memset(info, 0, info_block_bytes);
    std::memset(pixels, 0, image_bytes);

    dibst dib = dib_error(nullptr);
    dib.info = info;
    dib.hinfo = hinfo;
    dib.hpixels = hpixels;
    dib.pixels = pixels;
    dib.stride = stride;
    dib.extra[0] = 1;

    BITMAPINFOHEADER &header = info->bmiHeader;
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = WORD(bits);
    header.biSizeImage = image_bytes;

    // The colour table has room for 256 entries: larger counts are cut to that, negative ones
    // select the default colours.
    if (count > 256)
        count = 256;
    int entries = 0;
    if (count > 0 && colours) {
        const RGBQUAD *source = reinterpret_cast<const RGBQUAD *>(reinterpret_cast<const BYTE *>(colours) +
                                                                  sizeof(BITMAPINFOHEADER));
        for (int i = 0; i < count; ++i)
            dib_set_colour(dib, i, source[i].rgbRed, source[i].rgbGreen, source[i].rgbBlue);
        entries = count;
    } else {
        entries = set_default_colours(dib, bits);
    }
    if (entries > 0) {
        dib.haspalette = 1;
        dib.palversion = 0x300;
        dib.palcount = WORD(entries);
        dib.hpalette = create_palette_of(dib);
    }
    return dib;
}

void TESSORAN_API deldib(dibst dib)
{
    if (dib.hpixels && dib.hpixels != dib.hinfo) {
        GlobalUnlock(dib.hpixels);
        GlobalFree(dib.hpixels);
    }
    if (dib.hinfo) {
        GlobalUnlock(dib.hinfo);
        GlobalFree(dib.hinfo);
    }
    if (dib.haspalette && dib.hpalette)
        DeleteObject(dib.hpalette);
}

} // extern "C"
