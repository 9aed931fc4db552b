// The PCX writer: version 5, run-length encoded. A 4-bit record becomes four 1-bit planes with
// the first 16 colours in the header, a 24-bit record three 8-bit planes (red, green, blue),
// any other depth one plane of that many bits, and an 8-bit record ends with the byte 12 and
// its 256 colours. Plane lines are an even number of bytes; a padding byte is 0.
#include <algorithm>
#include <cstring>

#include "codecs/pcx/pcx.h"
#include "image/block.h"
#include "image/dib.h"
#include "image/resolution.h"
#include "io/bytes.h"
#include "io/progress.h"
#include "io/texts.h"
#include "io/writer.h"
#include "platform/simd.h"

namespace tessoran
{

void pcx_start(pcx_writer &run, byte_output &output)
{
    run.output = &output;
    run.first = true;
    run.value = 0;
    run.count = 1;
}

// A count byte is 0xC0 + n. A byte of 0x80 or more is never written alone (so readers that
// take 0x80..0xBF as counts read it right too), and a run never crosses a plane line: an equal
// byte at index 0 closes the pending run as a counted one, however short.
void pcxrun(pcx_writer &run, uint8_t value, uint32_t index)
{
    byte_output &out = *run.output;
    if (run.first) {
        run.first = false;
        run.value = value;
        return;
    }
    if (value == run.value) {
        ++run.count;
        if (run.count == 64 || index == 0) {
            writebyte(out, uint8_t(0xC0 + run.count - 1));
            writebyte(out, run.value);
            run.count = 1;
        }
        return;
    }
    if (run.count == 1 && run.value < 0x80) {
        writebyte(out, run.value);
    } else {
        writebyte(out, uint8_t(0xC0 + run.count));
        writebyte(out, run.value);
    }
    run.value = value;
    run.count = 1;
}

// Bytes of a plane line encoded between two output calls; their codes fit twice as many.
constexpr uint32_t line_piece = 4096;

// The pending run (v, c) goes on by `more` bytes; each time it reaches 64 its first 63 go out.
inline uint8_t *extend_run(uint32_t v, uint32_t &c, uint32_t more, uint8_t *out)
{
    for (c += more; c >= 64; c -= 63) {
        out[0] = 0xFF;
        out[1] = uint8_t(v);
        out += 2;
    }
    return out;
}

// Encodes bytes[0 .. count) of a line after its first byte, continuing the pending run (value,
// count), into `out`; the end of what was written. Each byte either joins the pending run (which
// at 64 sends its first 63 out) or sends it out and becomes the pending value: the pending run's
// code is stored for every byte, without a branch, and the output pointer moves on past it only
// where the run ends.
uint8_t *encode_piece(const uint8_t *bytes, uint32_t count, uint8_t &pending, int &pending_count, uint8_t *out)
{
    uint32_t v = pending, c = uint32_t(pending_count);
    for (uint32_t k = 0; k < count; ++k) {
        // Sixteen bytes that all go on the pending run are taken together.
        if ((k & 15) == 0 && count - k >= 16) {
            uint64_t first, second;
            std::memcpy(&first, bytes + k, 8);
            std::memcpy(&second, bytes + k + 8, 8);
            const uint64_t run = 0x0101010101010101u * v;
            if (first == run && second == run) {
                out = extend_run(v, c, 16, out);
                k += 15;
                continue;
            }
        }
        const uint32_t b = bytes[k];
        const uint32_t same = b == v, literal = (c == 1) & (v < 0x80);
        const uint32_t alone = 0u - literal; // all ones where v would go out by itself
        out[0] = uint8_t((v & alone) | ((0xC0 + c) & ~alone));
        out[1] = uint8_t(v);
        out += (1 - same) * (2 - literal); // nothing while the run goes on
        c = 1 + (c & (0u - same));
        if (c == 64) [[unlikely]] {
            out[0] = 0xFF;
            out[1] = uint8_t(v);
            out += 2;
            c = 1;
        }
        v = b;
    }
    pending = uint8_t(v);
    pending_count = int(c);
    return out;
}

#if TESSORAN_X86
namespace
{

// Sixteen bytes (bytes[0 .. 16), the first `skip` already encoded) one run at a time: `starts`
// has bit i set where byte i differs from the one before it (bytes[-1] is the pending value v),
// which ends the pending run.
inline uint8_t *encode_starts(const uint8_t *bytes, uint32_t starts, uint32_t skip, uint32_t &v, uint32_t &c,
                              uint8_t *out)
{
    uint32_t next = skip; // the first byte not yet counted in the pending run
    while (starts) {
        const uint32_t i = uint32_t(__builtin_ctz(starts));
        starts &= starts - 1;
        out = extend_run(v, c, i - next, out);
        const uint32_t literal = (c == 1) & (v < 0x80), alone = 0u - literal;
        out[0] = uint8_t((v & alone) | ((0xC0 + c) & ~alone));
        out[1] = uint8_t(v);
        out += 2 - literal;
        v = bytes[i];
        c = 1;
        next = i + 1;
    }
    return extend_run(v, c, 16 - next, out);
}

// The codes of sixteen bytes at once. Each byte that differs from the one before it ends the run
// of that byte before: the run's code goes where the byte is. The run's length is the distance
// to the start before (a running maximum of start positions), or for the first one the pending
// count plus its position past the `skip` bytes already encoded (which start nothing);
// `pending` is under 48, so no run here reaches 64.
struct block_codes {
    __m128i code;   // the value standing alone (a single byte below 0x80), or 0xC0 + the length
    __m128i value;  // the run's byte
    __m128i starts; // 0xFF where a run ends (a code is written)
    __m128i paired; // 0xFF where the value follows the code
};

TESSORAN_SSE2_FUNCTION inline block_codes codes_of_block(__m128i same, __m128i before, uint32_t pending,
                                                          uint32_t skip)
{
    const __m128i position = _mm_setr_epi8(64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79);
    block_codes b;
    b.value = before;
    b.starts = _mm_xor_si128(same, _mm_set1_epi8(-1));
    // The last start before each byte, as 64 + its position; the pending run started at -pending.
    __m128i last = _mm_and_si128(b.starts, position);
    last = _mm_or_si128(_mm_slli_si128(last, 1), _mm_cvtsi32_si128(int(64 + skip - pending)));
    last = _mm_max_epu8(last, _mm_slli_si128(last, 1));
    last = _mm_max_epu8(last, _mm_slli_si128(last, 2));
    last = _mm_max_epu8(last, _mm_slli_si128(last, 4));
    last = _mm_max_epu8(last, _mm_slli_si128(last, 8));
    const __m128i length = _mm_sub_epi8(position, last);
    const __m128i high = _mm_cmplt_epi8(before, _mm_setzero_si128()); // 0x80 and more
    const __m128i alone = _mm_andnot_si128(high, _mm_cmpeq_epi8(length, _mm_set1_epi8(1)));
    const __m128i counted = _mm_add_epi8(length, _mm_set1_epi8(char(0xC0)));
    b.code = _mm_or_si128(_mm_and_si128(alone, before), _mm_andnot_si128(alone, counted));
    b.paired = _mm_andnot_si128(alone, b.starts);
    return b;
}

// Writes the codes of a block: each run's code and value as one two-byte store at the run's
// offset (a prefix sum of the bytes per run); a single byte's store, and a store where no run
// ends, is overwritten by the next. Writes up to 2 bytes past the end.
TESSORAN_SSE2_FUNCTION inline uint8_t *store_codes(const block_codes &b, uint8_t *out)
{
    const __m128i one = _mm_set1_epi8(1);
    const __m128i sizes = _mm_add_epi8(_mm_and_si128(b.starts, one), _mm_and_si128(b.paired, one));
    __m128i at = _mm_slli_si128(sizes, 1);
    at = _mm_add_epi8(at, _mm_slli_si128(at, 1));
    at = _mm_add_epi8(at, _mm_slli_si128(at, 2));
    at = _mm_add_epi8(at, _mm_slli_si128(at, 4));
    at = _mm_add_epi8(at, _mm_slli_si128(at, 8));
    const uint32_t total = uint32_t(_mm_extract_epi16(_mm_add_epi8(at, sizes), 7)) >> 8;
    alignas(16) uint8_t where[16];
    alignas(16) uint8_t pairs[32];
    _mm_store_si128(reinterpret_cast<__m128i *>(where), at);
    _mm_store_si128(reinterpret_cast<__m128i *>(pairs), _mm_unpacklo_epi8(b.code, b.value));
    _mm_store_si128(reinterpret_cast<__m128i *>(pairs + 16), _mm_unpackhi_epi8(b.code, b.value));
    for (int i = 0; i < 16; ++i)
        std::memcpy(out + where[i], pairs + 2 * i, 2);
    return out + total;
}

// For eight bytes with a keep mask, the positions of the kept ones in order, and how many.
struct compaction_table {
    uint8_t order[256][8];
    uint8_t count[256];
    constexpr compaction_table() : order(), count()
    {
        for (int m = 0; m < 256; ++m) {
            int n = 0;
            for (int i = 0; i < 8; ++i)
                if (m >> i & 1)
                    order[m][n++] = uint8_t(i);
            count[m] = uint8_t(n);
            for (int i = n; i < 8; ++i)
                order[m][i] = 0x80;
        }
    }
};
constexpr compaction_table compaction;

// store_codes with byte shuffles: the code and value pairs, the values of single bytes left
// out, packed eight candidates (four runs) at a time. Writes up to 8 bytes past the end.
TESSORAN_SSSE3_FUNCTION inline uint8_t *shuffle_codes(const block_codes &b, uint8_t *out)
{
    const __m128i pairs[2] = {_mm_unpacklo_epi8(b.code, b.value), _mm_unpackhi_epi8(b.code, b.value)};
    const uint32_t keep = uint32_t(_mm_movemask_epi8(_mm_unpacklo_epi8(b.starts, b.paired))) |
                          uint32_t(_mm_movemask_epi8(_mm_unpackhi_epi8(b.starts, b.paired))) << 16;
    for (int g = 0; g < 4; ++g) {
        const uint32_t m = keep >> (8 * g) & 0xFF;
        __m128i from = pairs[g >> 1];
        if (g & 1)
            from = _mm_srli_si128(from, 8);
        const __m128i order = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(compaction.order[m]));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_shuffle_epi8(from, order));
        out += compaction.count[m];
    }
    return out;
}

