// The second path of the TIFF reader: the files the own path leaves (other compressions, depths,
// photometric interpretations, planar configurations, tiles, sample formats, BigTIFF, grey with
// alpha) read by libtiff over the same byte_input. The first directory only.
//
// Records: grey, bilevel and palette pictures of up to 8 bits stay palette records of 1, 4 or 8
// bits (2- and 3-bit ones widened to 4, 5- to 7-bit ones to 8); deeper or floating-point grey
// becomes 8-bit grey, rounded; RGB of any sample size becomes 24 bits, rounded; everything else
// (YCbCr, CMYK, CIE Lab, LogLuv, JPEG) comes through libtiff's RGBA interface. Alpha and other
// extra samples are dropped. Rows are placed by the own path's orientation rules.
//
// Everything libtiff says goes to handlers of this call (no global state, nothing on stderr),
// and its allocations are bounded by what the file justifies.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <tiffio.h>

#include "codecs/tiff/tiff.h"
#include "image/block.h"
#include "image/dib.h"
#include "image/pixels.h"
#include "io/progress.h"

namespace tessoran {

namespace {

// The source libtiff reads: the input and its size.
struct source {
    byte_input *input;
    uint64_t size;
};

tmsize_t read_proc(thandle_t handle, void *buffer, tmsize_t size)
{
    source &s = *static_cast<source *>(handle);
    if (size <= 0)
        return 0;
    uint8_t *out = static_cast<uint8_t *>(buffer);
    tmsize_t done = 0;
    while (done < size) {
        uint32_t want = uint32_t(std::min<tmsize_t>(size - done, 1 << 30));
        uint32_t got = input_read(*s.input, out + done, want);
        done += got;
        if (got < want)
            break;
    }
    return done;
}

tmsize_t write_proc(thandle_t, void *, tmsize_t)
{
    return -1;
}

toff_t seek_proc(thandle_t handle, toff_t offset, int whence)
{
    source &s = *static_cast<source *>(handle);
    uint64_t base = whence == SEEK_CUR ? input_offset(*s.input) : whence == SEEK_END ? s.size : 0;
    uint64_t at = base + offset;
    // A seek past the end fails, and leaves the input at its end, so that a read after it gives
    // nothing: libtiff then gives up on what the file does not hold before it allocates for it
    // (reading a file, it took a block of up to 1 MiB for each entry whose values lay there).
    if (at > s.size) {
        input_seek(*s.input, s.size);
        return toff_t(-1);
    }
    input_seek(*s.input, at);
    return at;
}

int close_proc(thandle_t)
{
    return 0;
}

toff_t size_proc(thandle_t handle)
{
    return static_cast<source *>(handle)->size;
}

// Memory input is handed over whole, so libtiff takes strips from it without copying them.
int map_proc(thandle_t handle, void **base, toff_t *size)
{
    source &s = *static_cast<source *>(handle);
    input_bytes whole = input_memory(*s.input);
    if (!whole.data)
        return 0;
    *base = const_cast<uint8_t *>(whole.data);
    *size = whole.size;
    return 1;
}

void unmap_proc(thandle_t, void *, toff_t) {}

// libtiff's errors and warnings are taken here and go no further: the results of its calls
// say what failed.
int quiet(TIFF *, void *, const char *, const char *, va_list)
{
    return 1;
}

// Closes the TIFF handle when the read ends.
struct tiff_closer {
    TIFF *tif;
    ~tiff_closer()
    {
        if (tif)
            TIFFClose(tif);
    }
};

// No decoder makes more than about 4096 bytes of record from a byte of file (a blank fax row of
// 1728 pixels from a bit) beyond a fixed allowance (a 1700 x 1700 photo of one colour): an image
// that needs more is refused before its block is allocated, so that a small file costs little.
constexpr uint64_t bytes_per_file_byte = 4096;
constexpr uint64_t fixed_image_bytes = 8u << 20;
// libtiff's own allocations (tables, strip lists, compressed strips) at most 64 times the file
// beside 4 MiB, the bound of every reader, and never 2 GiB. libtiff bounds each allocation, not
// their sum: each may take a quarter of that (a compressed strip is at most the file; a strip
// list at most twice its bytes in the file), so that the few it holds at once stay within it.
constexpr uint64_t working_bytes_per_file_byte = 16;
constexpr uint64_t fixed_working_bytes = 1u << 20;
constexpr uint64_t max_block = (uint64_t(1) << 31) - 1;

// The compressions read here, the same in the Linux build (Debian's libtiff, which has more) and
// the Windows one (cmake/libtiff.cmake builds these): libtiff's own codecs, Deflate and PixarLog
// through zlib, JPEG and old-style JPEG through libjpeg-turbo.
bool decoded_by_both_builds(uint16_t compression)
{
    switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_LZW:
    case COMPRESSION_OJPEG:
    case COMPRESSION_JPEG:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_NEXT:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_THUNDERSCAN:
    case COMPRESSION_PIXARLOG:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_SGILOG:
    case COMPRESSION_SGILOG24:
        return true;
    }
    return false;
}

// What the directory says, as far as the record needs it.
struct layout {
    uint32_t width, height;
    uint16_t bits, samples, format, photometric, planar, orientation, inks;
    bool tiled;
    uint32_t band_rows; // rows of a strip or a row of tiles
};

// The record's depth for the sample path: 1, 4, 8 (palette or grey) or 24 (RGB); 0 when the
// picture goes through the RGBA interface instead.
int sample_path_bits(const layout &l)
{
    bool uint_samples = l.format == SAMPLEFORMAT_UINT && ((l.bits >= 1 && l.bits <= 32) || l.bits == 64);
    bool int_samples = l.format == SAMPLEFORMAT_INT && (l.bits == 8 || l.bits == 16 || l.bits == 32);
    bool float_samples = l.format == SAMPLEFORMAT_IEEEFP && (l.bits == 16 || l.bits == 32 || l.bits == 64);
    if (!uint_samples && !int_samples && !float_samples)
        return 0;
    switch (l.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
        if (l.samples < 1)
            return 0;
        if (uint_samples && l.bits <= 8)
            return l.bits == 1 ? 1 : l.bits <= 4 ? 4 : 8;
        return 8;
    case PHOTOMETRIC_PALETTE:
        return uint_samples && l.bits <= 8 && l.samples >= 1 ? (l.bits == 1 ? 1 : l.bits <= 4 ? 4 : 8) : 0;
    case PHOTOMETRIC_RGB:
        return l.samples >= 3 ? 24 : 0;
    case PHOTOMETRIC_SEPARATED:
        return l.samples >= 4 && l.inks == INKSET_CMYK ? 24 : 0;
    }
    return 0;
}

// A 16-bit IEEE half as a float.
float half_to_float(uint16_t h)
{
    int exponent = (h >> 10) & 31, mantissa = h & 1023;
    float v = exponent == 0    ? std::ldexp(float(mantissa), -24)
              : exponent == 31 ? (mantissa ? NAN : INFINITY)
                               : std::ldexp(float(mantissa | 1024), exponent - 25);
    return h & 0x8000 ? -v : v;
}

// Reads the samples of one plane's row: sample `index` (counting over the row) of `bits` bits.
// libtiff hands 16-, 24-, 32- and 64-bit samples in the machine's order (little-endian: the
// library is built for x86 only), others as a bit stream.
struct sample_reader {
    uint16_t bits, format;
    uint64_t max; // the largest unsigned value

