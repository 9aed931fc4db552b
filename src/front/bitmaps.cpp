// The bitmap types' reader as the codec table calls it: the bitmap reader, and the JPEG or PNG
// reader for a bitmap whose pixels are a whole file of that format.
#include "front/bitmaps.h"

#include "codecs/bmp/bmp.h"
#include "codecs/jpeg/jpeg.h"
#include "codecs/png/png.h"
#include "image/block.h"
#include "io/bytes.h"

namespace tessoran {

namespace {

// An embedded JPEG: the bytes from the pixel offset to the end, through the JPEG codec. The
// codec's own progress (0 before and after its rows) is not sent: the host sees a bitmap's.
read_result embedded_jpeg(byte_input &input)
{
    uint64_t size = input_size(input), offset = input_offset(input);
    if (offset >= size)
        return refused(refusal::truncated);
    global_block bytes(SIZE_T(size - offset));
    if (!bytes.ok())
        return refused(refusal::no_memory);
    uint32_t got = input_read(input, bytes.data(), uint32_t(size - offset));
    dibst dib = readjpeg_bytes(bytes.data(), got, nullptr);
    if (!dib.pixels) {
        deldib(dib);
        return refused(refusal::bad_data);
    }
    return {dib, refusal::none};
}

// The bitmap's core, or, for an embedded JPEG or PNG, that format's reader from the pixel
// offset on: the picture is the embedded file's, whatever size and depth the bitmap header gives.
read_result bitmap_or_embedded(byte_input &input, HWND window)
{
    read_result bitmap = bmp_decode(input, window);
    if (bitmap.why != refusal::embedded)
        return bitmap;
    uint8_t offset[4];
    if (!input_seek(input, 10) || input_read(input, offset, 4) < 4 || !input_seek(input, load_le32(offset)))
        return refused(refusal::truncated);
    if (bitmap.detail == bmp_embedded_png)
        return png_decode(input, window);
    return embedded_jpeg(input);
}

} // namespace

dibst read_bitmap(const char *path, HWND window)
{
    return record_or_text(read_file(path, window, bitmap_or_embedded, bmp_reading), bmp_texts);
}

} // namespace tessoran
