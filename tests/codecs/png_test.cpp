// The PNG reader and writer: built files of every colour type, depth and interlacing, the
// refusals with their reasons, files cut short, the writer's files through the peers, and the
// PNG test suite against ImageMagick.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "codecs/png/png.h"
#include "io/texts.h"
#include "support/codecs.h"
#include "support/fixtures.h"
#include "support/records.h"
#include "support/support.h"

using namespace testing_support;
using tessoran::refusal;

namespace
{

// Builds PNG files in memory and checks what the reader makes of them, then checks the writer's
// files through the reader, other programs and fixed checksums. The builders stack up: put_row
// feeds image_data, whose bytes png_file deflates and wraps in chunks with correct CRCs, so a test
// damages just the part it is about. A sample function of (x, y, channel) supplies both the file's
// samples and the expected pixels, so no picture is stored. Some tests call png_decode directly to
// see the refusal code, others go through open_bytes or OpenDib to see the error text and
// progress. A record that a test gets back is released with deldib, before live resources are
// compared.
constexpr int png_type = 15;

// Takes the left side by value, so a chain such as signature + chunk + chunk keeps extending one
// result while named operands stay unchanged.
bytes operator+(bytes a, const bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- building files ----

void put_be(bytes &out, uint32_t value, int count)
{
    // Most significant byte first, as PNG stores its integers: 300 with a count of 2 gives 0x01,
    // 0x2C. Bits above `count` bytes are dropped.
    for (int i = count - 1; i >= 0; --i)
        out.push_back(uint8_t(value >> (8 * i)));
}

// A chunk: length, type, data and CRC (spoilt when `bad_crc`).
bytes chunk(const char *type, const bytes &data, bool bad_crc = false)
{
    bytes out;
    put_be(out, uint32_t(data.size()), 4);
    // The CRC covers the type and the data but not the length, so its start is noted after the
    // length is written.
    size_t start = out.size();
    // Exactly four characters are copied, which leaves out the literal's terminating zero; a
    // shorter type would be read past its end.
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    uint32_t crc = uint32_t(crc32(0, out.data() + start, uInt(out.size() - start)));
    // Flipping one bit guarantees a wrong CRC whatever the data, while the length stays right and
    // the following chunks can still be found.
    put_be(out, bad_crc ? crc ^ 1 : crc, 4);
    return out;
}

// Gives a zlib stream (header, deflate data, checksum), the form that IDAT, fdAT and zTXt all
// carry.
bytes deflated(const bytes &data, int level = 6)
{
    // compress2 reads `size` as the room available and overwrites it with the bytes used, hence
    // the resize afterwards.
    uLongf size = compressBound(uLong(data.size()));
    bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, data.data(), uLong(data.size()), level), Z_OK);
    out.resize(size);
    return out;
}

// The 13 data bytes of an IHDR chunk. Nothing is checked here, so that the refusal tests can ask
// for depth 3, colour type 5 or width 0.
bytes ihdr(uint32_t width, uint32_t height, int depth, int colour_type, int interlace = 0)
{
    bytes d;
    put_be(d, width, 4);
    put_be(d, height, 4);
    // The two fixed zeros are the compression and filter methods; PNG defines only method 0 for
    // both.
    d.insert(d.end(), {uint8_t(depth), uint8_t(colour_type), 0, 0, uint8_t(interlace)});
    return d;
}

// Samples per pixel: a palette index or grey is one, alpha adds one, and any type other than 0, 2,
// 3 and 4 counts as four.
int channels_of(int colour_type)
{
    return colour_type == 0 || colour_type == 3 ? 1 : colour_type == 4 ? 2 : colour_type == 2 ? 3 : 4;
}

using sample_fn = std::function<uint32_t(uint32_t x, uint32_t y, int channel)>;