    uint64_t raw(const uint8_t *row, uint64_t index) const
    {
        switch (bits) {
        case 8:
            return row[index];
        case 16: {
            uint16_t v;
            std::memcpy(&v, row + 2 * index, 2);
            return v;
        }
        case 24: {
            const uint8_t *p = row + 3 * index;
            return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
        }
        case 32: {
            uint32_t v;
            std::memcpy(&v, row + 4 * index, 4);
            return v;
        }
        case 64: {
            uint64_t v;
            std::memcpy(&v, row + 8 * index, 8);
            return v;
        }
        }
        // A bit stream, most significant bit first.
        uint64_t bit = index * bits, v = 0;
        for (int left = bits; left > 0;) {
            uint32_t in_byte = 8 - bit % 8, take = std::min<uint32_t>(in_byte, uint32_t(left));
            uint32_t part = (row[bit / 8] >> (in_byte - take)) & ((1u << take) - 1);
            v = v << take | part;
            bit += take;
            left -= int(take);
        }
        return v;
    }

    // The sample as 0..255, rounded: unsigned values scaled from 0..max, signed ones moved up by
    // half their range first, floating-point ones from 0..1 and clamped.
    uint8_t narrowed(const uint8_t *row, uint64_t index) const
    {
        uint64_t v = raw(row, index);
        if (format == SAMPLEFORMAT_IEEEFP) {
            double f;
            if (bits == 16) {
                f = half_to_float(uint16_t(v));
            } else if (bits == 32) {
                float g;
                uint32_t u = uint32_t(v);
                std::memcpy(&g, &u, 4);
                f = g;
            } else {
                std::memcpy(&f, &v, 8);
            }
            if (!(f > 0))
                return 0;
            return f >= 1 ? 255 : uint8_t(f * 255 + 0.5);
        }
        if (format == SAMPLEFORMAT_INT)
            v ^= uint64_t(1) << (bits - 1);
        if (bits == 8)
            return uint8_t(v);
        if (bits > 32)
            return uint8_t(double(v) / double(max) * 255 + 0.5);
        return uint8_t((v * 510 + max) / (2 * max));
    }
};

// The `count` samples of a row as bytes: raw values (palette indices, grey of up to 8 bits) or
// narrowed ones; the common sizes in loops of their own.
void row_samples(const sample_reader &samples, bool raw, const uint8_t *row, uint64_t count, uint8_t *out)
{
    const uint32_t bits = samples.bits;
    if (samples.format == SAMPLEFORMAT_UINT && bits <= 8) {
        if (bits == 8) {
            std::memcpy(out, row, size_t(count));
            return;
        }
        if (8 % bits == 0) {
            // 1, 2 or 4 bits: several samples a byte, the first in the highest bits.
            const uint32_t per = 8 / bits, mask = (1u << bits) - 1;
            for (uint64_t i = 0; i < count; ++i)
                out[i] = uint8_t(row[i / per] >> (8 - bits * (i % per + 1)) & mask);
        } else {
            for (uint64_t i = 0; i < count; ++i)
                out[i] = uint8_t(samples.raw(row, i));
        }
        if (!raw) {
            const uint32_t top = (1u << bits) - 1;
            uint8_t scaled[128];
            for (uint32_t v = 0; v <= top; ++v)
                scaled[v] = uint8_t((v * 510 + top) / (2 * top));
            for (uint64_t i = 0; i < count; ++i)
                out[i] = scaled[out[i]];
        }
    } else if (bits == 16 && samples.format == SAMPLEFORMAT_UINT) {
        for (uint64_t i = 0; i < count; ++i) {
            uint16_t v;
            std::memcpy(&v, row + 2 * i, 2);
            out[i] = narrow16(v);
        }
    } else {
        for (uint64_t i = 0; i < count; ++i)
            out[i] = samples.narrowed(row, i);
    }
}

// Places the record row for file row `row` by the own path's rules: rows bottom first for
// orientations 3 and 4, pixels mirrored for 2, 5 and 7. `indices` holds a pixel's index a byte
// (palette records) or blue, green, red (24 bits).
bool mirrored(const layout &l)
{
    return l.orientation == 2 || l.orientation == 5 || l.orientation == 7;
}

uint8_t *record_row(dibst &dib, const layout &l, uint32_t row)
{
    bool flip = l.orientation == 3 || l.orientation == 4;
    uint32_t target = flip ? l.height - 1 - row : row;
    return dib.pixels + size_t(l.height - 1 - target) * size_t(dib.stride);
}

void place(dibst &dib, const layout &l, int bits, const uint8_t *pixels, uint32_t row)
{
    bool mirror = mirrored(l);
    uint8_t *to = record_row(dib, l, row);
    const uint32_t w = l.width;
    if (!mirror && bits >= 8) {
        std::memcpy(to, pixels, size_t(w) * (bits / 8));
        return;
    }
    if (bits == 24) {
        for (uint32_t x = 0; x < w; ++x)
            std::memcpy(to + 3 * size_t(w - 1 - x), pixels + 3 * size_t(x), 3);
        return;
    }
    const uint32_t per = 8 / bits;
    std::memset(to, 0, size_t((uint64_t(w) * bits + 7) / 8));
    for (uint32_t x = 0; x < w; ++x) {
        uint32_t t = mirror ? w - 1 - x : x;
        to[t / per] |= uint8_t(pixels[x] << (8 - bits * (t % per + 1)));
    }
}

// A row of 1, 4 or 8-bit indices whose file bytes are already the record's, unmirrored: copied,
// with the bits past the last pixel cleared as `place` leaves them.
void place_stored(dibst &dib, const layout &l, int bits, const uint8_t *file_row, uint32_t row)
{
    uint8_t *to = record_row(dib, l, row);
    const uint64_t row_bits = uint64_t(l.width) * uint32_t(bits);
    const size_t bytes = size_t((row_bits + 7) / 8);
    std::memcpy(to, file_row, bytes);
    if (const uint32_t tail = uint32_t(row_bits % 8))
        to[bytes - 1] &= uint8_t(0xFF00u >> tail);
}

// The colours of a palette or grey record from a picture of `file_bits` a sample.
bool set_colours(TIFF *tif, dibst &dib, const layout &l, int bits)
{
    int count = 1 << bits;
    if (l.photometric == PHOTOMETRIC_PALETTE) {
        uint16_t *red, *green, *blue;
        if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue))
            return false;
        int n = 1 << l.bits;
        // Maps of values below 256 are old 8-bit maps, as libtiff and ImageMagick take them.
        uint32_t range = 255;
        for (int i = 0; i < n; ++i)
            if (red[i] > 255 || green[i] > 255 || blue[i] > 255)
                range = 65535;
        auto scale = [range](uint16_t v) { return BYTE((uint32_t(v) * 255 * 2 + range) / (2 * range)); };
        for (int i = 0; i < count; ++i)
            if (i < n)
                dib_set_colour(dib, i, scale(red[i]), scale(green[i]), scale(blue[i]));
            else
                dib_set_colour(dib, i, 0, 0, 0);
    } else if (l.bits <= 8 && l.format == SAMPLEFORMAT_UINT) {
        // A ramp over the file's values, falling for WhiteIsZero; the entries above them black.
        uint32_t top = (1u << l.bits) - 1;
        for (int i = 0; i < count; ++i) {
            BYTE grey = BYTE(uint32_t(i) > top ? 0 : (uint32_t(i) * 510 + top) / (2 * top));
            if (l.photometric == PHOTOMETRIC_MINISWHITE && uint32_t(i) <= top)
                grey = BYTE(255 - grey);
            dib_set_colour(dib, i, grey, grey, grey);
        }
    } else {
        for (int i = 0; i < count; ++i)
            dib_set_colour(dib, i, BYTE(i), BYTE(i), BYTE(i));
    }
    dib_use_palette(dib, count);
    return true;
}

