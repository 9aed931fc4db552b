// The bitmap writer: always uncompressed, the header and colour table copied from the record's
// info block as they stand, so BMP, DIB and RLE saves give the same bytes.
#include <algorithm>

#include "codecs/bmp/bmp.h"
#include "image/dib.h"
#include "io/bytes.h"
#include "io/progress.h"
#include "io/writer.h"

namespace tessoran {

namespace {

// Info-block bytes written: the 40-byte header and 2, 16 or 256 colours at 1, 4 and 8 bits,
// the header alone at any other depth.
UINT info_bytes(int bits)
{
    switch (bits) {
    case 1:
        return 40 + 2 * 4;
    case 4:
        return 40 + 16 * 4;
    case 8:
        return 40 + 256 * 4;
    default:
        return 40;
    }
}

// "BM", file size, two reserved words of 0, offset of the pixel data.
void fill_file_header(BYTE (&header)[14], UINT info_size, uint32_t image_size)
{
    header[0] = 'B';
    header[1] = 'M';
    store_le32(header + 2, 14 + info_size + image_size);
    store_le32(header + 6, 0);
    store_le32(header + 10, 14 + info_size);
}

// The depths a BMP file stores: 1, 4 and 8 with their colours, 16 (5-5-5), 24 and 32 (B, G, R, unused).
bool bmp_depth(int bits)
{
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

} // namespace

// A file that cannot be created, or whose headers cannot be written, ends the save without the
// closing progress 0: the writer has always stopped so.
int writebmp(const dibst &dib, const char *path, HWND window)
{
    // The error form has no blocks to write from.
    if (!start_writing(dib, window))
        return 0;
    const BITMAPINFOHEADER &info = dib_header(dib);
    // A file of another depth (2, 7, 48 bits) would be one that no reader opens.
    if (!bmp_depth(info.biBitCount))
        return 0;
    HFILE file = create_file(path, window, closing_progress::not_sent);
    if (file == HFILE_ERROR)
        return 0;

    UINT info_size = info_bytes(info.biBitCount);
    BYTE header[14];
    fill_file_header(header, info_size, info.biSizeImage);
    if (!write_exact(file, header, sizeof header) || !write_exact(file, dib.info, info_size))
        return abandon_file(file, window, closing_progress::not_sent);

    // The block's rows are the file's rows in the file's order: they leave in runs of about
    // 1 MiB, one write each, every row's percentage sent before its run.
    bool complete = true;
    int rows = info.biHeight;
    const UINT stride = UINT(dib.stride);
    const int run = rows_per_run(stride);
    for (int y = 0; y < rows; y += run) {
        int count = std::min(run, rows - y);
        for (int i = 0; i < count; ++i)
            send_row_progress(window, y + i, rows);
        if (!write_exact(file, dib.pixels + size_t(y) * stride, UINT(count) * stride))
            complete = false;
    }
    return finish_file(file, complete, window);
}

} // namespace tessoran