// One unfiltered row of `count` pixels (x0, y), x0 + dx, ... with the samples packed at `depth`.
void put_row(bytes &out, uint32_t x0, uint32_t dx, uint32_t count, uint32_t y, int depth, int channels,
             const sample_fn &sample)
{
    out.push_back(0); // filter: none
    uint32_t bits = 0, acc = 0;
    for (uint32_t k = 0; k < count; ++k)
        for (int c = 0; c < channels; ++c) {
            uint32_t v = sample(x0 + k * dx, y, c);
            if (depth == 16) {
                put_be(out, v, 2);
            } else if (depth == 8) {
                out.push_back(uint8_t(v));
            } else {
                // The first pixel lands in the highest bits: at depth 2 the samples 1, 2, 3, 0
                // give binary 01101100, or 0x6C. A sample must fit the depth, or it would spill
                // into its neighbour.
                acc = acc << depth | v;
                bits += uint32_t(depth);
                // Depths 1, 2 and 4 divide 8, so the count hits 8 exactly and no sample straddles
                // two bytes.
                if (bits == 8) {
                    out.push_back(uint8_t(acc));
                    acc = bits = 0;
                }
            }
        }
    // Each row ends on a whole byte, its last samples moved to the top: three 1-bit pixels 1, 0, 1
    // leave acc at 5, written as 5 << 5 = 0xA0.
    if (bits)
        out.push_back(uint8_t(acc << (8 - bits)));
}

// The inflated image data: plain rows, or the seven Adam7 passes.
bytes image_data(uint32_t width, uint32_t height, int depth, int colour_type, bool interlaced, const sample_fn &sample)
{
    bytes out;
    int channels = channels_of(colour_type);
    if (!interlaced) {
        for (uint32_t y = 0; y < height; ++y)
            put_row(out, 0, 1, width, y, depth, channels, sample);
        return out;
    }
    // Each pass is {first column, column step, first row, row step}. The sample function gets
    // coordinates in the full picture, so the same function describes the plain and the interlaced
    // file.
    const uint32_t pass[7][4] = {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4},
                                 {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}};
    for (const auto &p : pass) {
        // A pass without pixels must add nothing at all, not even filter bytes, or the reader
        // would take every later row from the wrong place. A picture 3 wide has no second pass,
        // which starts at column 4.
        if (width <= p[0] || height <= p[2])
            continue;
        // Rounds up, so that a last partial step still counts: width 13 in the second pass gives
        // (13 - 4 + 7) / 8 = 2 pixels, columns 4 and 12.
        uint32_t count = (width - p[0] + p[1] - 1) / p[1];
        for (uint32_t y = p[2]; y < height; y += p[3])
            put_row(out, p[0], p[1], count, y, depth, channels, sample);
    }
    return out;
}

const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// A whole file: signature, IHDR, the chunks before the image data, IDAT, the chunks after, IEND.
bytes png_file(const bytes &header, const bytes &data, const bytes &before = {}, const bytes &after = {})
{
    bytes out(signature, signature + 8);
    // `before` and `after` are whole chunks already, possibly several joined, and add nothing when
    // empty. `data` is the raw filtered rows; it is deflated here into a single IDAT.
    for (const bytes &part : {chunk("IHDR", header), before, chunk("IDAT", deflated(data)), after, chunk("IEND", {})})
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A palette of `count` entries that differ in every channel.
bytes palette(int count)
{
    // Values wrap at 8 bits. The factors 7 and 3 are odd, so up to 256 entries still differ from
    // each other in red and blue, and a wrong index shows up as a wrong colour.
    bytes d;
    for (int i = 0; i < count; ++i)
        d.insert(d.end(), {uint8_t(i * 7 + 1), uint8_t(255 - i), uint8_t(i * 3)});
    return d;
}

// Scales 16 bits to 8 with rounding, which differs from taking the high byte: 255 gives (65025 +
// 32767) / 65535 = 1, where the high byte is 0.
uint8_t narrowed(uint32_t v)
{
    return uint8_t((v * 255 + 32767) / 65535);
}

// A sample pattern that uses every value of the depth.
sample_fn pattern(int depth)
{
    // `top` is the largest sample of the depth. The result is a pure function of position, so the
    // builder and the expectation can each call it and get equal values.
    uint32_t top = depth == 16 ? 65535 : (1u << depth) - 1;
    return [top](uint32_t x, uint32_t y, int c) { return (x * 37 + y * 101 + uint32_t(c) * 53 + x * y * 7) % (top + 1); };
}

// Calls the reader without a progress window and keeps the refusal code and detail. The caller
// releases the record in the result.
tessoran::read_result decode(const bytes &file)
{
    return read_memory_with(tessoran::png_decode, file);
}

// ---- every colour type and depth ----

struct variant {
    // `record_bits` is the pixel size the reader must choose for the file: depth 2 opens as a
    // 4-bit record, 16-bit samples are narrowed to 8 per channel, and alpha takes no room.
    int colour_type, depth, record_bits;
};
const variant variants[] = {
    {0, 1, 1}, {0, 2, 4}, {0, 4, 4}, {0, 8, 8}, {0, 16, 8}, {2, 8, 24}, {2, 16, 24}, {3, 1, 1},
    {3, 2, 4}, {3, 4, 4}, {3, 8, 8}, {4, 8, 8}, {4, 16, 8}, {6, 8, 24}, {6, 16, 24},
};

// What the record must show for a pixel: red, green, blue.
std::vector<uint8_t> expected_rgb(const variant &v, uint32_t width, uint32_t height, const sample_fn &s, int plte)
{
    std::vector<uint8_t> out;
    bytes colours = palette(plte);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // Stretches a shallow sample over 0 to 255: at depth 2 the value 2 becomes 2 * 255 / 3
            // = 170. At depth 8 the value is unchanged.
            auto eight = [&](int c) {
                uint32_t value = s(x, y, c);
                if (v.depth == 16)
                    return narrowed(value);
                return uint8_t(value * 255 / ((1u << v.depth) - 1));
            };
            if (v.colour_type == 3) {
                // The sample is an index here and is not scaled; one at or past the end of the
                // palette must show as black.
                uint32_t i = s(x, y, 0);
                for (int c = 0; c < 3; ++c)
                    out.push_back(int(i) < plte ? colours[3 * i + size_t(c)] : 0);
            } else if (v.colour_type == 0 || v.colour_type == 4) {
                // Grey repeats its one sample in all three channels; the alpha channel of type 4
                // is never asked for.
                out.insert(out.end(), 3, eight(0));
            } else {
                for (int c = 0; c < 3; ++c)
                    out.push_back(eight(c));
            }
        }
    return out;
}

