// The IFF reader: FORM files of type "ILBM" of 1 to 8 planes (palette pictures, Extra
// Half-Brite and hold-and-modify) and of 24, 32, 48 and 64 planes ("deep": red, green, blue and
// alpha planes of 8 or 16 bits), of type "PBM " (a byte per pixel), plain or
// ByteRun1-compressed, with or without a mask plane, and of types "RGBN" and "RGB8" (runs of
// 12- and 24-bit colours).
//
//   0   "FORM", the form length (not used), "ILBM", "PBM ", "RGBN" or "RGB8"
//   12  chunks until the BODY: BMHD (20 bytes: width, height, x, y, planes, masking,
//       compression, pad, transparent colour, x and y aspect, page width and height), CMAP
//       (red, green, blue per colour), CAMG (the Amiga display mode: 0x800 hold-and-modify,
//       0x80 Extra Half-Brite), anything else passed over
//   BODY, row by row from the top: for ILBM one plane row of W16 / 8 bytes for each plane,
//       for PBM W16 bytes; with masking 1 one more plane row (W16 / 8 or W16 bytes) that is
//       read and dropped. For RGBN and RGB8 a stream of runs over the whole picture. Nothing
//       after the BODY is read.
//
// Sizes and lengths come from the file: a chunk that reaches past the end of the input ends
// the search for the BODY, and a BODY cut short reads as zero bytes.
#include <algorithm>
#include <cstring>

#include "codecs/iff/byterun1.h"
#include "codecs/iff/iff.h"
#include "codecs/iff/planes.h"
#include "image/block.h"
#include "image/checked.h"
#include "image/dib.h"
#include "image/pixels.h"
#include "io/bytes.h"
#include "io/progress.h"
#include "io/reader.h"
#include "io/texts.h"
#include "platform/simd.h"

