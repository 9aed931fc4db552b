// Internal helpers around the image record.
#pragma once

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

// Replaces the record's palette handle by one made from its logical palette (palversion on),
// releasing the old one; for readers that set the colours after newdib.
void dib_rebuild_palette(dibst &dib);

} // namespace tessoran