TEST(PngRead, EveryColourTypeDepthAndInterlacing)
{
    // The sizes cover a single pixel, rows that end inside a byte (13 pixels at depth 1 leave 3
    // spare bits) and a width of 3, too narrow for Adam7's second pass.
    for (const variant &v : variants)
        for (bool interlaced : {false, true})
            for (auto [width, height] : {std::pair{1u, 1u}, {13u, 11u}, {3u, 9u}}) {
                SCOPED_TRACE("colour type " + std::to_string(v.colour_type) + ", depth " + std::to_string(v.depth) +
                             (interlaced ? ", Adam7 " : ", ") + std::to_string(width) + " x " + std::to_string(height));
                sample_fn s = pattern(v.depth);
                // Palettes shorter than the depth's range: the indices past them are black.
                int plte = v.colour_type == 3 ? (1 << v.depth) - (v.depth > 1 ? 1 : 0) : 0;
                // At depth 2 the palette has 3 entries, so index 3 lies past its end. At depth 1
                // it keeps both entries. Other colour types get no PLTE.
                bytes before = plte ? chunk("PLTE", palette(plte)) : bytes{};
                bytes file = png_file(ihdr(width, height, v.depth, v.colour_type, interlaced),
                                      image_data(width, height, v.depth, v.colour_type, interlaced, s), before);
                // Taken before the read, so the comparison after deldib notices anything the
                // reader leaves behind.
                LiveResources resources;
                tessoran::read_result r = decode(file);
                ASSERT_EQ(r.why, refusal::none) << tessoran::refusal_name(r.why) << " " << dib_error_text(r.dib);
                EXPECT_EQ(tessoran::dib_header(r.dib).biBitCount, v.record_bits);
                EXPECT_EQ(rgb_of(r.dib), expected_rgb(v, width, height, s, plte));
                if (v.record_bits <= 8) {
                    EXPECT_EQ(r.dib.haspalette, 1);
                    // The record's palette has all the entries of its depth even when the file's
                    // PLTE is shorter.
                    EXPECT_EQ(r.dib.palcount, 1 << v.record_bits);
                }
                // Grey of 16 bits is left out because narrowing changes its samples; for the other
                // cases not only the colours but the stored indices must match.
                if (v.colour_type == 3 || (v.colour_type == 0 && v.depth < 16)) {
                    // Palette indices stay the file's samples.
                    std::vector<uint8_t> samples;
                    for (uint32_t y = 0; y < height; ++y)
                        for (uint32_t x = 0; x < width; ++x)
                            samples.push_back(uint8_t(s(x, y, 0)));
                    EXPECT_EQ(indices(r.dib), samples);
                }
                deldib(r.dib);
                resources.expect_same();
            }
}