// 0xFF in the first 16 bytes: 16 - n bytes on, the first n lanes of a vector.
alignas(16) constexpr uint8_t first_lanes[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The block of sixteen bytes at `block` (block[-1] is the pending value v), its first `skip`
// already encoded: a block of the pending byte only lengthens the run, and one where the pending
// run could pass 63 goes one run at a time. Any other block gets its codes made at once into
// `b`, to be stored by the caller: true then.
TESSORAN_SSE2_FUNCTION inline bool start_block(const uint8_t *block, uint32_t skip, uint32_t &v, uint32_t &c,
                                              uint8_t *&out, block_codes &b)
{
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block - 1));
    const __m128i done = _mm_loadu_si128(reinterpret_cast<const __m128i *>(first_lanes + 16 - skip));
    const __m128i same = _mm_or_si128(_mm_cmpeq_epi8(here, before), done);
    const uint32_t starts = ~uint32_t(_mm_movemask_epi8(same)) & 0xFFFF;
    if (starts == 0) {
        out = extend_run(v, c, 16 - skip, out);
        return false;
    }
    if (c >= 48) {
        out = encode_starts(block, starts, skip, v, c, out);
        return false;
    }
    b = codes_of_block(same, before, c, skip);
    v = block[15];
    c = 16 - (31 - uint32_t(__builtin_clz(starts)));
    return true;
}