namespace tessoran {

namespace {

enum class form_type { ilbm, pbm, rgbn, rgb8 };

// Display modes of the CAMG chunk.
constexpr uint32_t mode_ham = 0x800;
constexpr uint32_t mode_half_brite = 0x80;

// The BMHD fields the reader uses. Until a BMHD comes the picture is 10 x 10 at 8 planes, but
// a BODY before any BMHD is refused.
struct picture_header {
    int width = 10;  // 0..65535
    int height = 10; // 0..65535
    int planes = 8;  // 1..8, 24, 32, 48 or 64 once a BMHD was read (13 or 25 for RGBN, RGB8)
    bool masked = false;
    bool compressed = false;
    bool seen = false;
    uint32_t modes = 0; // CAMG
};

// What a BODY holds, and so how its rows become the record's.
enum class picture_kind {
    indexed,    // palette indices in 1 to 8 planes (or a byte a pixel for PBM)
    half_brite, // 6 planes: 32 colours and the same at half brightness
    ham,        // hold-and-modify: 2 control planes over 3 to 6 colour planes
    deep,       // red, green, blue (and alpha) planes of 8 or 16 bits each
    runs,       // RGBN or RGB8 colour runs
};

struct colour_map {
    uint8_t bytes[256 * 3] = {}; // red, green, blue
    int entries = 0;             // colours the file supplied, 0..256
};

// True when no byte is left to read.
bool input_done(byte_input &input)
{
    return input_at_hand(input).size == 0 && !input_refill(input);
}

bool known_planes(form_type type, int planes)
{
    switch (type) {
    case form_type::ilbm: return (planes >= 1 && planes <= 8) || planes == 24 || planes == 32 || planes == 48 || planes == 64;
    case form_type::pbm: return planes == 8 || planes == 4; // 4 is refused at the BODY, as before
    case form_type::rgbn: return planes == 13;
    case form_type::rgb8: return planes == 25;
    }
    return false;
}

// The BMHD's 20 bytes; what the input does not hold reads as 0.
refusal read_picture_header(byte_input &input, form_type type, picture_header &h)
{
    uint8_t data[20] = {};
    input_read(input, data, sizeof data);
    if (!known_planes(type, data[8]))
        return refusal::unsupported;
    h.width = load_be16(data);
    h.height = load_be16(data + 2);
    h.planes = data[8];
    h.masked = data[9] == 1;
    h.compressed = data[10] != 0;
    h.seen = true;
    return refusal::none;
}

// One plane row of `count` bytes stored as they are; what the input lacks is 0.
void read_plain(byte_input &input, uint8_t *out, uint32_t count)
{
    uint32_t got = input_read(input, out, count);
    std::memset(out + got, 0, count - got);
}

// One plane row of `count` bytes in ByteRun1: a control byte n, then for n = 0..127 the next
// n + 1 bytes as they are, for n = -1..-127 one byte taken 1 - n times, for -128 nothing. The
// decoder starts afresh at every plane row; a run that reaches past the row's end is cut there
// (the bytes of a literal run beyond it are read and dropped), so nothing lands outside the
// row. After the end of the input every byte is 0. `out` has iff::row_slack bytes after the row.
void read_byterun1(byte_input &input, uint8_t *out, uint32_t count)
{
    // While a whole run of any kind is at hand, the runs are taken straight from the input's
    // bytes.
    const input_bytes at_hand = input_at_hand(input);
    const iff::unpacked fast = iff::unpack_runs(at_hand.data, at_hand.size, out, count);
    input_take(input, fast.used);
    uint32_t x = fast.made;
    while (x < count) {
        int control = input_byte(input);
        if (control < 0)
            break;
        if (control < 128) {
            uint32_t run = uint32_t(control) + 1, kept = std::min(run, count - x);
            uint32_t got = input_read(input, out + x, kept);
            std::memset(out + x + got, 0, kept - got);
            input_skip(input, run - kept);
            x += kept;
        } else if (control > 128) {
            uint32_t run = 257 - uint32_t(control), kept = std::min(run, count - x);
            std::memset(out + x, readbyte(input), kept);
            x += kept;
        }
    }
    std::memset(out + x, 0, count - x);
}

// Bit p of the eight pixels of byte column `column`: plane p's byte there, in byte p.
template <int planes> uint64_t plane_column(const uint8_t *rows, uint32_t plane_bytes, uint32_t column)
{
    uint64_t word = 0;
    for (int p = 0; p < planes; ++p)
        word |= uint64_t(rows[size_t(p) * plane_bytes + column]) << (8 * p);
    return word;
}

// Eight pixels of a 4- or 8-bit row from their column word (bit p of each in byte p).
template <int bits> void store_eight(uint64_t column, BYTE *row, int x)
{
    uint64_t pixels = transpose_bits(column);
    if (bits == 8) {
        store_be64(row + x, pixels);
    } else {
        uint32_t packed = pack_nibbles(pixels);
        for (int i = 0; i < 4; ++i)
            row[x / 2 + i] = uint8_t(packed >> (8 * (3 - i)));
    }
}

#if TESSORAN_X86
// One step of the transpose of 8 x 8 bit matrices held across eight plane registers (register
// i, bit b of each byte: plane i, pixel 7 - b): the bits of `low` whose position has the bit
// `shift` set change places with the bits of `high` (the register `shift` further on) `shift`
// lower. `mask` is the positions without that bit (0x55, 0x33 or 0x0F in every byte).
template <int shift> TESSORAN_SSE2_FUNCTION inline void exchange_bits(__m128i &low, __m128i &high, __m128i mask)
{
    __m128i t = _mm_and_si128(_mm_xor_si128(_mm_srli_epi16(low, shift), high), mask);
    high = _mm_xor_si128(high, t);
    low = _mm_xor_si128(low, _mm_slli_epi16(t, shift));
}

template <int shift> TESSORAN_AVX2_FUNCTION inline void exchange_bits(__m256i &low, __m256i &high, __m256i mask)
{
    __m256i t = _mm256_and_si256(_mm256_xor_si256(_mm256_srli_epi16(low, shift), high), mask);
    high = _mm256_xor_si256(high, t);
    low = _mm256_xor_si256(low, _mm256_slli_epi16(t, shift));
}

// The 8-bit pixels x .. of a row from `planes` plane rows (plane p supplies bit p), 128 at a
// time while they lie inside the width; the next x. The 8 x 8 bit matrices (plane by pixel) are
// transposed across the plane registers first, sixteen bytes of each at once: three exchanges
// of bit fields between pairs of registers, after which register r holds, for every eight
// pixels, the byte of pixel 7 - r. Interleaving the registers' bytes, the last first, then
// gives the pixels in order.
template <int planes>
TESSORAN_SSE2_FUNCTION int store_planar_128(const uint8_t *rows, uint32_t plane_bytes, int width, BYTE *row, int x)
{
    const __m128i m1 = _mm_set1_epi8(0x55), m2 = _mm_set1_epi8(0x33), m4 = _mm_set1_epi8(0x0F);
    for (; x + 128 <= width; x += 128) {
        __m128i p[8];
        for (int i = 0; i < 8; ++i)
            p[i] = i < planes ? _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows + size_t(i) * plane_bytes + x / 8))
                              : _mm_setzero_si128();
        for (int i : {0, 2, 4, 6})
            exchange_bits<1>(p[i], p[i + 1], m1);
        for (int i : {0, 1, 4, 5})
            exchange_bits<2>(p[i], p[i + 2], m2);
        for (int i : {0, 1, 2, 3})
            exchange_bits<4>(p[i], p[i + 4], m4);
        __m128i a[8], b[8], c[8];
        for (int i = 0; i < 4; ++i) { // pixels 2i and 2i + 1 of each eight
            a[2 * i] = _mm_unpacklo_epi8(p[7 - 2 * i], p[6 - 2 * i]);
            a[2 * i + 1] = _mm_unpackhi_epi8(p[7 - 2 * i], p[6 - 2 * i]);
        }
        for (int h = 0; h < 2; ++h) // pixels 0-3 of each eight, then 4-7
            for (int i = 0; i < 2; ++i) {
                b[4 * h + 2 * i] = _mm_unpacklo_epi16(a[4 * h + i], a[4 * h + i + 2]);
                b[4 * h + 2 * i + 1] = _mm_unpackhi_epi16(a[4 * h + i], a[4 * h + i + 2]);
            }
        for (int i = 0; i < 4; ++i) { // pixels 32i .. 32i + 31
            c[2 * i] = _mm_unpacklo_epi32(b[i], b[i + 4]);
            c[2 * i + 1] = _mm_unpackhi_epi32(b[i], b[i + 4]);
        }
        for (int j = 0; j < 8; ++j)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(row + x + 16 * j), c[j]);
    }
    return x;
}