TEST(PngRead, TransparencyGammaAndProfilesLeaveThePixels)
{
    sample_fn s = pattern(8);
    bytes data = image_data(5, 4, 8, 2, false, s);
    bytes plain = png_file(ihdr(5, 4, 8, 2), data);
    // For truecolour, tRNS holds three 16-bit samples even when the image depth is 8.
    bytes trns;
    put_be(trns, 37, 2);
    put_be(trns, 101, 2);
    put_be(trns, 53, 2);
    bytes gama;
    put_be(gama, 100000, 4);
    bytes srgb = {0};
    bytes decorated = png_file(ihdr(5, 4, 8, 2), data, chunk("gAMA", gama) + chunk("sRGB", srgb) + chunk("tRNS", trns));
    tessoran::read_result a = decode(plain), b = decode(decorated);
    ASSERT_EQ(a.why, refusal::none);
    ASSERT_EQ(b.why, refusal::none) << dib_error_text(b.dib);
    // Transparency, gamma and the sRGB mark must neither change a colour nor cause a refusal.
    EXPECT_EQ(rgb_of(a.dib), rgb_of(b.dib));
    deldib(a.dib);
    deldib(b.dib);
}

TEST(PngRead, AnimatedFilesGiveTheirDefaultImage)
{
    sample_fn s = pattern(8);
    bytes actl, fctl, fdat;
    put_be(actl, 2, 4); // two frames
    put_be(actl, 0, 4);
    put_be(fctl, 0, 4);  // sequence
    put_be(fctl, 4, 4);  // width
    put_be(fctl, 3, 4);  // height
    put_be(fctl, 0, 4);  // x
    put_be(fctl, 0, 4);  // y
    put_be(fctl, 1, 2);  // delay
    put_be(fctl, 10, 2); // of 1/10 s
    fctl.insert(fctl.end(), {0, 0});
    bytes second = fctl;
    // Sets the low byte of the big-endian sequence number. fcTL and fdAT chunks share one
    // numbering, here 0, 1 and then 2 for the fdAT below.
    second[3] = 1;
    put_be(fdat, 2, 4);
    // The second frame is a flat 200, a value the check at the end can tell from the default
    // image's.
    bytes other = deflated(image_data(4, 3, 8, 0, false, [](uint32_t, uint32_t, int) { return 200u; }));
    fdat.insert(fdat.end(), other.begin(), other.end());
    bytes file = png_file(ihdr(4, 3, 8, 0), image_data(4, 3, 8, 0, false, s), chunk("acTL", actl) + chunk("fcTL", fctl),
                          chunk("fcTL", second) + chunk("fdAT", fdat));
    tessoran::read_result r = decode(file);
    ASSERT_EQ(r.why, refusal::none) << dib_error_text(r.dib);
    // The pixel block begins with the bottom row, so its first byte is the sample at x 0, y 2: 2 *
    // 101 = 202.
    EXPECT_EQ(r.dib.pixels[0], 0u + s(0, 2, 0));
    deldib(r.dib);
}

// A lower-case first letter marks a chunk as ancillary, so damage in tEXt must not cost the
// picture, unlike the damaged IHDR and IDAT below.
TEST(PngRead, AncillaryChunkWithBadCrcIsIgnored)
{
    bytes text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'};
    bytes file = png_file(ihdr(3, 2, 8, 0), image_data(3, 2, 8, 0, false, pattern(8)), chunk("tEXt", text, true));
    tessoran::read_result r = decode(file);
    EXPECT_EQ(r.why, refusal::none) << dib_error_text(r.dib);
    deldib(r.dib);
}

// ---- refusals ----

std::string text_with(const char *text, const char *reason)
{
    return std::string(text) + " (" + reason + ")";
}