// encode_piece sixteen bytes at a time (bytes[-1] is the pending value), the last block
// overlapping the one before where the count is not a multiple of 16; each block's codes stored
// by `store`. Inlined into a function of each vector set below.
template <uint8_t *(*store)(const block_codes &, uint8_t *)>
__attribute__((always_inline)) inline uint8_t *encode_piece_with(const uint8_t *bytes, uint32_t count,
                                                                 uint8_t &pending, int &pending_count, uint8_t *out)
{
    if (count < 16)
        return encode_piece(bytes, count, pending, pending_count, out);
    uint32_t v = pending, c = uint32_t(pending_count);
    for (uint32_t k = 0; k < count; k += 16) {
        const uint32_t skip = count - k < 16 ? 16 - (count - k) : 0;
        block_codes b;
        if (start_block(bytes + k - skip, skip, v, c, out, b))
            out = store(b, out);
    }
    pending = uint8_t(v);
    pending_count = int(c);
    return out;
}

TESSORAN_SSE2_FUNCTION uint8_t *encode_piece_sse2(const uint8_t *bytes, uint32_t count, uint8_t &pending,
                                                  int &pending_count, uint8_t *out)
{
    return encode_piece_with<store_codes>(bytes, count, pending, pending_count, out);
}

// encode_piece_sse2 with the codes packed by shuffles.
TESSORAN_SSSE3_FUNCTION uint8_t *encode_piece_ssse3(const uint8_t *bytes, uint32_t count, uint8_t &pending,
                                                    int &pending_count, uint8_t *out)
{
    return encode_piece_with<shuffle_codes>(bytes, count, pending, pending_count, out);
}

} // namespace
#endif

