// The IFF writer: a 4- or 8-bit record as an uncompressed ILBM.
//
//   0   "FORM", the form length (written as 0, fixed at the end: the file size less 8), "ILBM"
//   12  "BMHD", 20: width, height (16 bits each; larger records are refused), x 0, y 0, planes (the depth), masking 0,
//       compression 0, pad 0, transparent colour 0, aspect 10 : 11, page width and height
//   40  "CMAP", 3n: red, green, blue of the n = 16 or 256 colours
//   48 + 3n  "BODY", height x planes x W16 / 8: for each row from the top, plane rows 0 to
//       planes - 1 of W16 / 8 bytes each, the padding pixels as zero bits. Every plane row has
//       an even length, so no pad byte follows.
#include <algorithm>
#include <cstring>

#include "codecs/iff/iff.h"
#include "codecs/iff/planes.h"
#include "image/block.h"
#include "image/dib.h"
#include "io/bytes.h"
#include "io/progress.h"
#include "io/texts.h"
#include "io/writer.h"
#include "platform/simd.h"

namespace tessoran {

namespace {

// The pixel at x of a 4- or 8-bit record row.
uint8_t pixel_at(const BYTE *row, int bits, int x)
{
    if (bits == 8)
        return row[x];
    return (x & 1) ? row[x / 2] & 0x0F : row[x / 2] >> 4;
}

// Eight pixels from x on as a word (pixel k in byte 7 - k); 0 for pixels at x >= width.
uint64_t eight_pixels(const BYTE *row, int depth, int width, int x)
{
    if (x + 8 <= width) {
        if (depth == 8)
            return load_be64(row + x);
        return unpack_nibbles(uint32_t(row[x / 2]) << 24 | uint32_t(row[x / 2 + 1]) << 16 |
                              uint32_t(row[x / 2 + 2]) << 8 | row[x / 2 + 3]);
    }
    uint64_t pixels = 0;
    for (int k = 0; k < 8 && x + k < width; ++k)
        pixels |= uint64_t(pixel_at(row, depth, x + k)) << (8 * (7 - k));
    return pixels;
}

// Plane bytes c .. plane_bytes - 1 of a record row: blocks of 64 pixels turn eight column words
// into one word per plane at once.
void make_plane_bytes(const BYTE *row, int depth, int width, uint32_t plane_bytes, uint8_t *planes, uint32_t c)
{
    for (; c + 8 <= plane_bytes; c += 8) {
        uint64_t words[8];
        for (int k = 0; k < 8; ++k)
            words[k] = transpose_bits(eight_pixels(row, depth, width, int(8 * (c + k))));
        transpose_bytes(words);
        for (int p = 0; p < depth; ++p)
            store_le64(planes + size_t(p) * plane_bytes + c, words[p]);
    }
    for (; c < plane_bytes; ++c) {
        uint64_t word = transpose_bits(eight_pixels(row, depth, width, int(8 * c)));
        for (int p = 0; p < depth; ++p)
            planes[size_t(p) * plane_bytes + c] = uint8_t(word >> (8 * p));
    }
}

#if TESSORAN_X86
// The plane bytes of an 8-bit row sixteen pixels at a time: with the pixels of each eight in
// reverse order, the top bits of the sixteen bytes are the two bytes of plane 7 (the leftmost
// pixel in each byte's top bit), and adding each byte to itself brings up the next plane's bit.
// Returns the plane bytes made.
TESSORAN_SSE2_FUNCTION uint32_t make_plane_bytes_sse2(const BYTE *row, int width, uint32_t plane_bytes,
                                                      uint8_t *planes)
{
    uint32_t c = 0;
    for (; 8 * c + 16 <= uint32_t(width); c += 2) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + 8 * c));
        v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0x1B), 0x1B);
        v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        for (int p = 7; p >= 0; --p) {
            store_le16(planes + size_t(p) * plane_bytes + c, uint32_t(_mm_movemask_epi8(v)));
            v = _mm_add_epi8(v, v);
        }
    }
    return c;
}
#endif

// A record row as `depth` plane rows of `plane_bytes` bytes each (W16 / 8: the padding pixels
// give 0 bits), with the given vector set.
void make_plane_row_with(iff::vector_set set, const BYTE *row, int depth, int width, uint32_t plane_bytes,
                         uint8_t *planes)
{
    uint32_t c = 0;
#if TESSORAN_X86
    if (set != iff::vector_set::plain && depth == 8)
        c = make_plane_bytes_sse2(row, width, plane_bytes, planes);
#endif
    make_plane_bytes(row, depth, width, plane_bytes, planes, c);
}