// Each file is decoded directly for its refusal code and then opened for the full error text. Most
// of them differ from a good 4 x 4 grey picture in one respect, so the reason given can be pinned
// down.
TEST(PngRead, RefusedFiles)
{
    using namespace tessoran::texts;
    bytes good_data = image_data(4, 4, 8, 0, false, pattern(8));
    bytes good = png_file(ihdr(4, 4, 8, 0), good_data);
    bytes not_png = good;
    not_png[1] = 'Q';
    bytes bad_ihdr_crc = good;
    // Skips the 8-byte signature, the chunk's length and type (8) and its 13 data bytes to reach
    // the first byte of the CRC.
    bad_ihdr_crc[8 + 8 + 13] ^= 1;
    bytes bad_idat_crc = good;
    // IEND is 12 bytes long, having no data, so the byte before it is the last one of the IDAT's
    // CRC.
    bad_idat_crc[good.size() - 12 - 1] ^= 1;
    bytes bad_zlib = png_file(ihdr(4, 4, 8, 0), {}, {}, {});
    {
        // The IDAT of an image whose deflate data is damaged.
        bytes z = deflated(good_data);
        // The first byte after the two-byte zlib header. 0xFF sets the block type to 3, which
        // deflate reserves, so inflating fails at once. The chunk is built afterwards with a
        // correct CRC, so the checksum is not what refuses it.
        z[2] = 0xFF;
        bad_zlib = bytes(signature, signature + 8) + chunk("IHDR", ihdr(4, 4, 8, 0)) + chunk("IDAT", z) + chunk("IEND", {});
    }
    bytes no_idat = bytes(signature, signature + 8) + chunk("IHDR", ihdr(4, 4, 8, 0)) + chunk("IEND", {});
    // An upper-case first letter marks the chunk as critical: a reader that does not know it may
    // not skip it.
    bytes unknown_critical = png_file(ihdr(4, 4, 8, 0), good_data, chunk("CRIT", {1, 2}));
    bytes no_palette = png_file(ihdr(4, 4, 8, 3), good_data);
    // A huge picture declared by a tiny file.
    bytes huge = png_file(ihdr(20000, 20000, 8, 2), {0});
    // A text chunk of a few KiB that inflates to 16 MiB.
    bytes bomb_text = {'k', 0, 0};
    // One repeated letter compresses extremely well at level 9, which keeps the file small. The
    // three bytes before the stream are the keyword, its terminator and the compression method.
    bytes inflated(16 << 20, 'a');
    bytes z = deflated(inflated, 9);
    bomb_text.insert(bomb_text.end(), z.begin(), z.end());
    bytes bomb = png_file(ihdr(4, 4, 8, 0), good_data, chunk("zTXt", bomb_text));

    // The large sizes each meet a different limit: 20000 x 20000 x 3 is 1.2 billion bytes, still
    // under 2 GiB, while 30000 x 30000 x 3 is 2.7 billion and over it. A row of 100000 pixels with
    // four 16-bit samples takes 800000 bytes.
    refused_file table[] = {
        {"not a PNG", not_png, refusal::not_this_format, ""},
        {"empty", {}, refusal::truncated, ""},
        {"signature only", bytes(signature, signature + 8), refusal::truncated, ""},
        {"header cut", bytes(good.begin(), good.begin() + 20), refusal::truncated, ""},
        {"IHDR CRC", bad_ihdr_crc, refusal::bad_data, ""},
        {"IDAT CRC", bad_idat_crc, refusal::bad_data, ""},
        {"deflate data", bad_zlib, refusal::bad_data, ""},
        {"no IDAT", no_idat, refusal::bad_data, ""},
        {"depth 3", png_file(ihdr(4, 4, 3, 0), good_data), refusal::bad_header, ""},
        {"colour type 5", png_file(ihdr(4, 4, 8, 5), good_data), refusal::bad_header, ""},
        {"width 0", png_file(ihdr(0, 4, 8, 0), good_data), refusal::bad_size, ""},
        {"unknown critical chunk", unknown_critical, refusal::bad_data, ""},
        {"palette missing", no_palette, refusal::bad_palette, ""},
        {"huge picture in a tiny file", huge, refusal::bad_size, ""},
        {"pixel block of 2 GiB", png_file(ihdr(30000, 30000, 8, 2), {0}), refusal::bad_size, ""},
        {"wider than any file can inflate to", png_file(ihdr(100000000, 1, 8, 0), {0}), refusal::bad_size, ""},
        {"rows that need more decoder memory than the file justifies", png_file(ihdr(100000, 1, 16, 6), {0}),
         refusal::bad_size, ""},
        {"deflate bomb in a text chunk", bomb, refusal::bad_data, ""},
    };
    // Matched to the table by position, so a row added or moved there needs the same change here.
    const std::string reasons[] = {
        text_with(bad_format, "invalid signature"),
        text_with(cannot_read, "end of stream"),
        text_with(cannot_read, "end of stream"),
        text_with(cannot_read, "end of stream"),
        text_with(png_damaged, "invalid chunk checksum"),
        text_with(png_damaged, "invalid chunk checksum"),
        text_with(png_damaged, "IDAT stream error"),
        text_with(png_damaged, "invalid chunk position"),
        text_with(png_damaged, "invalid bit depth"),
        text_with(png_damaged, "invalid color type"),
        text_with(no_memory, "invalid image width"),
        text_with(png_damaged, "unknown critical chunk"),
        text_with(png_damaged, "missing PLTE for indexed image"),
        text_with(no_memory, "image larger than its file can hold"),
        text_with(no_memory, "image too large: pixel block of 2 GiB or more"),
        text_with(no_memory, "image width exceeds user limit"),
        text_with(no_memory, "image needs more decoder memory than its file justifies"),
        text_with(png_damaged, "reached chunk/cache limits"),
    };
    for (size_t i = 0; i < std::size(table); ++i) {
        SCOPED_TRACE(table[i].name);
        tessoran::read_result r = decode(table[i].file);
        EXPECT_EQ(r.why, table[i].why) << tessoran::refusal_name(r.why);
        EXPECT_NE(r.detail, nullptr); // libspng's reason or the reader's own
        // The row is recognised by its contents; it is the one whose progress differs from what
        // the shared helper is used for.
        if (table[i].file != bad_idat_crc) {
            expect_refused(tessoran::png_decode, png_type, "png", table[i].file, table[i].why, reasons[i].c_str());
            continue;
        }
        // The last image data chunk's CRC is checked once its rows are placed: the host has seen
        // their progress, and nothing is left live.
        LiveResources resources;
        ProgressWindow window;
        dibst dib = open_bytes(table[i].file, png_type, "png", window.handle());
        EXPECT_EQ(dib.pixels, nullptr);
        EXPECT_EQ(std::string(dib_error_text(dib)), reasons[i]);
        // The 4 rows account for 0, 33, 66 and 100, that is row * 100 / 3. The final 0 must come
        // even though the file is refused.
        EXPECT_EQ(window.percents, (std::vector<int>{0, 0, 0, 33, 66, 100, 0}));
        resources.expect_same();
    }
}