// The same 256 pixels at a time with AVX2: each 128-bit lane works as above, the low lane on the
// first 128 pixels and the high lane on the next; the lanes of two results are then paired into
// 32 pixels in order.
template <int planes>
TESSORAN_AVX2_FUNCTION int store_planar_256(const uint8_t *rows, uint32_t plane_bytes, int width, BYTE *row, int x)
{
    const __m256i m1 = _mm256_set1_epi8(0x55), m2 = _mm256_set1_epi8(0x33), m4 = _mm256_set1_epi8(0x0F);
    for (; x + 256 <= width; x += 256) {
        __m256i p[8];
        for (int i = 0; i < 8; ++i)
            p[i] = i < planes ? _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rows + size_t(i) * plane_bytes + x / 8))
                              : _mm256_setzero_si256();
        for (int i : {0, 2, 4, 6})
            exchange_bits<1>(p[i], p[i + 1], m1);
        for (int i : {0, 1, 4, 5})
            exchange_bits<2>(p[i], p[i + 2], m2);
        for (int i : {0, 1, 2, 3})
            exchange_bits<4>(p[i], p[i + 4], m4);
        __m256i a[8], b[8], c[8];
        for (int i = 0; i < 4; ++i) {
            a[2 * i] = _mm256_unpacklo_epi8(p[7 - 2 * i], p[6 - 2 * i]);
            a[2 * i + 1] = _mm256_unpackhi_epi8(p[7 - 2 * i], p[6 - 2 * i]);
        }
        for (int h = 0; h < 2; ++h)
            for (int i = 0; i < 2; ++i) {
                b[4 * h + 2 * i] = _mm256_unpacklo_epi16(a[4 * h + i], a[4 * h + i + 2]);
                b[4 * h + 2 * i + 1] = _mm256_unpackhi_epi16(a[4 * h + i], a[4 * h + i + 2]);
            }
        for (int i = 0; i < 4; ++i) {
            c[2 * i] = _mm256_unpacklo_epi32(b[i], b[i + 4]);
            c[2 * i + 1] = _mm256_unpackhi_epi32(b[i], b[i + 4]);
        }
        for (int j = 0; j < 8; j += 2) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(row + x + 16 * j),
                                _mm256_permute2x128_si256(c[j], c[j + 1], 0x20));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(row + x + 128 + 16 * j),
                                _mm256_permute2x128_si256(c[j], c[j + 1], 0x31));
        }
    }
    return x;
}
#endif

