// setpixel, getpixel and power: single-pixel access through pixel_view.
#include <cmath>

#include "draw/pixel.h"

using tessoran::pixel_view;

extern "C" {

TESSORAN_PUBLIC int TESSORAN_API setpixel(dibst dib, int x, int y, int colour)
{
    pixel_view(dib).set(x, y, uint32_t(colour));
    return 0;
}

TESSORAN_PUBLIC int TESSORAN_API getpixel(dibst dib, int x, int y)
{
    return int(pixel_view(dib).get(x, y));
}

TESSORAN_PUBLIC double TESSORAN_API power(double base, double exponent)
{
    return std::pow(base, exponent);
}

} // extern "C"