// ---- files cut short, progress ----

TEST(PngRead, FileCutShortOpensWithTheRowsThatArrived)
{
    // Noise deflates to about its own size: the image data spans many reads.
    std::mt19937 rng(5);
    // Each call draws a new number, so the pixels cannot be worked out a second time; the cut file
    // is compared with the decoded whole one instead.
    sample_fn noise = [&rng](uint32_t, uint32_t, int) { return uint32_t(rng() & 255); };
    const uint32_t width = 200, height = 200;
    bytes data = image_data(width, height, 8, 2, false, noise);
    bytes file = png_file(ihdr(width, height, 8, 2), data);
    tessoran::read_result whole = decode(file);
    ASSERT_EQ(whole.why, refusal::none);
    // The cut falls inside the single IDAT chunk, so its CRC and the IEND are gone as well.
    bytes cut(file.begin(), file.begin() + long(file.size() / 2));
    ProgressWindow window;
    tessoran::byte_input input;
    tessoran::input_from_memory(input, cut.data(), cut.size());
    tessoran::read_result part = tessoran::png_decode(input, window.handle());
    ASSERT_EQ(part.why, refusal::none) << dib_error_text(part.dib);
    std::vector<uint8_t> a = rgb_of(whole.dib), b = rgb_of(part.dib);
    size_t row = 3 * width;
    size_t same = 0;
    // Counts the rows from the top that equal the whole picture's. The height is tested first, so
    // no row past the end is compared.
    while (same < height && std::equal(a.begin() + long(same * row), a.begin() + long((same + 1) * row), b.begin() + long(same * row)))
        ++same;
    // All but the last read's rows arrived; the rest is zero.
    EXPECT_GT(same, height / 2 - 30);
    // With 200 rows the count must lie between 71 and 104: about half the file gives about half
    // the rows, as noise hardly compresses.
    EXPECT_LT(same, height / 2 + 5);
    // Starts at the first row that differs, so a partly decoded row would fail as well.
    EXPECT_TRUE(std::all_of(b.begin() + long(same * row), b.end(), [](uint8_t v) { return v == 0; }));
    // Called directly, the reader finishes at 100 even for a cut file; the closing 0 appears in
    // the tests that use open_bytes.
    EXPECT_EQ(window.percents.back(), 100);
    deldib(whole.dib);
    deldib(part.dib);
}