bool pcx_path_available(pcx_code_path path)
{
#if TESSORAN_X86
    return path == pcx_code_path::avx2 ? cpu_has_avx2() : path != pcx_code_path::ssse3 || cpu_has_ssse3();
#else
    return path == pcx_code_path::plain;
#endif
}

pcx_code_path pcx_best_path()
{
#if TESSORAN_X86
    return cpu_has_avx2() ? pcx_code_path::avx2 : cpu_has_ssse3() ? pcx_code_path::ssse3 : pcx_code_path::sse2;
#else
    return pcx_code_path::plain;
#endif
}

void pcxrun_line(pcx_writer &run, const uint8_t *bytes, uint32_t count, pcx_code_path path)
{
    if (count == 0)
        return;
    pcxrun(run, bytes[0], 0);
    // The codes go straight into the output's buffer where it has room for the most a piece
    // makes (two bytes a byte, and what the fast paths store past their codes).
    uint8_t codes[2 * line_piece + 16];
    for (uint32_t k = 1; k < count;) {
        const uint32_t n = count - k < line_piece ? count - k : line_piece;
        uint8_t *room = output_room(*run.output, 2 * n + 16);
        uint8_t *const to = room ? room : codes;
        uint8_t *end;
#if TESSORAN_X86
        if (path == pcx_code_path::ssse3 || path == pcx_code_path::avx2)
            end = encode_piece_ssse3(bytes + k, n, run.value, run.count, to);
        else if (path == pcx_code_path::sse2)
            end = encode_piece_sse2(bytes + k, n, run.value, run.count, to);
        else
#endif
            end = encode_piece(bytes + k, n, run.value, run.count, to);
        if (room)
            output_keep(*run.output, uint32_t(end - to));
        else
            output_bytes(*run.output, codes, uint32_t(end - codes));
        k += n;
    }
}