// The bytes of one plane row: the width rounded up to 16 pixels, a bit each.
uint32_t plane_row_bytes(int width)
{
    return ((uint32_t(width) + 15) & ~15u) / 8;
}

// Everything after the created file's first write, each row's planes made in `planes`; false
// when a write came up short.
bool write_chunks(HFILE file, const dibst &dib, uint8_t *planes, HWND window)
{
    const BITMAPINFOHEADER &h = dib_header(dib);
    const int depth = h.biBitCount, width = h.biWidth, height = h.biHeight;
    const int colours = 1 << depth;
    const uint32_t plane_bytes = plane_row_bytes(width);
    const uint32_t body_bytes = uint32_t(height) * uint32_t(depth) * plane_bytes;
    bool complete = true;

    uint8_t bmhd[28] = {'B', 'M', 'H', 'D'};
    store_be32(bmhd + 4, 20);
    store_be16(bmhd + 8, uint32_t(width));
    store_be16(bmhd + 10, uint32_t(height));
    bmhd[16] = uint8_t(depth);
    bmhd[22] = 10;
    bmhd[23] = 11;
    store_be16(bmhd + 24, uint32_t(width));
    store_be16(bmhd + 26, uint32_t(height));
    complete &= write_exact(file, bmhd, sizeof bmhd);

    uint8_t cmap[8] = {'C', 'M', 'A', 'P'};
    store_be32(cmap + 4, uint32_t(3 * colours));
    complete &= write_exact(file, cmap, sizeof cmap);
    const RGBQUAD *table = dib_colours(dib);
    for (int j = 0; j < colours; ++j) {
        complete &= write_exact(file, &table[j].rgbRed, 1);
        complete &= write_exact(file, &table[j].rgbGreen, 1);
        complete &= write_exact(file, &table[j].rgbBlue, 1);
    }

    uint8_t body[8] = {'B', 'O', 'D', 'Y'};
    store_be32(body + 4, body_bytes);
    complete &= write_exact(file, body, sizeof body);

    byte_output output;
    initwrite(output, file);
    for (int i = 0; i < height; ++i) {
        send_row_progress(window, i, height);
        make_plane_row_with(iff::vector_set::sse2, dib.pixels + size_t(height - 1 - i) * size_t(dib.stride), depth,
                            width, plane_bytes, planes);
        // The row's bytes go through the buffered writer as writebyte would take them one by one.
        output_bytes(output, planes, uint32_t(depth) * plane_bytes);
    }
    complete &= flushwrite(output);
    complete &= !output.failed;

    uint8_t form_length[4];
    store_be32(form_length, 48 + 3 * uint32_t(colours) + body_bytes);
    complete &= _llseek(file, 4, 0) == 4 && write_exact(file, form_length, sizeof form_length);
    return complete;
}

} // namespace

bool iff::plane_row_using(vector_set set, const BYTE *row, int depth, int width, uint8_t *planes)
{
    if (set == vector_set::avx2 || (!TESSORAN_X86 && set != vector_set::plain))
        return false;
    make_plane_row_with(set, row, depth, width, plane_row_bytes(width), planes);
    return true;
}

int writeiff(const dibst &dib, const char *path, HWND window)
{
    if (!start_writing(dib, window))
        return 0;
    int depth = dib_header(dib).biBitCount;
    if (depth != 4 && depth != 8)
        return refuse_depth(window, texts::iff_needs_4_or_8_bits);
    // BMHD holds 16-bit sizes.
    if (too_large(dib, 65535))
        return refuse_size(window);
    // The buffer for a row's planes is taken before the file is created: without it no file is
    // left behind, and the host sees what a file that cannot be created gives.
    global_block planes(SIZE_T(depth) * plane_row_bytes(dib_header(dib).biWidth));
    if (!planes.ok())
        return give_up(window);
    HFILE file = create_file(path, window);
    if (file == HFILE_ERROR)
        return 0;
    static const uint8_t form[12] = {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'I', 'L', 'B', 'M'};
    bool written = write_exact(file, form, sizeof form) && write_chunks(file, dib, planes.data(), window);
    return finish_file(file, written, window);
}

} // namespace tessoran