// `planes` plane rows as the pixels of a 4- or 8-bit row, 8-bit rows with the vector set `set`
// (which the build and the processor run). Plane p supplies bit p of each pixel; the pixels at
// x >= width are row padding and are not stored. Without vectors, blocks of 64 pixels take one
// word from each plane and turn them into eight column words at once.
template <int planes, int bits>
void store_planar_row_with(iff::vector_set set, const uint8_t *rows, uint32_t plane_bytes, int width, BYTE *row)
{
    int x = 0;
#if TESSORAN_X86
    if constexpr (bits == 8) {
        if (set == iff::vector_set::avx2)
            x = store_planar_256<planes>(rows, plane_bytes, width, row, x);
        if (set != iff::vector_set::plain)
            x = store_planar_128<planes>(rows, plane_bytes, width, row, x);
    }
#else
    (void)set;
#endif
    for (; x + 64 <= width; x += 64) {
        uint64_t words[8] = {};
        for (int p = 0; p < planes; ++p)
            words[p] = load_le64(rows + size_t(p) * plane_bytes + x / 8);
        transpose_bytes(words);
        for (int c = 0; c < 8; ++c)
            store_eight<bits>(words[c], row, x + 8 * c);
    }
    for (; x + 8 <= width; x += 8)
        store_eight<bits>(plane_column<planes>(rows, plane_bytes, uint32_t(x / 8)), row, x);
    const int n = width - x;
    if (n == 0)
        return;
    uint64_t pixels = transpose_bits(plane_column<planes>(rows, plane_bytes, uint32_t(x / 8)));
    for (int k = 0; k < n; ++k) {
        if (bits == 8)
            row[x + k] = lane_of(pixels, k);
        else if (k % 2 == 0)
            row[(x + k) / 2] = uint8_t(lane_of(pixels, k) << 4);
        else
            row[(x + k) / 2] |= lane_of(pixels, k);
    }
}

// The best vector set the build and the processor run.
iff::vector_set best_vector_set()
{
#if TESSORAN_X86
    return cpu_has_avx2() ? iff::vector_set::avx2 : iff::vector_set::sse2;
#else
    return iff::vector_set::plain;
#endif
}

template <int planes, int bits> void store_planar_row(const uint8_t *rows, uint32_t plane_bytes, int width, BYTE *row)
{
    static const iff::vector_set best = best_vector_set();
    store_planar_row_with<planes, bits>(best, rows, plane_bytes, width, row);
}

// One plane is the row of a 1-bit record; the bits past the width are padding and stay 0.
void store_one_plane(const uint8_t *rows, uint32_t, int width, BYTE *row)
{
    size_t bytes = (size_t(width) + 7) / 8;
    std::memcpy(row, rows, bytes);
    if (width % 8)
        row[bytes - 1] &= uint8_t(0xFF << (8 - width % 8));
}

using planar_store = void (*)(const uint8_t *rows, uint32_t plane_bytes, int width, BYTE *row);