// The sample path: the decoded strips or tiles of the planes it needs, a band of rows at a time,
// each row's samples narrowed into the record.
refusal read_samples(TIFF *tif, const layout &l, int bits, dibst &dib, HWND window)
{
    const bool separate = l.planar == PLANARCONFIG_SEPARATE && l.samples > 1;
    const bool cmyk = l.photometric == PHOTOMETRIC_SEPARATED;
    const int planes = separate ? (cmyk ? 4 : bits == 24 ? 3 : 1) : 1;
    const uint32_t per_plane = separate ? 1 : l.samples; // samples a pixel in a plane's row
    const uint64_t row_bytes = (uint64_t(l.width) * per_plane * l.bits + 7) / 8;
    const uint64_t band_bytes = row_bytes * l.band_rows;
    if (band_bytes * planes > max_block)
        return refusal::bad_size;
    global_block band[4];
    for (int p = 0; p < planes; ++p) {
        band[p] = global_block(SIZE_T(band_bytes), GMEM_MOVEABLE);
        if (!band[p].ok())
            return refusal::no_memory;
    }
    global_block tile;
    uint32_t tile_width = 0;
    if (l.tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_width);
        tmsize_t tile_bytes = TIFFTileSize(tif);
        if (tile_bytes <= 0 || tile_width == 0)
            return refusal::bad_header;
        tile = global_block(SIZE_T(tile_bytes), GMEM_MOVEABLE);
        if (!tile.ok())
            return refusal::no_memory;
    }
    global_block converted(SIZE_T(l.width) * (bits == 24 ? 3 : 1), GMEM_MOVEABLE);
    if (!converted.ok())
        return refusal::no_memory;
    const sample_reader samples{l.bits, l.format, l.bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << l.bits) - 1};
    const bool indices = bits != 24 && l.format == SAMPLEFORMAT_UINT && l.bits <= 8;
    const uint64_t samples_a_row = uint64_t(l.width) * per_plane;
    global_block narrow[4];
    for (int p = 0; p < planes; ++p) {
        narrow[p] = global_block(SIZE_T(samples_a_row), GMEM_MOVEABLE);
        if (!narrow[p].ok())
            return refusal::no_memory;
    }
    const uint32_t strips_per_plane = TIFFNumberOfStrips(tif) / (separate ? l.samples : 1);
    // One plane of indices as the record stores them: each file row is the record's row.
    const bool as_stored = indices && per_plane == 1 && planes == 1 && int(l.bits) == bits && !mirrored(l);

    for (uint32_t y0 = 0; y0 < l.height; y0 += l.band_rows) {
        const uint32_t rows = std::min(l.band_rows, l.height - y0);
        for (int p = 0; p < planes; ++p) {
            if (!l.tiled) {
                uint32_t strip = y0 / l.band_rows + uint32_t(p) * strips_per_plane;
                if (TIFFReadEncodedStrip(tif, strip, band[p].data(), tmsize_t(row_bytes * rows)) < 0)
                    return refusal::bad_data;
                continue;
            }
            const uint64_t tile_row_bytes = uint64_t(TIFFTileRowSize(tif));
            for (uint32_t x0 = 0; x0 < l.width; x0 += tile_width) {
                uint32_t t = TIFFComputeTile(tif, x0, y0, 0, uint16_t(p));
                if (TIFFReadEncodedTile(tif, t, tile.data(), -1) < 0)
                    return refusal::bad_data;
                // Tile widths are multiples of 16 pixels, so every tile starts on a byte.
                uint64_t at = uint64_t(x0) * per_plane * l.bits / 8;
                uint64_t take = std::min(tile_row_bytes, row_bytes - at);
                for (uint32_t r = 0; r < rows; ++r)
                    std::memcpy(band[p].data() + r * row_bytes + at, tile.data() + r * tile_row_bytes, take);
            }
        }
        for (uint32_t r = 0; r < rows; ++r) {
            send_row_progress(window, int(y0 + r), int(l.height));
            if (as_stored) {
                place_stored(dib, l, bits, band[0].data() + r * row_bytes, y0 + r);
                continue;
            }
            // Each plane's samples of the row as bytes: palette indices and grey values of up to
            // 8 bits as they are, the others narrowed.
            for (int p = 0; p < planes; ++p)
                row_samples(samples, indices, band[p].data() + r * row_bytes, samples_a_row, narrow[p].data());
            const uint8_t *s0 = narrow[0].data();
            uint8_t *out = converted.data();
            const uint8_t *pixels = out;
            if (cmyk) {
                // Each of red, green and blue what cyan and black leave of white, rounded.
                const size_t step = separate ? 1 : l.samples;
                const uint8_t *cyan = separate ? narrow[0].data() : s0;
                const uint8_t *magenta = separate ? narrow[1].data() : s0 + 1;
                const uint8_t *yellow = separate ? narrow[2].data() : s0 + 2;
                const uint8_t *black = separate ? narrow[3].data() : s0 + 3;
                for (uint32_t x = 0; x < l.width; ++x) {
                    const size_t i = x * step;
                    const uint32_t white = 255 - black[i];
                    out[3 * x + 2] = uint8_t(((255 - cyan[i]) * white * 2 + 255) / 510);
                    out[3 * x + 1] = uint8_t(((255 - magenta[i]) * white * 2 + 255) / 510);
                    out[3 * x] = uint8_t(((255 - yellow[i]) * white * 2 + 255) / 510);
                }
            } else if (bits == 24 && !separate && l.samples == 3) {
                swap_red_blue(s0, out, l.width);
            } else if (bits == 24) {
                for (uint32_t x = 0; x < l.width; ++x)
                    for (int c = 0; c < 3; ++c)
                        out[3 * x + 2 - c] = separate ? narrow[c].data()[x] : s0[size_t(x) * l.samples + c];
            } else {
                // The first sample of each pixel; narrowed WhiteIsZero grey turned round.
                // One sample a pixel, not inverted: the narrowed row is the pixels.
                const bool invert = !indices && l.photometric == PHOTOMETRIC_MINISWHITE;
                if (per_plane == 1 && !invert) {
                    pixels = s0;
                } else {
                    for (uint32_t x = 0; x < l.width; ++x) {
                        const uint8_t v = s0[size_t(x) * per_plane];
                        out[x] = invert ? uint8_t(255 - v) : v;
                    }
                }
            }
            place(dib, l, bits, pixels, y0 + r);
        }
    }
    return refusal::none;
}