namespace
{

struct plane_layout {
    int bits;       // of the record
    int planes;     // plane lines per row
    int plane_bits; // bits per pixel of a plane line
    int32_t width, height;
    uint32_t data; // bytes of a plane line that hold pixels
    uint32_t line; // data rounded up to an even count
};

plane_layout layout_of(const BITMAPINFOHEADER &h)
{
    plane_layout l;
    l.bits = h.biBitCount;
    l.planes = l.bits == 4 ? 4 : l.bits == 24 ? 3 : 1;
    l.plane_bits = l.bits == 4 ? 1 : l.bits == 24 ? 8 : l.bits;
    l.width = h.biWidth;
    l.height = h.biHeight;
    l.data = uint32_t((int64_t(l.width) * l.plane_bits + 7) / 8);
    l.line = (l.data + 1) & ~1u;
    return l;
}

void build_header(const dibst &dib, const plane_layout &l, uint8_t (&b)[128])
{
    for (uint8_t &x : b)
        x = 0;
    b[0] = 10;
    b[1] = 5;
    b[2] = 1;
    b[3] = uint8_t(l.plane_bits);
    store_le16(b + 8, uint32_t(l.width - 1));
    store_le16(b + 10, uint32_t(l.height - 1));
    // The resolution in dots per inch; a record without one gets its size, as always.
    const BITMAPINFOHEADER &h = dib_header(dib);
    uint32_t x_dpi = dpi_from_ppm(h.biXPelsPerMeter), y_dpi = dpi_from_ppm(h.biYPelsPerMeter);
    bool resolution = x_dpi > 0 && y_dpi > 0;
    store_le16(b + 12, resolution ? std::min(x_dpi, 65535u) : uint32_t(l.width));
    store_le16(b + 14, resolution ? std::min(y_dpi, 65535u) : uint32_t(l.height));
    // Records above 8 bits have no colour table to take the 16 colours from.
    if (l.bits <= 8) {
        const RGBQUAD *colours = dib_colours(dib);
        for (int i = 0; i < 16; ++i) {
            b[16 + 3 * i] = colours[i].rgbRed;
            b[17 + 3 * i] = colours[i].rgbGreen;
            b[18 + 3 * i] = colours[i].rgbBlue;
        }
    }
    b[65] = uint8_t(l.planes);
    store_le16(b + 66, l.line);
    store_le16(b + 68, 1);
}

// For a record byte of two 4-bit pixels, bits 2p + 1 and 2p hold bit p of the first and the
// second pixel.
struct pair_table {
    uint8_t bits[256];
    constexpr pair_table() : bits()
    {
        for (int b = 0; b < 256; ++b)
            for (int p = 0; p < 4; ++p)
                bits[b] |= uint8_t((((b >> (4 + p)) & 1) << 1 | ((b >> p) & 1)) << (2 * p));
    }
};
constexpr pair_table pairs;

// The same bits for all four planes at once: byte p of quads.bits[b] holds the two bits of plane p.
struct quad_table {
    uint32_t bits[256];
    constexpr quad_table() : bits()
    {
        for (int b = 0; b < 256; ++b)
            for (int p = 0; p < 4; ++p)
                bits[b] |= uint32_t((pairs.bits[b] >> (2 * p)) & 3) << (8 * p);
    }
};
constexpr quad_table quads;

#if TESSORAN_X86
// build_lines_4 sixteen record bytes (32 pixels, four bytes of each plane) at a time, from plane
// byte `first` on; the plane bytes done. Each group of four bytes is reversed and its pixels
// spread one to a lane, last pixel first, with bit p of each pixel at bit p + 4: a byte mask of
// each lane's top bit is then a plane byte, first pixel in bit 7, and doubling the lanes brings
// up the next plane.
TESSORAN_SSE2_FUNCTION uint32_t split_planes_4(const BYTE *row, uint32_t data, uint8_t *const lines[4],
                                              uint32_t first)
{
    uint32_t k = 0;
    for (; data - k >= 4; k += 4) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + 4 * size_t(k)));
        x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xB1), 0xB1);
        x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
        // The low pixel of each byte moved up into the high nibble (bits shifted in from the
        // byte before stay below bit 4, and below bit 7 after the three doublings).
        const __m128i low = _mm_slli_epi16(x, 4);
        __m128i low_pixels = _mm_unpacklo_epi8(low, x), high_pixels = _mm_unpackhi_epi8(low, x);
        for (int p = 3; p >= 0; --p) {
            const uint32_t bits =
                uint32_t(_mm_movemask_epi8(low_pixels)) | uint32_t(_mm_movemask_epi8(high_pixels)) << 16;
            std::memcpy(lines[p] + first + k, &bits, 4);
            low_pixels = _mm_add_epi8(low_pixels, low_pixels);
            high_pixels = _mm_add_epi8(high_pixels, high_pixels);
        }
    }
    return k;
}

