// The TGA writer: uncompressed, top row first (descriptor 0x20), no ID, no alpha, no footer.
// An 8-bit record is image type 1 with a map of 256 entries of 24 bits (blue, green, red); a
// 24-bit record is type 2. Each row is width x bits / 8 bytes, without padding.
#include "codecs/tga/tga.h"
#include "image/dib.h"
#include "io/bytes.h"
#include "io/progress.h"
#include "io/texts.h"
#include "io/writer.h"

namespace tessoran
{

namespace
{

void build_header(int bits, int32_t width, int32_t height, uint8_t (&b)[18])
{
    for (uint8_t &x : b)
        x = 0;
    bool mapped = bits == 8;
    b[1] = mapped ? 1 : 0;
    b[2] = mapped ? 1 : 2;
    store_le16(b + 5, mapped ? 256 : 0);
    b[7] = 24;
    store_le16(b + 12, uint32_t(width));
    store_le16(b + 14, uint32_t(height));
    b[16] = uint8_t(bits);
    b[17] = 0x20;
}

} // namespace

int writetga(const dibst &dib, const char *path, HWND window)
{
    if (!start_writing(dib, window))
        return 0;
    const BITMAPINFOHEADER &info = dib_header(dib);
    int bits = info.biBitCount;
    if (bits != 8 && bits != 24)
        return refuse_depth(window, texts::tga_needs_8_or_24_bits);
    // The header has room for 16-bit sizes only.
    if (too_large(dib, 65535))
        return refuse_size(window);
    int32_t width = info.biWidth, height = info.biHeight;
    HFILE file = create_file(path, window);
    if (file == HFILE_ERROR)
        return 0;
    uint8_t header[18];
    build_header(bits, width, height, header);
    if (!write_exact(file, header, sizeof header))
        return abandon_file(file, window);

    byte_output out;
    initwrite(out, file);
    if (bits == 8) {
        const RGBQUAD *colours = dib_colours(dib);
        for (int i = 0; i < 256; ++i) {
            writebyte(out, colours[i].rgbBlue);
            writebyte(out, colours[i].rgbGreen);
            writebyte(out, colours[i].rgbRed);
        }
    }
    uint32_t row_bytes = uint32_t(width) * uint32_t(bits / 8);
    for (int32_t r = 0; r < height; ++r) {
        send_row_progress(window, r, height);
        output_bytes(out, dib.pixels + size_t(height - 1 - r) * size_t(dib.stride), row_bytes);
    }
    return finish_file(file, flushwrite(out) && !out.failed, window);
}

} // namespace tessoran
