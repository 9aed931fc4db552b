// The resolution of a picture as the record keeps it, in pixels per metre (biXPelsPerMeter,
// biYPelsPerMeter; 0 when the file gave none), and as the formats store it.
#pragma once

#include <cstdint>

#include "image/dib.h"

namespace tessoran {

// Dots per inch to pixels per metre, rounded: 300 dpi are 11811. Converted back with
// dpi_from_ppm, every whole dpi comes out as it went in.
constexpr int32_t ppm_from_dpi(double dpi)
{
    return dpi > 0 && dpi < 2e9 * 0.0254 ? int32_t(dpi / 0.0254 + 0.5) : 0;
}

// Dots per centimetre to pixels per metre, rounded.
constexpr int32_t ppm_from_dpcm(double dpcm)
{
    return dpcm > 0 && dpcm < 2e7 ? int32_t(dpcm * 100 + 0.5) : 0;
}

// Pixels per metre to whole dots per inch, rounded; 0 when there is no resolution.
constexpr uint32_t dpi_from_ppm(int32_t ppm)
{
    return ppm > 0 ? uint32_t((uint64_t(ppm) * 254 + 5000) / 10000) : 0;
}

static_assert(ppm_from_dpi(300) == 11811 && dpi_from_ppm(11811) == 300 && ppm_from_dpi(72) == 2835 &&
              dpi_from_ppm(2835) == 72 && ppm_from_dpi(96) == 3780 && ppm_from_dpi(0) == 0 &&
              ppm_from_dpi(-5) == 0 && dpi_from_ppm(-1) == 0);

// Sets the record's resolution; values of 0 or less leave "none" (0).
inline void dib_set_resolution(dibst &dib, int32_t x_ppm, int32_t y_ppm)
{
    dib_header(dib).biXPelsPerMeter = x_ppm > 0 ? x_ppm : 0;
    dib_header(dib).biYPelsPerMeter = y_ppm > 0 ? y_ppm : 0;
}

} // namespace tessoran