// The store for `planes` planes into a row of `bits` (1 for one plane, 4 for two to four, 8 for
// up to eight).
planar_store store_for(int planes, int bits)
{
    if (bits == 4) {
        constexpr planar_store four[] = {store_planar_row<2, 4>, store_planar_row<3, 4>, store_planar_row<4, 4>};
        return planes == 4 ? four[2] : planes == 3 ? four[1] : four[0];
    }
    if (bits == 1)
        return store_one_plane;
    constexpr planar_store eight[] = {store_planar_row<1, 8>, store_planar_row<2, 8>, store_planar_row<3, 8>,
                                      store_planar_row<4, 8>, store_planar_row<5, 8>, store_planar_row<6, 8>,
                                      store_planar_row<7, 8>, store_planar_row<8, 8>};
    return eight[planes - 1];
}

picture_kind kind_of(form_type type, const picture_header &h)
{
    if (type == form_type::rgbn || type == form_type::rgb8)
        return picture_kind::runs;
    if (type == form_type::pbm)
        return picture_kind::indexed;
    if (h.planes > 8)
        return picture_kind::deep;
    if ((h.modes & mode_ham) && h.planes >= 5)
        return picture_kind::ham;
    if ((h.modes & mode_half_brite) && h.planes == 6)
        return picture_kind::half_brite;
    return picture_kind::indexed;
}

// Depth of the record: palette records of 1 bit (one plane), 4 bits (two to four) or 8 bits
// (five to eight, Extra Half-Brite, PBM); 24 bits for hold-and-modify, deep and run pictures.
int record_bits(picture_kind kind, const picture_header &h)
{
    if (kind != picture_kind::indexed && kind != picture_kind::half_brite)
        return 24;
    return h.planes == 1 ? 1 : h.planes <= 4 ? 4 : 8;
}

// The colours of the CMAP replace the first entries of the depth's default colours (black and
// white, 16 or 256 greys). Extra Half-Brite pictures have 64: the 32 of the CMAP and each of
// them at half brightness.
void set_palette(dibst &dib, const colour_map &map, int bits, picture_kind kind)
{
    int entries = dib_set_default_colours(dib, bits);
    for (int j = 0; j < std::min(map.entries, entries); ++j)
        dib_set_colour(dib, j, map.bytes[3 * j], map.bytes[3 * j + 1], map.bytes[3 * j + 2]);
    if (kind == picture_kind::half_brite) {
        for (int j = 0; j < 32; ++j)
            dib_set_colour(dib, 32 + j, map.bytes[3 * j] >> 1, map.bytes[3 * j + 1] >> 1, map.bytes[3 * j + 2] >> 1);
        entries = 64;
    }
    dib_use_palette(dib, entries);
}

// A channel modified by a hold-and-modify value of `bits` bits: the value becomes its top bits,
// and the bits below keep the channel's, as the display hardware does (4 bits replace the high
// nibble of the colour to the left).
uint8_t modify(uint8_t channel, uint32_t value, int bits)
{
    const int low = 8 - bits;
    return uint8_t(value << low | (channel & ((1u << low) - 1)));
}

// Hold-and-modify pixels (their indices in `indices`) as blue, green, red: the top two bits say
// whether the rest is a colour of the map (0), or modifies the blue (1), red (2) or green (3) of
// the pixel to the left, whose other channels it keeps. A row starts from colour 0.
void store_ham_row(const uint8_t *indices, int width, int planes, const colour_map &map, BYTE *row)
{
    const int value_bits = planes - 2;
    const uint32_t value_mask = (1u << value_bits) - 1;
    uint8_t red = map.bytes[0], green = map.bytes[1], blue = map.bytes[2];
    for (int x = 0; x < width; ++x) {
        uint32_t value = indices[x] & value_mask;
        switch (indices[x] >> value_bits) {
        case 0:
            red = map.bytes[3 * value], green = map.bytes[3 * value + 1], blue = map.bytes[3 * value + 2];
            break;
        case 1: blue = modify(blue, value, value_bits); break;
        case 2: red = modify(red, value, value_bits); break;
        default: green = modify(green, value, value_bits); break;
        }
        row[3 * size_t(x)] = blue;
        row[3 * size_t(x) + 1] = green;
        row[3 * size_t(x) + 2] = red;
    }
}