// The RGBA path: libtiff's conversion of every photometric interpretation it knows, a band of
// rows at a time, in the file's own row order (the placement is ours).
refusal read_rgba(TIFF *tif, const layout &l, dibst &dib, HWND window)
{
    // Extra samples marked as associated alpha pass the colours through as stored; the alpha is
    // dropped below.
    uint16_t extra_count = 0, *extra = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra) && extra_count > 0) {
        uint16_t kinds[16];
        uint16_t n = std::min<uint16_t>(extra_count, 16);
        std::fill(kinds, kinds + n, uint16_t(EXTRASAMPLE_ASSOCALPHA));
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, n, kinds);
    }
    char message[1024];
    TIFFRGBAImage image;
    if (!TIFFRGBAImageOK(tif, message) || !TIFFRGBAImageBegin(&image, tif, 1, message))
        return refusal::unsupported;
    struct ender {
        TIFFRGBAImage *image;
        ~ender() { TIFFRGBAImageEnd(image); }
    } end{&image};
    image.req_orientation = ORIENTATION_TOPLEFT;
    image.orientation = ORIENTATION_TOPLEFT;
    const uint64_t band_bytes = uint64_t(l.width) * l.band_rows * 4;
    if (band_bytes > max_block)
        return refusal::bad_size;
    global_block band(SIZE_T(band_bytes), GMEM_MOVEABLE);
    global_block converted(SIZE_T(l.width) * 3, GMEM_MOVEABLE);
    if (!band.ok() || !converted.ok())
        return refusal::no_memory;
    uint32_t *raster = reinterpret_cast<uint32_t *>(band.data());
    for (uint32_t y0 = 0; y0 < l.height; y0 += l.band_rows) {
        const uint32_t rows = std::min(l.band_rows, l.height - y0);
        image.row_offset = int(y0);
        image.col_offset = 0;
        if (!TIFFRGBAImageGet(&image, raster, l.width, rows))
            return refusal::bad_data;
        for (uint32_t r = 0; r < rows; ++r) {
            send_row_progress(window, int(y0 + r), int(l.height));
            const uint32_t *from = raster + size_t(r) * l.width;
            uint8_t *out = converted.data();
            for (uint32_t x = 0; x < l.width; ++x) {
                out[3 * x] = uint8_t(TIFFGetB(from[x]));
                out[3 * x + 1] = uint8_t(TIFFGetG(from[x]));
                out[3 * x + 2] = uint8_t(TIFFGetR(from[x]));
            }
            place(dib, l, 24, out, y0 + r);
        }
    }
    return refusal::none;
}

} // namespace