TEST(PngRead, Progress)
{
    bytes plain = png_file(ihdr(3, 3, 8, 0), image_data(3, 3, 8, 0, false, pattern(8)));
    ProgressWindow window;
    dibst dib = open_bytes(plain, png_type, "png", window.handle());
    // Three rows give 0, 50 and 100, between the zeros at the start and the closing one.
    EXPECT_EQ(window.percents, (std::vector<int>{0, 0, 0, 50, 100, 0}));
    deldib(dib);
    // Adam7: a percentage before each row of each pass (3 x 3 has passes 1, 2 (empty columns
    // skipped), 4, 6 and 7: rows 1 + 1 + 1 + 2 + 1).
    bytes interlaced = png_file(ihdr(3, 3, 8, 0, 1), image_data(3, 3, 8, 0, true, pattern(8)));
    ProgressWindow window2;
    dib = open_bytes(interlaced, png_type, "png", window2.handle());
    ASSERT_NE(dib.pixels, nullptr);
    EXPECT_EQ(window2.percents.front(), 0);
    EXPECT_EQ(window2.percents.back(), 0);
    EXPECT_EQ(window2.percents[window2.percents.size() - 2], 100);
    deldib(dib);
}

// ---- the writer ----

TEST(PngWrite, RoundTripsAtEveryDepth)
{
    std::mt19937 rng(27);
    for (int bits : {1, 4, 8, 24})
        for (auto [width, height] : {std::pair{1, 1}, {17, 5}, {64, 33}}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(width) + " x " + std::to_string(height));
            dibst dib = make_record(width, height, bits, random_values(rng, width, height, bits, 5));
            bytes file = save_bytes(dib, png_type, "png");
            tessoran::read_result back = decode(file);
            ASSERT_EQ(back.why, refusal::none) << dib_error_text(back.dib);
            EXPECT_EQ(tessoran::dib_header(back.dib).biBitCount, bits);
            EXPECT_EQ(rgb_of(back.dib), rgb_of(dib));
            if (bits <= 8) {
                EXPECT_EQ(indices(back.dib), indices(dib));
                // The file's palette is the record's colours, all of the depth's entries.
                bytes expected = chunk("PLTE", {});
                // IHDR ends at byte 33, so the next chunk's length is at 33 to 36 and its type at
                // 37 to 40; byte 40 is the type's fourth letter.
                EXPECT_EQ(file[33 + 4 + 3], 'E'); // the chunk after IHDR is PLTE
                uint32_t length = uint32_t(file[33]) << 24 | uint32_t(file[34]) << 16 | uint32_t(file[35]) << 8 | file[36];
                // Three bytes for each possible index: 6 at 1 bit, 48 at 4 bits and 768 at 8 bits.
                EXPECT_EQ(length, 3u << bits);
            }
            deldib(back.dib);
            deldib(dib);
        }
}

TEST(PngWrite, FileHeader)
{
    dibst dib = make_record(5, 2, 4, std::vector<uint8_t>(10, 3));
    bytes file = save_bytes(dib, png_type, "png");
    ASSERT_GT(file.size(), 33u);
    EXPECT_TRUE(std::equal(signature, signature + 8, file.begin()));
    // Compares the whole 25-byte chunk, CRC included: a 4-bit record must be written as colour
    // type 3 at depth 4, not interlaced.
    EXPECT_EQ(bytes(file.begin() + 8, file.begin() + 33), chunk("IHDR", ihdr(5, 2, 4, 3)));
    deldib(dib);
}

TEST(PngWrite, SameBytesOnEveryPlatform)
{
    // The same zlib and libspng on Linux and in the DLL: the same file, byte for byte.
    std::mt19937 rng(9);
    // Pixel size and the CRC of the entire file. Any change in the bytes written fails here, even
    // one that decodes to the same picture, and then needs new values.
    const std::pair<int, uint32_t> cases[] = {{4, 0xedc5385f}, {24, 0x4cf51a3c}};
    for (auto [bits, crc] : cases) {
        dibst dib = make_record(61, 23, bits, random_values(rng, 61, 23, bits, 6));
        bytes file = save_bytes(dib, png_type, "png");
        EXPECT_EQ(uint32_t(crc32(0, file.data(), uInt(file.size()))), crc) << bits;
        deldib(dib);
    }
}

