// ellipse, FilledEllipse and ScreenEllipse.
#include <climits>

#include "draw/ellipse.h"
#include "platform/platform.h"

using namespace tessoran;
using namespace tessoran::draw;

namespace {

// The filled ellipse through the rectangle filler, clipped to the view.
void fill_ellipse(const pixel_view &view, int64_t x1, int64_t y1, int64_t x2, int64_t y2, uint32_t colour)
{
    const clip_box clip = clip_of(view);
    if (clip.left > clip.right || clip.top > clip.bottom)
        return;
    const ellipse_geometry g(x1, y1, x2, y2);
    if (g.R < walk_limit) {
        trace_filled_walk(x1, y1, x2, y2,
                          [&](int64_t xa, int64_t xb, int64_t y) { fill_rect(view, xa, y, xb, y, colour); });
    } else {
        trace_filled_rows(x1, y1, x2, y2, clip.top, clip.bottom, [&](int64_t y, int64_t h) {
            fill_rect(view, g.cx - h, y, g.cx + h, y, colour);
        });
    }
}

// What InvertRect can change: the device context's clip box, one pixel wider on each side in
// case its edges round, and kept where x + 1 and y + 1 still fit a LONG.
bool visible_box(HDC dc, clip_box *clip)
{
    RECT box;
    const int region = GetClipBox(dc, &box);
    if (region == 0 || region == NULLREGION)
        return false;
    auto limit = [](int64_t v) { return std::clamp<int64_t>(v, INT_MIN, int64_t(INT_MAX) - 1); };
    *clip = {limit(int64_t(std::min(box.left, box.right)) - 1), limit(int64_t(std::min(box.top, box.bottom)) - 1),
             limit(int64_t(std::max(box.left, box.right)) + 1), limit(int64_t(std::max(box.top, box.bottom)) + 1)};
    return true;
}

} // namespace

extern "C" {

TESSORAN_PUBLIC void TESSORAN_API ellipse(dibst dib, int x1, int y1, int x2, int y2, int colour)
{
    const pixel_view view(dib);
    with_plotter(view, uint32_t(colour) & 0xFF,
                 [&](auto plot) { trace_outline(clip_of(view), x1, y1, x2, y2, plot); });
}

TESSORAN_PUBLIC void TESSORAN_API FilledEllipse(dibst dib, int x1, int y1, int x2, int y2, int colour)
{
    fill_ellipse(pixel_view(dib), x1, y1, x2, y2, uint32_t(colour));
}

TESSORAN_PUBLIC void TESSORAN_API ScreenEllipse(HDC dc, int x1, int y1, int x2, int y2)
{
    clip_box clip;
    if (!visible_box(dc, &clip))
        return;
    trace_outline(clip, x1, y1, x2, y2, [dc](int64_t x, int64_t y) {
        const RECT pixel = {LONG(x), LONG(y), LONG(x + 1), LONG(y + 1)};
        InvertRect(dc, &pixel);
    });
}

} // extern "C"