// Deep pictures: channel c (red, green, blue, then alpha, which is dropped) is planes c * n to
// c * n + n - 1 (n = 8 or 16, the lowest bit first). 16-bit values are narrowed to 8 bits with
// rounding. `scratch` holds two rows of bytes.
void store_deep_row(const uint8_t *rows, uint32_t plane_bytes, int width, int planes, uint8_t *scratch, BYTE *row)
{
    const int channels = planes == 32 || planes == 64 ? 4 : 3;
    const int bits = planes / channels; // 8 or 16
    for (int c = 0; c < 3; ++c) {
        const uint8_t *first = rows + size_t(c) * bits * plane_bytes;
        store_planar_row<8, 8>(first, plane_bytes, width, scratch);
        if (bits == 16)
            store_planar_row<8, 8>(first + 8 * size_t(plane_bytes), plane_bytes, width, scratch + width);
        BYTE *to = row + 2 - c;
        for (int x = 0; x < width; ++x, to += 3) {
            uint32_t v = bits == 16 ? (uint32_t(scratch[width + x]) << 8 | scratch[x]) : scratch[x];
            *to = bits == 16 ? narrow16(v) : uint8_t(v);
        }
    }
}

// RGBN and RGB8 bodies: runs of one colour, a run going on into the next rows. A run is a
// big-endian word of 16 bits (RGBN: red, green, blue of 4 bits, a genlock bit, a count of 3
// bits) or 32 bits (RGB8: red, green, blue of 8 bits, a genlock bit, a count of 7 bits); a count
// of 0 is followed by a count byte, and a count byte of 0 by a 16-bit count. The runs fill the
// record row by row from the top; after the end of the input the rest stays 0.
void read_runs(byte_input &input, form_type type, const dibst &dib, int width, int height, HWND window)
{
    const bool rgb8 = type == form_type::rgb8;
    uint8_t blue = 0, green = 0, red = 0;
    uint32_t left = 0; // pixels of the current run still to place
    for (int y = 0; y < height; ++y) {
        send_row_progress(window, y, height);
        BYTE *row = dib.pixels + size_t(height - 1 - y) * size_t(dib.stride);
        for (int x = 0; x < width;) {
            if (left == 0) {
                uint8_t word[4] = {};
                uint32_t size = rgb8 ? 4 : 2;
                if (input_read(input, word, size) < size) {
                    send_rows_skipped(window, y, height);
                    return;
                }
                if (rgb8) {
                    red = word[0], green = word[1], blue = word[2];
                    left = word[3] & 0x7F;
                } else {
                    red = uint8_t((word[0] >> 4) * 17), green = uint8_t((word[0] & 15) * 17);
                    blue = uint8_t((word[1] >> 4) * 17);
                    left = word[1] & 7;
                }
                if (left == 0) {
                    left = uint32_t(std::max(input_byte(input), 0));
                    if (left == 0) {
                        uint8_t count[2] = {};
                        input_read(input, count, 2);
                        left = load_be16(count);
                    }
                }
                continue;
            }
            uint32_t n = std::min<uint32_t>(left, uint32_t(width - x));
            for (BYTE *to = row + 3 * size_t(x), *end = to + 3 * size_t(n); to < end; to += 3)
                to[0] = blue, to[1] = green, to[2] = red;
            x += int(n);
            left -= n;
        }
    }
}

// How many rows of the picture the whole file can fill at its densest coding, the row it ends
// in counted whole; the record's rows past them are what a file cut short leaves blank. Plain
// file rows (`file_row` bytes: every plane and the mask) take their bytes as they are; ByteRun1
// gives at most 128 bytes for 2 (a repeat code and its byte); an RGBN or RGB8 run word with a
// count byte of 0 and a 16-bit count, 5 or 7 bytes, gives at most 65535 pixels (and one run more
// where the file ends inside its count). So the measure
// is the file's own rows, whatever record they become (hold-and-modify and deep rows widen to 24
// bits, runs fill 3 bytes a pixel).
uint64_t rows_the_file_fills(byte_input &input, form_type type, const picture_header &h, uint64_t file_row)
{
    const uint64_t size = input_size(input);
    uint64_t units, per_row;
    if (type == form_type::rgbn || type == form_type::rgb8) {
        units = size / (type == form_type::rgbn ? 5 : 7) * 65535 + 65535;
        per_row = uint64_t(h.width);
    } else {
        units = h.compressed ? size * 64 : size;
        per_row = file_row;
    }
    return (units + per_row - 1) / per_row;
}