TEST(PngWrite, Progress)
{
    expect_writer_progress(png_type, 24, "png");
    expect_writer_progress(png_type, 1, "png");
}

TEST(PngWrite, FullDiskIsAFailure)
{
    // Linux's /dev/full opens normally but fails each write for lack of space, so the failure
    // arises while data is written out, not on opening.
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full on this system";
    for (int bits : {1, 8, 24}) {
        dibst dib = newdib(300, 300, bits, nullptr, 0);
        EXPECT_EQ(SaveDib(dib, "/dev/full", png_type, nullptr), 0) << bits;
        deldib(dib);
    }
}

TEST(PngWrite, Threads)
{
    expect_threaded_round_trips(png_type, "png", {1, 4, 8, 24});
}

#ifndef _WIN32
TEST(PngWrite, RefusesOtherDepthsWithTheMessage)
{
    for (int bits : {16, 32})
        expect_depth_refused(png_type, bits, "png", tessoran::texts::png_needs_1_4_8_or_24_bits);
}

TEST(PngPeers, ReadOurFiles)
{
    expect_peers_read_our_files(png_type, "png", {1, 4, 8, 24}, 31, "pngtopam");
}

TEST(PngPeers, PngcheckFindsNoFault)
{
    if (!peer_installed("pngcheck"))
        GTEST_SKIP() << "pngcheck is not installed";
    std::mt19937 rng(3);
    for (int bits : {1, 4, 8, 24}) {
        dibst dib = make_record(37, 21, bits, random_values(rng, 37, 21, bits, 4));
        TempFile path("checked.png");
        ASSERT_EQ(SaveDib(dib, path.path(), png_type, nullptr), 1);
        std::vector<uint8_t> out;
        // With -q, pngcheck speaks up only about problems, so both a good exit and an empty output
        // are required.
        EXPECT_TRUE(run_peer("pngcheck -q " + quoted(path.path()), &out)) << bits;
        EXPECT_TRUE(out.empty()) << std::string(out.begin(), out.end());
        deldib(dib);
    }
}

#endif

// ---- the PNG test suite ----

TEST(PngCorpus, SuiteFilesOpenWithImageMagicksPicture)
{
    std::filesystem::path folder = std::filesystem::path(corpus_dir()) / "pngsuite";
    if (!std::filesystem::exists(folder))
        GTEST_SKIP() << folder << " is absent";
#ifndef _WIN32
    bool magick = peer_installed("convert");
#endif
    int opened = 0, refused = 0;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".png")
            continue;
        SCOPED_TRACE(name);
        dibst dib = OpenDib(entry.path().string().c_str(), png_type, nullptr);
        // The suite's names starting with x are its deliberately broken files, which must yield no
        // pixels. Their records go through deldib too.
        if (name[0] == 'x') {
            EXPECT_EQ(dib.pixels, nullptr);
            ++refused;
            deldib(dib);
            continue;
        }
        ASSERT_NE(dib.pixels, nullptr) << dib_error_text(dib);
        ++opened;
#ifndef _WIN32
        // Without ImageMagick the files are still opened and counted; only the comparison of
        // pixels is left out.
        if (magick) {
            // ImageMagick's samples at 16 bits (its 8-bit output cuts 16-bit samples down where
            // the reader rounds), without its gamma conversion, narrowed as the reader does.
            std::vector<uint8_t> wide, peer;
            ASSERT_TRUE(run_peer("convert " + quoted(entry.path().string()) +
                                     " -set colorspace sRGB -alpha off -depth 16 -endian MSB rgb:-",
                                 &wide));
            // Joins each big-endian pair of bytes into one sample, matching the -endian MSB asked
            // for above, and narrows it with the same rounding the reader must use.
            for (size_t i = 0; i + 1 < wide.size(); i += 2)
                peer.push_back(narrowed(uint32_t(wide[i]) << 8 | wide[i + 1]));
            // Comparing inside EXPECT_TRUE keeps a mismatch to one line instead of printing both
            // pictures.
            EXPECT_TRUE(peer == rgb_of(dib)) << "ImageMagick shows another picture";
        }
#endif
        deldib(dib);
    }
    // The exact totals make an incomplete or altered folder fail, where the loop alone would pass
    // on whatever files it found.
    EXPECT_EQ(opened, 162);
    EXPECT_EQ(refused, 14);
}

} // namespace
