// Internal helpers around the image record.
#pragma once

#include "image/block.h"
#include "tessoran.h"

namespace tessoran {

// The error form: null blocks and pointers, no palette, all fields 0, and `text` (at most 1023
// bytes of it, always terminated) where the palette entries would be. Null gives an empty text.
dibst dib_error(const char *text);

// The header of a record; only valid when the record is not the error form.
inline BITMAPINFOHEADER &dib_header(const dibst &dib)
{
    return dib.info->bmiHeader;
}

// The colour table that follows the header.
inline RGBQUAD *dib_colours(const dibst &dib)
{
    return reinterpret_cast<RGBQUAD *>(reinterpret_cast<BYTE *>(dib.info) + sizeof(BITMAPINFOHEADER));
}

// Sets colour i in both the colour table (blue, green, red, 0) and the logical palette (red,
// green, blue, 0), keeping the two in step.
void dib_set_colour(dibst &dib, int i, BYTE red, BYTE green, BYTE blue);
// newdib's default colours, set with dib_set_colour: black and white at 1 bit, 16 greys in steps
// of 16 at 4 bits, 256 greys at 8 bits; returns their count (0 at other depths).
int dib_set_default_colours(dibst &dib, int bits);

// Bytes of a record's info block: the 40-byte header and room for 256 colours.
constexpr SIZE_T dib_info_bytes = sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD); // 1064

// The record builder. Takes over an info block (dib_info_bytes, or at least the 40-byte header
// and the colours the record will hold) and a pixel block of stride x height bytes (both
// locked; the caller has checked the sizes) and returns the record
// that owns them: a 40-byte header of width, height, one plane, `bits` and the image size,
// no palette yet (palcount 0, no handle), and newdib's trailing fields (1, 0, 0, 0, 0, 0, 0).
// The owners are left empty. Colours set with dib_set_colour become the palette through
// dib_use_palette.
dibst dib_from_blocks(global_block &info, global_block &pixels, int width, int height, int bits);

// The bytes of a width x height pixel block at `bits` (stride x height), or false when the size
// gives no block or one larger than a signed 32-bit count: the one size check of every record.
bool dib_image_bytes(int width, int height, int bits, uint32_t *bytes);

// A record of width x height at `bits` with zero pixels and no colours, or the error form with
// `text` when the size is unusable or a block cannot be allocated: the start of every reader.
// A reader that will write every pixel byte itself may ask for the pixels unzeroed.
dibst dib_allocate(int width, int height, int bits, const char *text, bool zeroed = true);

// Turns on the record's palette of its first `count` colours (haspalette, palversion 0x300,
// palcount) and gives it a palette handle made from them, releasing any earlier one.
void dib_use_palette(dibst &dib, int count);

} // namespace tessoran
