// DIBHalftoneDIB and DIBHalftoneDIBXY: 24-bit images dithered onto the halftone palette.
//
// A result pixel at (x, y), rows counted as stored (bottom row 0), takes its threshold from
// threshold[x mod 8][y mod 8]; each colour channel rounds up to the next cube level where its
// rest exceeds that threshold, and the cube index translates to the palette entry. Within a row
// only x mod 8 varies, so the plain row sets up eight entry points into the step tables and its
// inner loop is three look-ups, two additions and the translation per pixel; the fast row works
// out the cube indices of sixteen pixels at once with SSE2 and looks up only the translation; with
// AVX2 it works on 32 pixels and looks up the translation too, sixteen entries at a time.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "halftone/rows.h"
#include "halftone/tables.h"
#include "image/block.h"
#include "image/checked.h"
#include "image/dib.h"
#include "platform/platform.h"
#include "platform/simd.h"

using namespace tessoran;

namespace {

// The step tables entered at the threshold of each x mod 8 of one result row.
struct row_steps {
    const uint8_t *at[8];
};

row_steps steps_for_row(int row)
{
    row_steps steps;
    for (int p = 0; p < 8; ++p)
        steps.at[p] = halftone::steps.data() + (halftone::max_offset - halftone::threshold[p][row & 7]);
    return steps;
}

// The palette index of one source pixel (blue, green, red) under the given step tables.
inline BYTE dither_pixel(const BYTE *pixel, const uint8_t *step)
{
    constexpr size_t green = halftone::step_entries, red = 2 * halftone::step_entries;
    return halftone::translate[step[pixel[0]] + step[green + pixel[1]] + step[red + pixel[2]]];
}

// Pixels from column `first` on, one at a time.
void dither_tail(const BYTE *source, BYTE *out, size_t first, size_t width, const row_steps &steps)
{
    source += 3 * first;
    for (size_t x = first; x < width; ++x, source += 3)
        out[x] = dither_pixel(source, steps.at[x & 7]);
}

// A result row whose column x reads the source pixel at byte columns[x] of the row.
void dither_row_mapped(const BYTE *source, const uint32_t *columns, BYTE *out, size_t width,
                       const row_steps &steps)
{
    size_t x = 0;
    for (; x + 8 <= width; x += 8) {
#pragma GCC unroll 8
        for (size_t p = 0; p < 8; ++p)
            out[x + p] = dither_pixel(source + columns[x + p], steps.at[p]);
    }
    for (; x < width; ++x)
        out[x] = dither_pixel(source + columns[x], steps.at[x & 7]);
}

bool is_24_bit_image(const dibst &source)
{
    return source.info && source.pixels && dib_header(source).biBitCount == 24;
}

// The result of width x height from `source`, which is a 24-bit image of positive size.
// Result column x reads source column x * source width / width, row y source row
// y * source height / height: nearest neighbour, repeating or skipping pixels.
dibst halftone_of(const dibst &source, int width, int height)
{
    const int32_t source_width = dib_header(source).biWidth;
    const int32_t source_height = dib_header(source).biHeight;

    // Every pixel is written below; only the bytes that pad the rows are zeroed here.
    dibst result = dib_allocate(width, height, 8, nullptr, false);
    if (!result.pixels)
        return result;
    if (result.stride > width)
        for (int y = 0; y < height; ++y)
            std::memset(result.pixels + int64_t(y) * result.stride + width, 0, size_t(result.stride - width));
    for (int i = 0; i < 256; ++i)
        dib_set_colour(result, i, halftone::palette[i].red, halftone::palette[i].green,
                       halftone::palette[i].blue);
    dib_use_palette(result, 256);

    // At the source's width every row reads straight through; otherwise one table gives the
    // source byte column of each result column for all rows.
    global_block columns_block;
    if (width != source_width) {
        uint32_t column_bytes = 0;
        if (checked_size(width, sizeof(uint32_t), &column_bytes))
            columns_block = global_block(column_bytes, GMEM_MOVEABLE);
        if (!columns_block.ok()) {
            deldib(result);
            return dib_error(nullptr);
        }
    }
    uint32_t *columns = reinterpret_cast<uint32_t *>(columns_block.data());
    if (columns)
        for (int x = 0; x < width; ++x)
            columns[x] = uint32_t(int64_t(x) * source_width / width * 3);

    for (int y = 0; y < height; ++y) {
        const int64_t source_row = int64_t(y) * source_height / height;
        const BYTE *in = source.pixels + source_row * source.stride;
        BYTE *out = result.pixels + int64_t(y) * result.stride;
        if (columns)
            dither_row_mapped(in, columns, out, size_t(width), steps_for_row(y));
        else
            halftone::dither_row(in, out, size_t(width), y);
    }
    return result;
}

} // namespace