read_result tiff_decode_libtiff(byte_input &input, HWND window)
{
    source src{&input, input_size(input)};
    input_seek(input, 0);
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (!options)
        return refused(refusal::no_memory);
    TIFFOpenOptionsSetMaxSingleMemAlloc(
        options, tmsize_t(std::min(working_bytes_per_file_byte * src.size + fixed_working_bytes, max_block)));
    TIFFOpenOptionsSetErrorHandlerExtR(options, quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, quiet, nullptr);
    // The first directory; memory input handed over as a map ("m": no map of a file).
    TIFF *tif = TIFFClientOpenExt("tessoran", input_memory(input).data ? "r" : "rm", &src, read_proc, write_proc,
                                  seek_proc, close_proc, size_proc, map_proc, unmap_proc, options);
    TIFFOpenOptionsFree(options);
    tiff_closer closer{tif};
    if (!tif)
        return refused(refusal::unsupported);

    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (!decoded_by_both_builds(compression))
        return refused(refusal::unsupported);

    layout l{};
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l.format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &l.inks);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric))
        l.photometric = l.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    l.orientation = orientation;
    l.tiled = TIFFIsTiled(tif);
    if (l.tiled) {
        uint32_t tile_length = 0;
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_length);
        l.band_rows = tile_length;
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &l.band_rows);
    }
    if (l.width == 0 || l.height == 0 || l.width > INT32_MAX || l.height > INT32_MAX || l.band_rows == 0)
        return refused(refusal::bad_size);
    l.band_rows = std::min(l.band_rows, l.height);

    int bits = sample_path_bits(l);
    uint32_t image_bytes;
    if (!dib_image_bytes(int(l.width), int(l.height), bits ? bits : 24, &image_bytes) ||
        image_bytes > bytes_per_file_byte * src.size + fixed_image_bytes)
        return refused(refusal::bad_size);
    dibst dib = dib_allocate(int(l.width), int(l.height), bits ? bits : 24, nullptr);
    if (!dib.pixels)
        return refused(refusal::no_memory);
    refusal why = refusal::none;
    if (bits && bits != 24 && !set_colours(tif, dib, l, bits))
        why = refusal::bad_palette;
    if (why == refusal::none)
        why = bits ? read_samples(tif, l, bits, dib, window) : read_rgba(tif, l, dib, window);
    if (why != refusal::none) {
        deldib(dib);
        return refused(why);
    }
    float x_resolution = 0, y_resolution = 0;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x_resolution);
    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y_resolution);
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    tiff_set_resolution(dib, x_resolution, y_resolution, unit);
    return {dib, refusal::none};
}

} // namespace tessoran