read_result read_body(byte_input &input, form_type type, const picture_header &h, const colour_map &map,
                      HWND window)
{
    if (!h.seen)
        return refused(refusal::bad_header);
    // Byte-per-pixel rows do not fit a 4-bit record.
    if (type == form_type::pbm && h.planes != 8)
        return refused(refusal::unsupported);
    if (h.width == 0 || h.height == 0)
        return refused(refusal::bad_size);
    const picture_kind kind = kind_of(type, h);
    const int bits = record_bits(kind, h);
    int32_t stride = stride_for(h.width, bits);
    uint32_t image_bytes = 0;
    if (!checked_size(stride, h.height, &image_bytes))
        return refused(refusal::bad_size);

    const uint32_t w16 = (uint32_t(h.width) + 15) & ~15u;
    const uint32_t plane_bytes = type == form_type::ilbm ? w16 / 8 : w16;
    const int image_planes = type == form_type::ilbm ? h.planes : 1;
    const int row_planes = image_planes + (h.masked ? 1 : 0);
    // One file row: the image planes, then the mask plane row, which is dropped; after it two
    // rows of bytes for the indices of hold-and-modify pixels or the channels of deep ones, and
    // room for the wide stores of the ByteRun1 decoder past the last plane row.
    const size_t file_row = size_t(row_planes) * plane_bytes;
    if (uint64_t(stride) * uint64_t(h.height) >
        rows_the_file_fills(input, type, h, file_row) * uint64_t(stride) + declared_size_allowance)
        return refused(refusal::bad_size);

    // Rows of planes or of bytes are written whole, so their block is taken unzeroed: each row's
    // padding, and the rows after the end of the input, are cleared below. RGBN and RGB8 runs
    // leave what the input does not reach as the zeroed block has it.
    dibst dib = dib_allocate(h.width, h.height, bits, nullptr, kind == picture_kind::runs);
    if (!dib.pixels)
        return refused(refusal::no_memory);
    if (bits <= 8)
        set_palette(dib, map, bits, kind);
    if (kind == picture_kind::runs) {
        read_runs(input, type, dib, h.width, h.height, window);
        return {dib, refusal::none};
    }

    global_block row(file_row + 2 * size_t(w16) + iff::row_slack);
    if (!row.ok()) {
        deldib(dib);
        return refused(refusal::no_memory);
    }
    uint8_t *scratch = row.data() + file_row;
    const planar_store store = type == form_type::ilbm && h.planes <= 8
                                   ? store_for(h.planes, kind == picture_kind::ham ? 8 : bits)
                                   : nullptr;

    const size_t row_bytes = (size_t(h.width) * size_t(bits) + 7) / 8;
    for (int i = 0; i < h.height; ++i) {
        send_row_progress(window, i, h.height);
        // Once the input is used up the remaining rows (the first ones of the block) are 0, and
        // the host hears the last row's percentage at once.
        if (input_done(input)) {
            std::memset(dib.pixels, 0, size_t(h.height - i) * size_t(stride));
            send_rows_skipped(window, i, h.height);
            break;
        }
        // An unpacked row whose bytes are all at hand is used where it lies.
        const uint8_t *planes = row.data();
        const input_bytes at_hand = input_at_hand(input);
        if (!h.compressed && at_hand.size >= file_row) {
            planes = at_hand.data;
            input_take(input, file_row);
        } else {
            for (int p = 0; p < row_planes; ++p) {
                uint8_t *plane = row.data() + size_t(p) * plane_bytes;
                if (h.compressed)
                    read_byterun1(input, plane, plane_bytes);
                else
                    read_plain(input, plane, plane_bytes);
            }
        }
        BYTE *target = dib.pixels + size_t(h.height - 1 - i) * size_t(stride);
        if (type == form_type::pbm) {
            std::memcpy(target, planes, size_t(h.width));
        } else if (kind == picture_kind::deep) {
            store_deep_row(planes, plane_bytes, h.width, h.planes, scratch, target);
        } else if (kind == picture_kind::ham) {
            store(planes, plane_bytes, h.width, scratch);
            store_ham_row(scratch, h.width, h.planes, map, target);
        } else {
            store(planes, plane_bytes, h.width, target);
        }
        std::memset(target + row_bytes, 0, size_t(stride) - row_bytes);
    }
    return {dib, refusal::none};
}

} // namespace