namespace tessoran::halftone {

void dither_row_plain(const uint8_t *source, uint8_t *out, size_t width, int row)
{
    dither_tail(source, out, 0, width, steps_for_row(row));
}

#if TESSORAN_X86

namespace {

// x / 51 for the sums c + (50 - t) of a channel byte and a threshold offset, as the high half of
// x * 1286: exact for every x the rounding meets.
constexpr uint16_t divide_by_51 = 1286;
constexpr bool divide_by_51_is_exact()
{
    for (uint32_t x = 0; x < uint32_t(step_entries); ++x)
        if ((x * divide_by_51) >> 16 != x / cube_step)
            return false;
    return true;
}
static_assert(divide_by_51_is_exact());

// Sixteen pixels (48 bytes) at a time, the columns starting at a multiple of 16. Each byte gets
// the offset of its pixel's threshold and is divided into its cube level, weighted by its
// channel (36 blue, 6 green, 1 red); the weighted levels of each pixel's three bytes are summed
// where the pixel starts, at sums[3p], whose other bytes are of no use.
TESSORAN_SSE2_FUNCTION void cube_index_sums(const uint8_t *source, uint8_t *sums, size_t blocks, int row)
{
    alignas(16) uint16_t offsets[48], weights[48];
    for (int j = 0; j < 48; ++j) {
        offsets[j] = uint16_t(max_offset - threshold[(j / 3) & 7][row & 7]);
        weights[j] = uint16_t(j % 3 == 0 ? cube_levels * cube_levels : j % 3 == 1 ? cube_levels : 1);
    }
    const __m128i zero = _mm_setzero_si128(), divide = _mm_set1_epi16(short(divide_by_51));
    for (size_t b = 0; b < blocks; ++b, source += 48, sums += 48) {
        __m128i weighted[3];
        for (int i = 0; i < 3; ++i) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(source + 16 * i));
            __m128i low = _mm_unpacklo_epi8(bytes, zero), high = _mm_unpackhi_epi8(bytes, zero);
            low = _mm_add_epi16(low, _mm_load_si128(reinterpret_cast<const __m128i *>(offsets + 16 * i)));
            high =
                _mm_add_epi16(high, _mm_load_si128(reinterpret_cast<const __m128i *>(offsets + 16 * i + 8)));
            low = _mm_mullo_epi16(_mm_mulhi_epu16(low, divide),
                                  _mm_load_si128(reinterpret_cast<const __m128i *>(weights + 16 * i)));
            high = _mm_mullo_epi16(_mm_mulhi_epu16(high, divide),
                                   _mm_load_si128(reinterpret_cast<const __m128i *>(weights + 16 * i + 8)));
            weighted[i] = _mm_packus_epi16(low, high);
        }
        // Byte 3p + the two after it; a pixel's bytes never reach past the block.
        for (int i = 0; i < 3; ++i) {
            const __m128i next = i < 2 ? weighted[i + 1] : zero;
            const __m128i one = _mm_or_si128(_mm_srli_si128(weighted[i], 1), _mm_slli_si128(next, 15));
            const __m128i two = _mm_or_si128(_mm_srli_si128(weighted[i], 2), _mm_slli_si128(next, 14));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(sums + 16 * i),
                             _mm_add_epi8(_mm_add_epi8(weighted[i], one), two));
        }
    }
}

// Pixels at a time between the two passes: the sums of one stretch stay in the first-level cache.
constexpr size_t stretch = 256;

void dither_blocks(const uint8_t *source, uint8_t *out, size_t blocks, int row)
{
    uint8_t sums[3 * stretch];
    for (size_t done = 0; done < blocks * 16; done += stretch) {
        const size_t pixels = std::min(stretch, blocks * 16 - done);
        cube_index_sums(source + 3 * done, sums, pixels / 16, row);
        for (size_t p = 0; p < pixels; ++p)
            out[done + p] = translate[sums[3 * p]];
    }
}

