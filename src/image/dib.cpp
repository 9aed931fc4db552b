// newdib and deldib: the life of the image record.
#include "image/dib.h"

#include <cstring>

#include "image/checked.h"
#include "io/cp1252.h"
#include "platform/platform.h"

namespace tessoran {

namespace {

HPALETTE create_palette_of(const dibst &dib)
{
    // palversion, palcount and palentries are laid out as a LOGPALETTE.
    return CreatePalette(reinterpret_cast<const LOGPALETTE *>(&dib.palversion));
}

} // namespace

// The error form is an all-zero record whose palette entries may carry a text. Null handles and
// pointers let callers test `pixels` and let deldib take it without effect.
dibst dib_error(const char *text)
{
    dibst dib;
    std::memset(&dib, 0, sizeof dib);
    if (text) {
        // The text is cut one byte short of the array, so the zeroed last byte still ends it.
        size_t n = strnlen(text, sizeof dib.palentries - 1);
        std::memcpy(dib.palentries, text, n);
    }
    return dib;
}

int dib_set_default_colours(dibst &dib, int bits)
{
    int count = bits == 1 ? 2 : bits == 4 ? 16 : bits == 8 ? 256 : 0;
    // Grey ramps: 1 bit gives 0 and 255, 4 bits give 0, 16 up to 240, 8 bits give each index
    // itself. Other depths have no table and return 0.
    int step = bits == 1 ? 255 : bits == 4 ? 16 : 1;
    for (int i = 0; i < count; ++i)
        dib_set_colour(dib, i, BYTE(i * step), BYTE(i * step), BYTE(i * step));
    return count;
}

// Writes both colour tables, which differ in byte order, so that the bitmap and its palette agree.
// The index is not checked: `i` must be 0 to 255 and the info block present.
void dib_set_colour(dibst &dib, int i, BYTE red, BYTE green, BYTE blue)
{
    dib_colours(dib)[i] = RGBQUAD{blue, green, red, 0};
    dib.palentries[i] = PALETTEENTRY{red, green, blue, 0};
}

// Both blocks must be ok and the size already checked, since the header is written without a test.
// The record then owns the blocks, still locked, and the two owners are left empty.
dibst dib_from_blocks(global_block &info, global_block &pixels, int width, int height, int bits)
{
    dibst dib = dib_error(nullptr);
    dib.stride = stride_for(width, bits);
    dib.info = reinterpret_cast<BITMAPINFO *>(info.data());
    dib.pixels = pixels.data();
    // The pointers are fetched above because release clears them in the owner.
    dib.hinfo = info.release();
    dib.hpixels = pixels.release();
    dib.extra[0] = 1;

    BITMAPINFOHEADER &header = dib.info->bmiHeader;
    header = BITMAPINFOHEADER{};
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = WORD(bits);
    // 10 x 3 at 24 bits has a stride of 32 and so 96 bytes.
    header.biSizeImage = DWORD(int64_t(dib.stride) * height);
    return dib;
}

bool dib_image_bytes(int width, int height, int bits, uint32_t *bytes)
{
    // A block of 0 bytes could not be locked on Windows either.
    int32_t stride = stride_for(width, bits);
    return stride > 0 && height > 0 && checked_size(stride, height, bytes);
}

dibst dib_allocate(int width, int height, int bits, const char *text, bool zeroed)
{
    // Sizes that give no block or an overflowing one are refused like a failed allocation.
    uint32_t image_bytes = 0;
    if (!dib_image_bytes(width, height, bits, &image_bytes))
        return dib_error(text);
    global_block info(dib_info_bytes);
    global_block pixels(image_bytes, zeroed ? GHND : GMEM_MOVEABLE);
    // If just one block was obtained, its owner frees it on this return.
    if (!info.ok() || !pixels.ok())
        return dib_error(text);
    return dib_from_blocks(info, pixels, width, height, bits);
}

void dib_use_palette(dibst &dib, int count)
{
    dib.haspalette = 1;
    dib.palversion = 0x300;
    dib.palcount = WORD(count);
    if (dib.hpalette)
        DeleteObject(dib.hpalette);
    dib.hpalette = create_palette_of(dib);
}

} // namespace tessoran

using namespace tessoran;

extern "C" {

dibst TESSORAN_API newdib(int width, int height, int bits, const BITMAPINFO *colours, int count)
{
    dibst dib = dib_allocate(width, height, bits, nullptr);
    if (!dib.pixels)
        return dib;

    // The colour table has room for 256 entries: larger counts are cut to that, negative ones
    // select the default colours.
    if (count > 256)
        count = 256;
    int entries = 0;
    if (count > 0 && colours) {
        // Colours are read right behind a 40-byte header, whatever size the given header states.
        const RGBQUAD *source = reinterpret_cast<const RGBQUAD *>(reinterpret_cast<const BYTE *>(colours) +
                                                                  sizeof(BITMAPINFOHEADER));
        for (int i = 0; i < count; ++i)
            dib_set_colour(dib, i, source[i].rgbRed, source[i].rgbGreen, source[i].rgbBlue);
        entries = count;
    } else {
        entries = dib_set_default_colours(dib, bits);
    }
    // A 24-bit image without given colours has no entries and stays without a palette.
    if (entries > 0)
        dib_use_palette(dib, entries);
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

#ifndef _WIN32
size_t tessoran_error_text_utf8(dibst dib, char *buffer, size_t size)
{
    // The text ends at its zero or at the end of the palette entries, whichever comes first.
    const char *text = dib.pixels ? "" : reinterpret_cast<const char *>(dib.palentries);
    size_t bytes = strnlen(text, sizeof dib.palentries);
    size_t length = 0, kept = 0;
    for (size_t i = 0; i < bytes; ++i) {
        char utf8[3];
        int n = cp1252::to_utf8(static_cast<unsigned char>(text[i]), utf8);
        // Once a character does not fit, none after it is written either.
        if (kept == length && length + n < size) {
            std::memcpy(buffer + length, utf8, size_t(n));
            kept += n;
        }
        length += n;
    }
    if (size > 0)
        buffer[kept] = 0;
    return length;
}
#endif

} // extern "C"