bool iff::planar_row_using(vector_set set, const uint8_t *rows, uint32_t plane_bytes, int planes, int width,
                           uint8_t *row)
{
#if TESSORAN_X86
    if (set == vector_set::avx2 && !cpu_has_avx2())
        return false;
#else
    if (set != vector_set::plain)
        return false;
#endif
    using with = void (*)(vector_set, const uint8_t *, uint32_t, int, BYTE *);
    constexpr with eight[] = {store_planar_row_with<1, 8>, store_planar_row_with<2, 8>, store_planar_row_with<3, 8>,
                              store_planar_row_with<4, 8>, store_planar_row_with<5, 8>, store_planar_row_with<6, 8>,
                              store_planar_row_with<7, 8>, store_planar_row_with<8, 8>};
    eight[planes - 1](set, rows, plane_bytes, width, row);
    return true;
}

read_result iff_decode(byte_input &input, HWND window)
{
    uint8_t header[12];
    if (input_read(input, header, sizeof header) < sizeof header)
        return refused(refusal::truncated);
    if (!sametag(header, "FORM"))
        return refused(refusal::not_this_format);
    form_type type;
    if (sametag(header + 8, "ILBM"))
        type = form_type::ilbm;
    else if (sametag(header + 8, "PBM "))
        type = form_type::pbm;
    else if (sametag(header + 8, "RGBN"))
        type = form_type::rgbn;
    else if (sametag(header + 8, "RGB8"))
        type = form_type::rgb8;
    else
        return refused(refusal::not_this_format);

    picture_header picture;
    colour_map map;
    for (;;) {
        uint8_t id[4];
        // No BODY before the end, or a nested FORM: there is no picture to read.
        if (input_read(input, id, 4) < 4 || sametag(id, "FORM"))
            return refused(refusal::bad_header);
        uint8_t length_bytes[4];
        uint64_t length = input_read(input, length_bytes, 4) == 4 ? load_be32(length_bytes) : 0;
        uint64_t padded = length + (length & 1); // 64 bits: 0xFFFFFFFF + 1 does not wrap to 0
        uint64_t used = 0;
        if (sametag(id, "BMHD")) {
            refusal why = read_picture_header(input, type, picture);
            if (why != refusal::none)
                return refused(why);
            used = 20;
        } else if (sametag(id, "CMAP")) {
            // At most 256 colours are kept; the rest of a longer chunk is passed over below.
            uint32_t kept = uint32_t(std::min<uint64_t>(padded, sizeof map.bytes));
            if (input_read(input, map.bytes, kept) < kept)
                return refused(refusal::bad_header);
            map.entries = std::max(map.entries, int(std::min<uint64_t>(length / 3, 256)));
            used = kept;
        } else if (sametag(id, "CAMG")) {
            uint8_t modes[4] = {};
            used = std::min<uint64_t>(padded, 4);
            input_read(input, modes, uint32_t(used));
            picture.modes = load_be32(modes);
        } else if (sametag(id, "BODY")) {
            return read_body(input, type, picture, map, window);
        }
        // A chunk that reaches past the end of the input has no BODY after it.
        if (padded > used && input_skip(input, padded - used) < padded - used)
            return refused(refusal::bad_header);
    }
}

dibst readiff(const char *path, HWND window)
{
    return record_or_text(read_file(path, window, iff_decode), iff_texts);
}

} // namespace tessoran