// Thirty-two pixels (96 bytes) at a time, the columns starting at a multiple of 16. Each 128-bit
// lane holds sixteen pixels: the lanes of the three registers are the first and the second
// sixteen pixels' 48 bytes. Every byte gets its threshold offset and is divided into its cube
// level; the levels of each channel are gathered into one register in pixel order, weighted and
// summed, and the cube indices translated through fourteen sixteen-entry parts of the table.
TESSORAN_AVX2_FUNCTION void dither_blocks_avx2(const uint8_t *source, uint8_t *out, size_t pairs, int row)
{
    alignas(16) uint16_t offsets[48];
    for (int j = 0; j < 48; ++j)
        offsets[j] = uint16_t(max_offset - threshold[(j / 3) & 7][row & 7]);
    __m256i offset[6];
    for (int k = 0; k < 6; ++k)
        offset[k] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(offsets + 8 * k)));
    // gather[c][i]: from register i, the bytes of channel c (0 blue, 1 green, 2 red) of the pixels
    // it holds, moved to their pixel's position; -1 (0x80 and up) gives 0.
    alignas(32) int8_t gather[3][3][32];
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 32; ++k) {
                const int byte = 3 * (k & 15) + c - 16 * i;
                gather[c][i][k] = int8_t(byte >= 0 && byte < 16 ? byte : -1);
            }
    alignas(32) uint8_t parts[14][32];
    for (int g = 0; g < 14; ++g)
        for (int k = 0; k < 32; ++k) {
            const int index = 16 * g + (k & 15);
            parts[g][k] = index < cube_size ? translate[index] : 0;
        }
    const __m256i zero = _mm256_setzero_si256(), divide = _mm256_set1_epi16(short(divide_by_51));
    const __m256i in_part = _mm256_set1_epi8(0x70), next_part = _mm256_set1_epi8(16);
    for (size_t b = 0; b < pairs; ++b, source += 96, out += 32) {
        __m256i levels[3];
        for (int i = 0; i < 3; ++i) {
            const __m256i bytes = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(source + 16 * i))),
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(source + 48 + 16 * i)), 1);
            __m256i low = _mm256_add_epi16(_mm256_unpacklo_epi8(bytes, zero), offset[2 * i]);
            __m256i high = _mm256_add_epi16(_mm256_unpackhi_epi8(bytes, zero), offset[2 * i + 1]);
            levels[i] = _mm256_packus_epi16(_mm256_mulhi_epu16(low, divide), _mm256_mulhi_epu16(high, divide));
        }
        __m256i channel[3];
        for (int c = 0; c < 3; ++c) {
            __m256i gathered = zero;
            for (int i = 0; i < 3; ++i)
                gathered = _mm256_or_si256(
                    gathered, _mm256_shuffle_epi8(levels[i], _mm256_load_si256(reinterpret_cast<const __m256i *>(gather[c][i]))));
            channel[c] = gathered;
        }
        // 36 blue + 6 green + red, in 16-bit shifts whose bytes never carry (levels are at most 5).
        const __m256i blue = channel[0], green = channel[1];
        __m256i index = _mm256_add_epi8(_mm256_slli_epi16(blue, 5), _mm256_slli_epi16(blue, 2));
        index = _mm256_add_epi8(index, _mm256_add_epi8(_mm256_slli_epi16(green, 2), _mm256_slli_epi16(green, 1)));
        index = _mm256_add_epi8(index, channel[2]);
        // Part g holds the indices 16g .. 16g + 15: index - 16g lands in 0x70..0x7F after the
        // saturating add exactly for those, every other index has its top bit set and gives 0.
        __m256i result = zero;
        for (int g = 0; g < 14; ++g) {
            const __m256i part = _mm256_load_si256(reinterpret_cast<const __m256i *>(parts[g]));
            result = _mm256_or_si256(result, _mm256_shuffle_epi8(part, _mm256_adds_epu8(index, in_part)));
            index = _mm256_sub_epi8(index, next_part);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), result);
    }
}

} // namespace

bool dither_row_using(vector_set set, const uint8_t *source, uint8_t *out, size_t width, int row)
{
    size_t done = 0;
    if (set == vector_set::avx2) {
        if (!cpu_has_avx2())
            return false;
        done = width / 32 * 32;
        dither_blocks_avx2(source, out, width / 32, row);
    }
    const size_t blocks = (width - done) / 16;
    dither_blocks(source + 3 * done, out + done, blocks, row);
    done += 16 * blocks;
    dither_tail(source, out, done, width, steps_for_row(row));
    return true;
}

void dither_row(const uint8_t *source, uint8_t *out, size_t width, int row)
{
    static const bool avx2 = cpu_has_avx2();
    dither_row_using(avx2 ? vector_set::avx2 : vector_set::sse2, source, out, width, row);
}

#else

bool dither_row_using(vector_set, const uint8_t *, uint8_t *, size_t, int)
{
    return false;
}

void dither_row(const uint8_t *source, uint8_t *out, size_t width, int row)
{
    dither_row_plain(source, out, width, row);
}

#endif

} // namespace tessoran::halftone

extern "C" {

TESSORAN_PUBLIC dibst TESSORAN_API DIBHalftoneDIB(dibst source)
{
    // Only a 24-bit image can be converted; an error-form record has no header to look at.
    if (!is_24_bit_image(source))
        return dib_error(nullptr);
    return halftone_of(source, dib_header(source).biWidth, dib_header(source).biHeight);
}

TESSORAN_PUBLIC dibst TESSORAN_API DIBHalftoneDIBXY(dibst source, int width, int height)
{
    if (!is_24_bit_image(source) || width <= 0 || height <= 0)
        return dib_error(nullptr);
    // The sampling products x * source width and y * source height are 32-bit quantities of
    // the interface; sizes that take them past that range are refused, as is a source without
    // pixels to sample.
    const int64_t source_width = dib_header(source).biWidth;
    const int64_t source_height = dib_header(source).biHeight;
    if (source_width <= 0 || source_height <= 0 || (width - 1) * source_width > INT32_MAX ||
        (height - 1) * source_height > INT32_MAX)
        return dib_error(nullptr);
    return halftone_of(source, width, height);
}

} // extern "C"
