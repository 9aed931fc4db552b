// The writer front and the process-wide quality.
#include <algorithm>
#include <atomic>

#include "codecs/jpeg/jpeg.h"
#include "image/dib.h"
#include "image/resolution.h"
#include "io/texts.h"
#include "io/writer.h"

namespace tessoran
{

namespace
{

// The one setting shared by every host of the process; saves on other threads read it.
std::atomic<int> quality{75};

// The record's resolution as a JFIF density: in dots per centimetre when both are whole ones (a
// density read in that unit comes back in it), else in dots per inch; none when it has none.
void set_density(jpegst &record, int32_t x_ppm, int32_t y_ppm)
{
    if (x_ppm <= 0 || y_ppm <= 0)
        return;
    if (x_ppm % 100 == 0 && y_ppm % 100 == 0 && x_ppm <= 6553500 && y_ppm <= 6553500) {
        record.density_unit = 2;
        record.x_density = WORD(x_ppm / 100);
        record.y_density = WORD(y_ppm / 100);
        return;
    }
    record.density_unit = 1;
    record.x_density = WORD(std::min(dpi_from_ppm(x_ppm), 65535u));
    record.y_density = WORD(std::min(dpi_from_ppm(y_ppm), 65535u));
}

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
    set_density(record, header.biXPelsPerMeter, header.biYPelsPerMeter);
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
