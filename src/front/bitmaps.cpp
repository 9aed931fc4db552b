// The bitmap types' reader as the codec table calls it: the bitmap reader, and the PNG reader
// for a bitmap whose pixels are a whole PNG file.
#include "front/bitmaps.h"

#include "codecs/bmp/bmp.h"
#include "codecs/png/png.h"
#include "io/bytes.h"

namespace tessoran {

namespace {

// The bitmap's core, or, for an embedded PNG, the PNG core from the pixel offset on: the
// picture is the PNG's, whatever size and depth the bitmap header gives.
read_result bitmap_or_embedded(byte_input &input, HWND window)
{
    read_result bitmap = bmp_decode(input, window);
    if (bitmap.why != refusal::embedded || bitmap.detail != bmp_embedded_png)
        return bitmap;
    uint8_t offset[4];
    if (!input_seek(input, 10) || input_read(input, offset, 4) < 4 || !input_seek(input, load_le32(offset)))
        return refused(refusal::truncated);
    return png_decode(input, window);
}

} // namespace

dibst read_bitmap(const char *path, HWND window)
{
    return record_or_text(read_file(path, window, bitmap_or_embedded, bmp_reading), bmp_texts);
}

} // namespace tessoran
