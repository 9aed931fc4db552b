// The writer front and the process-wide quality.
#include <atomic>

#include "codecs/jpeg/jpeg.h"
#include "image/dib.h"
#include "io/texts.h"
#include "io/writer.h"

namespace tessoran
{

namespace
{

// The one setting shared by every host of the process; saves on other threads read it.
std::atomic<int> quality{75};

} // namespace

int jpeg_quality()
{
    return quality.load(std::memory_order_relaxed);
}

int writejpeg(const dibst &dib, const char *path, HWND window)
{
    // The coding library sends every progress message itself; the depth's message box has always
    // come without an owner.
    if (!writable(dib))
        return 0;
    const BITMAPINFOHEADER &header = dib_header(dib);
    if (header.biBitCount != 24)
        return refuse_depth(window, texts::jpeg_needs_24_bits, box_owner::none);
    jpegst record{};
    record.width = header.biWidth;
    record.height = header.biHeight;
    record.stride = dib.stride;
    record.quality = jpeg_quality();
    record.hpixels = dib.hpixels;
    record.pixels = dib.pixels;
    int result = savejpeg(path, record, window);
    if (result == 0)
        MessageBoxA(window, texts::jpeg_not_saved, texts::save_failed_caption, MB_ICONERROR | MB_OK);
    return result;
}

} // namespace tessoran

int TESSORAN_API SetJPEGQual(int value)
{
    if (value >= 0 && value <= 100)
        tessoran::quality.store(value, std::memory_order_relaxed);
    return value;
}
