/*
 * Hands the picture to the platform's adaptive quantizer and wraps the returned record in an
 * image.
 */
#include "palette.h"

#ifdef _WIN32
#include <new>

#include "adaptive.h"
#endif

namespace cli {

image quantize(const dibst &source, dithering dither)
{
    const bool diffuse = dither == dithering::floyd_steinberg;
#ifdef _WIN32
    // Called directly, the quantizer may throw for lack of memory; the exported C function returns
    // the error form instead.
    try {
        return image(tessoran::adaptive_palette(source, diffuse));
    } catch (const std::bad_alloc &) {
        return image();
    }
#else
    return image(tessoran_adaptive_palette(source, diffuse ? 1 : 0));
#endif
}

} // namespace cli
