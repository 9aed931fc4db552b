// line, rechteck and recht_filled: the record is read once into a view and the shapes write
// straight into its pixels, clipped to the image.
#include "draw/shapes.h"

using namespace tessoran;
using namespace tessoran::draw;

extern "C" {

TESSORAN_PUBLIC void TESSORAN_API line(dibst dib, int x1, int y1, int x2, int y2, int colour)
{
    const pixel_view view(dib);
    with_plotter(view, uint32_t(colour), [&](auto plot) { trace_line(clip_of(view), x1, y1, x2, y2, plot); });
}

TESSORAN_PUBLIC void TESSORAN_API rechteck(dibst dib, int x1, int y1, int x2, int y2, int colour)
{
    const pixel_view view(dib);
    with_plotter(view, uint32_t(colour),
                 [&](auto plot) { trace_rect_outline(clip_of(view), x1, y1, x2, y2, plot); });
}

TESSORAN_PUBLIC void TESSORAN_API recht_filled(dibst dib, int x1, int y1, int x2, int y2, int colour)
{
    fill_rect(pixel_view(dib), x1, y1, x2, y2, uint32_t(colour));
}

} // extern "C"
