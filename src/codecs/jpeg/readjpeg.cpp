// The reader front: the codec allocates and fills the pixel block; the bridge locks it, adds
// the 40-byte info block and copies no pixels.
#include "codecs/jpeg/jpeg.h"
#include "image/block.h"
#include "image/dib.h"
#include "image/resolution.h"
#include "io/texts.h"

namespace tessoran
{

namespace
{

// The codec's image as a record, or the error form with the codec's reason.
dibst record_of(jpegst image)
{
    if (!image.hpixels) {
        image.message[sizeof image.message - 1] = 0;
        return dib_error(image.message);
    }
    global_block pixels = global_block::adopt(image.hpixels);
    global_block info(sizeof(BITMAPINFOHEADER));
    if (!pixels.ok() || !info.ok())
        return dib_error(texts::no_memory);
    // The codec's rows have the record's stride: 24 bits by the stride rule.
    dibst dib = dib_from_blocks(info, pixels, image.width, image.height, 24);
    // The JFIF density in dots per inch or per centimetre; without a unit it is only an aspect.
    if (image.density_unit == 1)
        dib_set_resolution(dib, ppm_from_dpi(image.x_density), ppm_from_dpi(image.y_density));
    else if (image.density_unit == 2)
        dib_set_resolution(dib, image.x_density * 100, image.y_density * 100);
    return dib;
}

} // namespace

dibst readjpeg(const char *path, HWND window)
{
    return record_of(loadjpeg(path, window));
}

dibst readjpeg_bytes(const uint8_t *data, size_t size, HWND window)
{
    return record_of(loadjpegmem(data, size, window));
}

} // namespace tessoran
