// The reader front: the codec allocates and fills the pixel block; the bridge locks it, adds
// the 40-byte info block and copies no pixels.
#include "codecs/jpeg/jpeg.h"
#include "image/block.h"
#include "image/dib.h"
#include "io/texts.h"

namespace tessoran
{

dibst readjpeg(const char *path, HWND window)
{
    jpegst image = loadjpeg(path, window);
    if (!image.hpixels) {
        image.message[sizeof image.message - 1] = 0;
        return dib_error(image.message);
    }
    auto *pixels = static_cast<BYTE *>(GlobalLock(image.hpixels));
    global_block info(sizeof(BITMAPINFOHEADER));
    if (!pixels || !info.ok()) {
        if (pixels)
            GlobalUnlock(image.hpixels);
        GlobalFree(image.hpixels);
        return dib_error(texts::no_memory);
    }

    dibst dib = dib_error(nullptr);
    dib.hpixels = image.hpixels;
    dib.pixels = pixels;
    dib.stride = image.stride;
    dib.info = reinterpret_cast<BITMAPINFO *>(info.data());
    dib.hinfo = info.release();
    dib.extra[0] = 1; // newdib's trailing fields
    BITMAPINFOHEADER &header = dib_header(dib);
    header = BITMAPINFOHEADER{};
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = image.width;
    header.biHeight = image.height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biSizeImage = DWORD(int64_t(image.stride) * image.height);
    return dib;
}

} // namespace tessoran