// split_planes_4 32 record bytes at a time, the groups of four reversed by a shuffle; the
// quarters are first ordered 0, 2, 1, 3 so that the unpacks, which work within each half, give
// plane bytes 0 to 3 and 4 to 7.
TESSORAN_AVX2_FUNCTION uint32_t split_planes_4_avx2(const BYTE *row, uint32_t data, uint8_t *const lines[4])
{
    const __m256i reverse = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7,
                                             6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    uint32_t k = 0;
    for (; data - k >= 8; k += 8) {
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + 4 * size_t(k)));
        x = _mm256_shuffle_epi8(_mm256_permute4x64_epi64(x, 0xD8), reverse);
        const __m256i low = _mm256_slli_epi16(x, 4);
        __m256i low_pixels = _mm256_unpacklo_epi8(low, x), high_pixels = _mm256_unpackhi_epi8(low, x);
        for (int p = 3; p >= 0; --p) {
            const uint64_t bits = uint64_t(uint32_t(_mm256_movemask_epi8(low_pixels))) |
                                  uint64_t(uint32_t(_mm256_movemask_epi8(high_pixels))) << 32;
            std::memcpy(lines[p] + k, &bits, 8);
            low_pixels = _mm256_add_epi8(low_pixels, low_pixels);
            high_pixels = _mm256_add_epi8(high_pixels, high_pixels);
        }
    }
    return k;
}

// For each plane (red, green, blue) and each of three 16-byte pieces of 16 record pixels, where
// the plane's bytes are in the piece (0x80 for none).
struct gather_table {
    alignas(16) uint8_t order[3][3][16];
    constexpr gather_table() : order()
    {
        for (int p = 0; p < 3; ++p)
            for (int q = 0; q < 3; ++q)
                for (int j = 0; j < 16; ++j) {
                    const int at = 3 * j + 2 - p - 16 * q;
                    order[p][q][j] = at >= 0 && at < 16 ? uint8_t(at) : 0x80;
                }
    }
};
constexpr gather_table gathers;

// build_lines_24 sixteen pixels at a time; the pixels done.
TESSORAN_SSSE3_FUNCTION uint32_t split_planes_24(const BYTE *row, uint32_t width, uint8_t *const lines[3])
{
    uint32_t x = 0;
    for (; width - x >= 16; x += 16) {
        const auto *from = reinterpret_cast<const __m128i *>(row + 3 * size_t(x));
        const __m128i piece[3] = {_mm_loadu_si128(from), _mm_loadu_si128(from + 1), _mm_loadu_si128(from + 2)};
        for (int p = 0; p < 3; ++p) {
            const auto *order = reinterpret_cast<const __m128i *>(gathers.order[p]);
            const __m128i plane = _mm_or_si128(
                _mm_or_si128(_mm_shuffle_epi8(piece[0], _mm_load_si128(order)),
                             _mm_shuffle_epi8(piece[1], _mm_load_si128(order + 1))),
                _mm_shuffle_epi8(piece[2], _mm_load_si128(order + 2)));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(lines[p] + x), plane);
        }
    }
    return x;
}
#endif

// The four plane lines of a 4-bit record row, lines[p] (l.line bytes each, the padding 0): bit
// 7 - n of byte k is bit p of pixel 8k + n, and pixels past the width count as 0. Four record
// bytes give a byte of each plane.
void build_lines_4(const plane_layout &l, const BYTE *row, uint8_t *const lines[4], pcx_code_path path)
{
    uint32_t k = 0;
#if TESSORAN_X86
    if (path == pcx_code_path::avx2)
        k = split_planes_4_avx2(row, l.data, lines);
    if (path != pcx_code_path::plain)
        k += split_planes_4(row + 4 * size_t(k), l.data - k, lines, k);
#endif
    for (; k < l.data; ++k) {
        const BYTE *four = row + 4 * size_t(k); // pixels 8k..8k + 7, inside the stride
        const uint32_t b = quads.bits[four[0]] << 6 | quads.bits[four[1]] << 4 | quads.bits[four[2]] << 2 |
                           quads.bits[four[3]];
        for (int p = 0; p < 4; ++p)
            lines[p][k] = uint8_t(b >> (8 * p));
    }
    for (int p = 0; p < 4; ++p) {
        if (int tail = l.width % 8)
            lines[p][l.data - 1] &= uint8_t(0xFF << (8 - tail));
        std::memset(lines[p] + l.data, 0, l.line - l.data);
    }
}

// The three plane lines of a 24-bit record row (blue, green, red bytes), red first, l.line
// bytes each with the padding 0.
void build_lines_24(const plane_layout &l, const BYTE *row, uint8_t *const lines[3], pcx_code_path path)
{
    uint32_t x = 0;
#if TESSORAN_X86
    if (path == pcx_code_path::ssse3 || path == pcx_code_path::avx2)
        x = split_planes_24(row, l.data, lines);
#endif
    for (; x < l.data; ++x) {
        const BYTE *pixel = row + 3 * size_t(x);
        lines[0][x] = pixel[2];
        lines[1][x] = pixel[1];
        lines[2][x] = pixel[0];
    }
    for (int p = 0; p < 3; ++p)
        std::memset(lines[p] + l.data, 0, l.line - l.data);
}

} // namespace

int writepcx(const dibst &dib, const char *path, HWND window)
{
    return writepcx(dib, path, window, pcx_best_path());
}

int writepcx(const dibst &dib, const char *path, HWND window, pcx_code_path code_path)
{
    if (!start_writing(dib, window))
        return 0;
    const BITMAPINFOHEADER &info = dib_header(dib);
    if (info.biBitCount == 1)
        return refuse_depth(window, texts::pcx_no_1_bit);
    // The window holds sizes up to 65536 (xmax = 65535).
    if (too_large(dib, 65536))
        return refuse_size(window);
    plane_layout l = layout_of(info);
    // The plane lines of a 4- or 24-bit row are made together; 8-bit rows are encoded in place.
    global_block line(SIZE_T(l.planes) * l.line + 16);
    if (!line.ok())
        return give_up(window);
    HFILE file = create_file(path, window);
    if (file == HFILE_ERROR)
        return 0;
    uint8_t header[128];
    build_header(dib, l, header);
    if (!write_exact(file, header, sizeof header))
        return abandon_file(file, window);

    byte_output out;
    initwrite(out, file);
    pcx_writer run;
    pcx_start(run, out);
    // Plane p's line; a plane the record does not have points at its last one, inside the block.
    auto plane_line = [&](int p) { return line.data() + size_t(std::min(p, l.planes - 1)) * l.line; };
    uint8_t *const lines[4] = {plane_line(0), plane_line(1), plane_line(2), plane_line(3)};
    for (int32_t r = 0; r < l.height; ++r) {
        send_row_progress(window, r, l.height);
        const BYTE *row = dib.pixels + size_t(l.height - 1 - r) * size_t(dib.stride);
        if (l.planes == 1) {
            // The padding byte, where there is one, goes on after the row's bytes.
            pcxrun_line(run, row, l.data, code_path);
            if (l.line > l.data)
                pcxrun(run, 0, l.data);
            continue;
        }
        if (l.bits == 4)
            build_lines_4(l, row, lines, code_path);
        else
            build_lines_24(l, row, lines, code_path);
        for (int p = 0; p < l.planes; ++p)
            pcxrun_line(run, lines[p], l.line, code_path);
    }
    pcxrun(run, 0, 0);
    if (l.bits == 8) {
        writebyte(out, 12);
        const RGBQUAD *colours = dib_colours(dib);
        for (int i = 0; i < 256; ++i) {
            writebyte(out, colours[i].rgbRed);
            writebyte(out, colours[i].rgbGreen);
            writebyte(out, colours[i].rgbBlue);
        }
    }
    return finish_file(file, flushwrite(out) && !out.failed, window);
}

} // namespace tessoran
