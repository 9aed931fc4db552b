// IFF reading and writing: tiny FORM files built here (chunks as bytes, bit planes set bit by
// bit), refused files with their reasons and texts, byte-exact writer output, round trips, and
// netpbm's ppmtoilbm and ilbmtoppm reading our files and writing theirs.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "codecs/iff/byterun1.h"
#include "codecs/iff/iff.h"
#include "codecs/iff/planes.h"
#include "image/dib.h"
#include "io/texts.h"
#include "support/codecs.h"
#include "support/fixtures.h"
#include "support/peers.h"
#include "support/records.h"
#include "support/support.h"

namespace {

using namespace tessoran;
using testing_support::indices;
using testing_support::rgb_of;
using testing_support::TempFile;
using bytes = std::vector<uint8_t>;
using rgb = std::array<uint8_t, 3>;

// ---- building IFF files ----

bytes operator+(bytes a, const bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bytes text(const char *s)
{
    return bytes(s, s + std::strlen(s));
}

using testing_support::iff_bmhd_fields;

bytes chunk(const char *id, const bytes &data)
{
    return testing_support::iff_chunk(id, data);
}

bytes chunk_header(const char *id, uint32_t length)
{
    return testing_support::iff_chunk_header(id, length);
}

bytes form(const char *type, const bytes &chunks)
{
    return testing_support::iff_form(type, chunks);
}

bytes bmhd(const iff_bmhd_fields &f)
{
    return testing_support::iff_bmhd(f);
}

bytes cmap(const std::vector<rgb> &colours)
{
    bytes data;
    for (const rgb &c : colours)
        data.insert(data.end(), c.begin(), c.end());
    return chunk("CMAP", data);
}

std::vector<rgb> ramp(int entries, int seed = 0)
{
    std::vector<rgb> colours;
    for (int i = 0; i < entries; ++i)
        colours.push_back({uint8_t(i * 7 + seed), uint8_t(255 - i), uint8_t(i * 3 + 1)});
    return colours;
}

// A picture as palette indices, top row first.
struct picture {
    int width, height, planes;
    std::vector<uint8_t> pixels;
};

std::vector<bytes> plane_rows(const picture &pic, bool pbm, bool masked)
{
    return testing_support::iff_plane_rows(pic.pixels, pic.width, pic.height, pic.planes, pbm, masked);
}

bytes byterun1(const bytes &row)
{
    return testing_support::iff_byterun1(row.data(), row.size());
}

bytes body_data(const picture &pic, bool pbm, bool masked, bool compressed)
{
    bytes out;
    for (const bytes &row : plane_rows(pic, pbm, masked))
        out = out + (compressed ? byterun1(row) : row);
    return out;
}

struct file_options {
    bool pbm = false, masked = false, compressed = false;
    bytes before_body; // chunks between the CMAP and the BODY
    bytes after_body;
};

bytes iff_file(const picture &pic, const file_options &o = {})
{
    iff_bmhd_fields f{pic.width, pic.height, pic.planes, o.masked ? 1 : 0, o.compressed ? 1 : 0};
    return form(o.pbm ? "PBM " : "ILBM", bmhd(f) + cmap(ramp(1 << pic.planes)) + o.before_body +
                                             chunk("BODY", body_data(pic, o.pbm, o.masked, o.compressed)) +
                                             o.after_body);
}

picture random_picture(std::mt19937 &rng, int width, int height, int planes, int run = 1)
{
    return {width, height, planes, testing_support::random_values(rng, width, height, planes, run)};
}

// ---- reading and looking at records ----

dibst open_iff(const bytes &file, int type = 6, HWND window = nullptr)
{
    return testing_support::open_bytes(file, type, "iff", window);
}

read_result read_memory(const bytes &file)
{
    return testing_support::read_memory_with(iff_decode, file);
}

// True when every byte of every row past the pixels is 0.
bool row_padding_is_zero(const dibst &dib)
{
    const BITMAPINFOHEADER &h = dib_header(dib);
    size_t used = (size_t(h.biWidth) * h.biBitCount + 7) / 8;
    for (int y = 0; y < h.biHeight; ++y)
        for (size_t i = used; i < size_t(dib.stride); ++i)
            if (dib.pixels[size_t(y) * dib.stride + i] != 0)
                return false;
    return true;
}

rgb colour_of(const dibst &dib, int i)
{
    return {dib.palentries[i].peRed, dib.palentries[i].peGreen, dib.palentries[i].peBlue};
}

// A record of the picture; colour i is red 255 - i, green i * 11 + 3, blue i * 5.
dibst make_dib(const picture &pic)
{
    return testing_support::make_record(pic.width, pic.height, pic.planes, pic.pixels);
}

bytes save_to_bytes(const dibst &dib, int type = 6, HWND window = nullptr)
{
    return testing_support::save_bytes(dib, type, "iff", window);
}

#ifndef _WIN32
using testing_support::peer_installed;
using testing_support::quoted;
using testing_support::run_peer;

#endif

} // namespace

// ---- the plane transposition ----

TEST(IffPlanes, TransposeMatchesBitByBit)
{
    std::mt19937_64 rng(5);
    for (int i = 0; i < 1000; ++i) {
        uint64_t x = rng(), want = 0;
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c)
                if ((x >> (8 * r + c)) & 1)
                    want |= uint64_t(1) << (8 * c + r);
        ASSERT_EQ(transpose_bits(x), want) << std::hex << x;
        uint64_t words[8], original[8];
        for (uint64_t &w : original)
            w = rng();
        std::copy(original, original + 8, words);
        transpose_bytes(words);
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c)
                ASSERT_EQ(uint8_t(words[c] >> (8 * r)), uint8_t(original[r] >> (8 * c)));
        uint64_t nibbles = x & 0x0F0F0F0F0F0F0F0Full;
        ASSERT_EQ(unpack_nibbles(pack_nibbles(nibbles)), nibbles);
    }
}

// ---- reading ----

// 1 to 8 planes, plain and compressed, with and without a mask plane, at widths whose plane
// rows are 2 (width 10), 4 (width 20) and more bytes: the same pixels in a record of 1 bit (one
// plane), 4 bits (two to four) or 8 bits (five to eight), the padding bits and the mask plane
// nowhere in the record.
TEST(IffRead, PlanesToPixels)
{
    std::mt19937 rng(3);
    for (int planes = 1; planes <= 8; ++planes)
        for (auto [width, height] :
             {std::pair{1, 1}, {3, 2}, {10, 3}, {17, 4}, {20, 2}, {33, 5}, {64, 2}, {100, 2}, {200, 3}, {300, 2}, {700, 2}})
            for (int variant = 0; variant < 4; ++variant) {
                bool compressed = variant & 1, masked = variant & 2;
                SCOPED_TRACE(std::to_string(planes) + " planes, " + std::to_string(width) + " x " +
                             std::to_string(height) + (compressed ? ", ByteRun1" : "") +
                             (masked ? ", mask plane" : ""));
                picture pic = random_picture(rng, width, height, planes, 1 + width % 5);
                file_options o;
                o.compressed = compressed;
                o.masked = masked;
                dibst dib = open_iff(iff_file(pic, o));
                ASSERT_NE(dib.pixels, nullptr) << dib_error_text(dib);
                EXPECT_EQ(dib_header(dib).biBitCount, planes == 1 ? 1 : planes <= 4 ? 4 : 8);
                EXPECT_EQ(dib_header(dib).biWidth, width);
                EXPECT_EQ(dib_header(dib).biHeight, height);
                EXPECT_EQ(indices(dib), pic.pixels);
                EXPECT_TRUE(row_padding_is_zero(dib));
                deldib(dib);
                // From memory, where the decoder sees more than 256 bytes at hand.
                read_result r = read_memory(iff_file(pic, o));
                ASSERT_EQ(r.why, refusal::none);
                EXPECT_EQ(indices(r.dib), pic.pixels);
                deldib(r.dib);
            }
}

// Plane rows of channel values: channel c of pixel x is values[x][c], `bits` bits each, planes
// c * bits ... c * bits + bits - 1 from the lowest bit up.
bytes deep_rows(const std::vector<std::array<uint16_t, 4>> &values, int channels, int bits)
{
    int width = int(values.size()), wide = (width + 15) / 16 * 16;
    bytes out;
    for (int c = 0; c < channels; ++c)
        for (int b = 0; b < bits; ++b) {
            bytes row(size_t(wide / 8), 0);
            for (int x = 0; x < width; ++x)
                if ((values[size_t(x)][size_t(c)] >> b) & 1)
                    row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
            out = out + row;
        }
    return out;
}

bytes camg(uint32_t modes)
{
    return chunk("CAMG", {uint8_t(modes >> 24), uint8_t(modes >> 16), uint8_t(modes >> 8), uint8_t(modes)});
}

// Extra Half-Brite: 6 planes and 32 colours, indices 32 to 63 the same colours at half.
TEST(IffRead, ExtraHalfBriteHas64Colours)
{
    picture pic{4, 1, 6, {1, 33, 31, 63}};
    std::vector<rgb> colours = ramp(32, 3);
    dibst dib = open_iff(form("ILBM", bmhd({4, 1, 6}) + camg(0x80) + cmap(colours) +
                                          chunk("BODY", body_data(pic, false, false, false))));
    ASSERT_NE(dib.pixels, nullptr) << dib_error_text(dib);
    EXPECT_EQ(dib_header(dib).biBitCount, 8);
    EXPECT_EQ(dib.palcount, 64);
    EXPECT_EQ(indices(dib), pic.pixels);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(colour_of(dib, i), colours[i]);
        EXPECT_EQ(colour_of(dib, 32 + i), (rgb{uint8_t(colours[i][0] >> 1), uint8_t(colours[i][1] >> 1),
                                               uint8_t(colours[i][2] >> 1)}));
    }
    deldib(dib);
}

// Hold-and-modify: the top two planes say whether the pixel is a colour of the map or changes
// the blue, red or green of the pixel to the left; the value replaces the channel's top bits.
TEST(IffRead, HoldAndModifyGivesTrueColour)
{
    struct Case {
        const char *name;
        int planes;
        std::vector<uint8_t> pixels; // control << (planes - 2) | value
        std::vector<uint8_t> rgb_out;
    } cases[] = {
        {"HAM6", 6,
         {0x01, 0x1F, 0x28, 0x30, 0x02},
         {0x11, 0x22, 0x33, 0x11, 0x22, 0xF3, 0x81, 0x22, 0xF3, 0x81, 0x02, 0xF3, 0x21, 0x42, 0x63}},
        {"HAM8", 8,
         {0x01, 0x7F, 0xA0, 0xC1},
         {0x11, 0x22, 0x33, 0x11, 0x22, 0xFF, 0x81, 0x22, 0xFF, 0x81, 0x06, 0xFF}},
        {"HAM5", 5,
         {0x01, 0x0F, 0x17},
         {0x11, 0x22, 0x33, 0x11, 0x22, 0xF3, 0xF1, 0x22, 0xF3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<rgb> colours = {{0, 0, 0}, {0x11, 0x22, 0x33}, {0x21, 0x42, 0x63}};
        int width = int(c.pixels.size());
        picture pic{width, 1, c.planes, c.pixels};
        for (bool compressed : {false, true}) {
            iff_bmhd_fields f{width, 1, c.planes, 0, compressed ? 1 : 0};
            dibst dib = open_iff(form("ILBM", bmhd(f) + camg(0x800) + cmap(colours) +
                                                  chunk("BODY", body_data(pic, false, false, compressed))));
            ASSERT_NE(dib.pixels, nullptr) << dib_error_text(dib);
            EXPECT_EQ(dib_header(dib).biBitCount, 24);
            EXPECT_EQ(dib.palcount, 0);
            EXPECT_EQ(rgb_of(dib), c.rgb_out);
            deldib(dib);
        }
    }
}

// Deep pictures: 8 or 16 bits a channel, red, green and blue planes, and alpha planes dropped;
// 16-bit values narrowed with rounding.
TEST(IffRead, DeepPicturesGiveTrueColour)
{
    const std::vector<std::array<uint16_t, 4>> values = {
        {0x0102, 0x0304, 0x0506, 0xFFFF}, {0xFF80, 0x7F80, 0x0080, 0}, {0x00FF, 0x1234, 0xFFFF, 0x1111}};
    struct Case {
        int planes, channels, bits;
        bytes rgb_out;
    } cases[] = {
        {24, 3, 8, {0x02, 0x04, 0x06, 0x80, 0x80, 0x80, 0xFF, 0x34, 0xFF}},
        {32, 4, 8, {0x02, 0x04, 0x06, 0x80, 0x80, 0x80, 0xFF, 0x34, 0xFF}},
        {48, 3, 16, {0x01, 0x03, 0x05, 0xFF, 0x7F, 0x00, 0x01, 0x12, 0xFF}},
        {64, 4, 16, {0x01, 0x03, 0x05, 0xFF, 0x7F, 0x00, 0x01, 0x12, 0xFF}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.planes);
        bytes body = deep_rows(values, c.channels, c.bits);
        for (bool compressed : {false, true}) {
            bytes data = compressed ? byterun1(body) : body; // one run over the row's planes
            if (compressed) {
                data.clear();
                for (size_t at = 0; at < body.size(); at += 2)
                    data = data + byterun1(bytes(body.begin() + at, body.begin() + at + 2));
            }
            dibst dib = open_iff(form("ILBM", bmhd({3, 1, c.planes, 0, compressed ? 1 : 0}) + chunk("BODY", data)));
            ASSERT_NE(dib.pixels, nullptr) << dib_error_text(dib);
            EXPECT_EQ(dib_header(dib).biBitCount, 24);
            EXPECT_EQ(rgb_of(dib), c.rgb_out);
            deldib(dib);
        }
    }
}

// RGBN and RGB8: runs of one colour over the rows, the count in the word, or in the next byte
// when it is 0, or in the next 16 bits when that byte is 0 too.
TEST(IffRead, RgbnAndRgb8Runs)
{
    // 3 x 3: red 2, green 4 (a count byte), blue 2 (a 16-bit count), then RGBN ends and RGB8
    // has one more run for the last pixel.
    bytes rgbn = {0xF0, 0x02, 0x0F, 0x00, 0x04, 0x00, 0xF0, 0x00, 0x00, 0x02};
    bytes rgb8 = {0xFF, 0x00, 0x00, 0x02, 0x00, 0xFF, 0x00, 0x00, 0x04,
                  0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x02, 0x12, 0x34, 0x56, 0x01};
    const bytes red = {255, 0, 0}, green = {0, 255, 0}, blue = {0, 0, 255};
    bytes runs;
    for (const bytes *c : {&red, &red, &green, &green, &green, &green, &blue, &blue})
        runs = runs + *c;
    for (const auto &[type, planes, data, last] :
         {std::tuple{"RGBN", 13, rgbn, bytes{0, 0, 0}}, std::tuple{"RGB8", 25, rgb8, bytes{0x12, 0x34, 0x56}}}) {
        SCOPED_TRACE(type);
        dibst dib = open_iff(form(type, bmhd({3, 3, planes, 0, 4}) + chunk("BODY", data)));
        ASSERT_NE(dib.pixels, nullptr) << dib_error_text(dib);
        EXPECT_EQ(dib_header(dib).biBitCount, 24);
        EXPECT_EQ(rgb_of(dib), runs + last);
        deldib(dib);
    }
}

TEST(IffRead, RecordFieldsAndPalette)
{
    picture pic{3, 2, 4, {1, 2, 3, 15, 14, 13}};
    dibst dib = open_iff(iff_file(pic));
    ASSERT_NE(dib.pixels, nullptr);
    const BITMAPINFOHEADER &h = dib_header(dib);
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biSizeImage, 8u);
    EXPECT_EQ(dib.stride, 4);
    EXPECT_EQ(dib.haspalette, 1);
    EXPECT_EQ(dib.palcount, 16);
    EXPECT_EQ(dib.extra[0], 1);
    // Bottom-up: the file's first row is the record's last; the left pixel in the high nibble.
    EXPECT_EQ(bytes(dib.pixels + 4, dib.pixels + 8), (bytes{0x12, 0x30, 0, 0}));
    EXPECT_EQ(bytes(dib.pixels, dib.pixels + 4), (bytes{0xFE, 0xD0, 0, 0}));
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(colour_of(dib, i), ramp(16)[i]);
        EXPECT_EQ(dib_colours(dib)[i].rgbBlue, ramp(16)[i][2]);
    }
#ifndef _WIN32
    PALETTEENTRY entries[16];
    EXPECT_EQ(tessoran_palette_entries(dib.hpalette, 0, 16, entries), 16);
    EXPECT_EQ(entries[5].peGreen, ramp(16)[5][1]);
#endif
    deldib(dib);
}

// "PBM " rows are W16 bytes, a pixel each; the padding bytes and the mask row are dropped.
TEST(IffRead, PbmRows)
{
    std::mt19937 rng(4);
    for (int width : {1, 5, 16, 19})
        for (int variant = 0; variant < 4; ++variant) {
            SCOPED_TRACE("width " + std::to_string(width) + " variant " + std::to_string(variant));
            picture pic = random_picture(rng, width, 3, 8, 3);
            file_options o;
            o.pbm = true;
            o.compressed = variant & 1;
            o.masked = variant & 2;
            dibst dib = open_iff(iff_file(pic, o), 9);
            ASSERT_NE(dib.pixels, nullptr) << dib_error_text(dib);
            EXPECT_EQ(dib_header(dib).biBitCount, 8);
            EXPECT_EQ(indices(dib), pic.pixels);
            EXPECT_TRUE(row_padding_is_zero(dib));
            deldib(dib);
        }
}

// Chunks the reader does not use, before or after the BMHD, of odd length with their pad byte,
// read the same as without them; so do bytes after the BODY, even a broken chunk.
TEST(IffRead, OtherChunksArePassedOver)
{
    std::mt19937 rng(6);
    picture pic = random_picture(rng, 13, 4, 8, 2);
    dibst expected = open_iff(iff_file(pic));
    ASSERT_NE(expected.pixels, nullptr);
    bytes camg = chunk("CAMG", {0, 0, 0x80, 0x04});
    bytes odd = chunk("ANNO", text("odd")); // 3 bytes and a pad byte
    bytes dpi = chunk("DPI ", {0, 72, 0, 72});
    bytes body = chunk("BODY", body_data(pic, false, false, false));
    bytes palette = cmap(ramp(256));
    struct Case {
        const char *name;
        bytes file;
    } cases[] = {
        {"CAMG between BMHD and BODY", form("ILBM", bmhd({13, 4}) + palette + camg + body)},
        {"odd-length chunk and its pad byte", form("ILBM", odd + bmhd({13, 4}) + odd + palette + odd + body)},
        {"chunks of every kind first",
         form("ILBM", dpi + chunk("CRNG", bytes(8, 1)) + bmhd({13, 4}) + palette + body)},
        {"an empty chunk", form("ILBM", chunk("XXXX", {}) + bmhd({13, 4}) + palette + body)},
        {"after the BODY", form("ILBM", bmhd({13, 4}) + palette + body + chunk_header("ZZZZ", 0xFFFFFFFF))},
        {"a lower-case body is another chunk",
         form("ILBM", bmhd({13, 4}) + palette + chunk("body", bytes(5, 9)) + body)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dibst dib = open_iff(c.file);
        ASSERT_NE(dib.pixels, nullptr) << dib_error_text(dib);
        EXPECT_EQ(indices(dib), indices(expected));
        EXPECT_EQ(0, std::memcmp(dib.palentries, expected.palentries, 256 * sizeof(PALETTEENTRY)));
        deldib(dib);
    }
    deldib(expected);
}

// Colours the CMAP does not supply keep newdib's greys; a longer CMAP fills the 256 entries and
// the rest of it is passed over.
TEST(IffRead, ColourMapSizes)
{
    struct Case {
        const char *name;
        int planes, entries;   // CMAP entries in the file, -1 for no CMAP
        int expected_supplied; // entries that come from the file
    } cases[] = {
        {"4 planes, 16 colours", 4, 16, 16},    {"4 planes, 5 colours", 4, 5, 5},
        {"4 planes, no CMAP", 4, -1, 0},        {"8 planes, 7 colours (odd length)", 8, 7, 7},
        {"8 planes, 300 colours", 8, 300, 256}, {"4 planes, 40 colours", 4, 40, 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        picture pic{2, 1, c.planes, {0, 1}};
        bytes map = c.entries < 0 ? bytes{} : cmap(ramp(c.entries, 50));
        bytes file = form("ILBM", bmhd({2, 1, c.planes}) + map + chunk("CAMG", {0, 0, 0, 0}) +
                                      chunk("BODY", body_data(pic, false, false, false)));
        dibst dib = open_iff(file);
        ASSERT_NE(dib.pixels, nullptr) << dib_error_text(dib);
        int n = 1 << c.planes, step = c.planes == 4 ? 16 : 1;
        EXPECT_EQ(dib.palcount, n);
        for (int i = 0; i < n; ++i) {
            rgb want = i < c.expected_supplied ? ramp(c.entries, 50)[i]
                                               : rgb{uint8_t(i * step), uint8_t(i * step), uint8_t(i * step)};
            EXPECT_EQ(colour_of(dib, i), want) << "entry " << i;
            EXPECT_EQ(dib_colours(dib)[i].rgbRed, want[0]);
        }
        EXPECT_EQ(indices(dib), pic.pixels);
        deldib(dib);
    }
}

// ByteRun1 control bytes, one plane row of 2 bytes (an 8-plane image 1..16 pixels wide) at a time.
TEST(IffRead, ByteRun1Controls)
{
    // Plane rows of 2 bytes; plane 0 only, the other 7 rows each a run of 0 (0xFF 0x00).
    auto file_of = [](const bytes &plane0, int width = 16) {
        bytes data = plane0;
        for (int p = 1; p < 8; ++p)
            data = data + bytes{0xFF, 0x00};
        return form("ILBM", bmhd({width, 1, 8, 0, 1}) + chunk("BODY", data));
    };
    auto pixels_of = [](uint8_t b0, uint8_t b1, int width = 16) {
        std::vector<uint8_t> out;
        for (int x = 0; x < width; ++x)
            out.push_back(((x < 8 ? b0 : b1) >> (7 - x % 8)) & 1);
        return out;
    };
    struct Case {
        const char *name;
        bytes plane0;
        uint8_t b0, b1;
    } cases[] = {
        {"literal", {0x01, 0xA0, 0x05}, 0xA0, 0x05},
        {"run", {0xFF, 0xC3}, 0xC3, 0xC3},
        {"-128 is passed over", {0x80, 0x80, 0x00, 0x81, 0x80, 0x00, 0x7E}, 0x81, 0x7E},
        // The runs reach past the plane row: cut there, and the next row starts with a new control.
        {"run beyond the row", {0xFD, 0x99}, 0x99, 0x99},
        {"literal beyond the row", {0x03, 0x11, 0x22, 0x33, 0x44}, 0x11, 0x22},
        {"one byte, then a literal beyond", {0x00, 0x42, 0x02, 0x24, 1, 2}, 0x42, 0x24},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Were the dropped bytes of a literal read as control bytes, planes 1 to 7 would not be 0.
        dibst dib = open_iff(file_of(c.plane0));
        ASSERT_NE(dib.pixels, nullptr);
        EXPECT_EQ(indices(dib), pixels_of(c.b0, c.b1));
        deldib(dib);
        // The same from memory with bytes after the BODY, so that whole runs are at hand.
        read_result r = read_memory(file_of(c.plane0) + bytes(300, 0x01));
        ASSERT_EQ(r.why, refusal::none);
        EXPECT_EQ(indices(r.dib), pixels_of(c.b0, c.b1));
        deldib(r.dib);
    }
}

// The vector ByteRun1 decoder against the plain one on the same bytes: short and long literal
// runs and repeats (up to 128 and 127 bytes, the longest past one wide store), -128 controls,
// rows that end inside a run of either kind, and inputs that end near a whole run.
TEST(IffRead, VectorByteRun1MatchesThePlainOne)
{
    using namespace tessoran::iff;
    iff::unpacked none{};
    if (!unpack_runs_using(vector_set::sse2, nullptr, 0, nullptr, 0, none))
        GTEST_SKIP() << "no vector decoder in this build";
    std::mt19937 rng(31);
    for (int trial = 0; trial < 60; ++trial) {
        const uint32_t longest = trial % 3 == 0 ? 128 : trial % 3 == 1 ? 40 : 8;
        bytes in;
        while (in.size() < 700) {
            const uint32_t kind = rng() % 8, n = 1 + rng() % longest;
            if (kind == 0) {
                in.push_back(0x80);
            } else if (kind < 4) {
                in.push_back(uint8_t(n - 1));
                for (uint32_t i = 0; i < n; ++i)
                    in.push_back(uint8_t(rng()));
            } else {
                in.push_back(uint8_t(257 - std::clamp(n, 2u, 128u)));
                in.push_back(uint8_t(rng()));
            }
        }
        for (size_t size : {size_t(0), size_t(128), size_t(129), size_t(130), size_t(200), size_t(450), in.size()})
            for (uint32_t count : {1u, 16u, 33u, 100u, 257u, 4000u}) {
                SCOPED_TRACE("trial " + std::to_string(trial) + ", size " + std::to_string(size) + ", count " +
                             std::to_string(count));
                bytes plain(count + row_slack, 0xAA), fast(count + row_slack, 0x55);
                iff::unpacked p{}, f{};
                ASSERT_TRUE(unpack_runs_using(vector_set::plain, in.data(), size, plain.data(), count, p));
                ASSERT_TRUE(unpack_runs_using(vector_set::sse2, in.data(), size, fast.data(), count, f));
                ASSERT_EQ(f.used, p.used);
                ASSERT_EQ(f.made, p.made);
                ASSERT_EQ(bytes(fast.begin(), fast.begin() + f.made), bytes(plain.begin(), plain.begin() + p.made));
            }
    }
}

// The vector plane transposes against the plain one on random planes: every plane count, widths
// that end inside and at the edge of the 128- and 256-pixel blocks, plane rows further apart
// than the width needs, and nothing written past the width.
TEST(IffRead, VectorPlaneTransposeMatchesThePlainOne)
{
    using namespace tessoran::iff;
    std::mt19937 rng(37);
    for (vector_set set : {vector_set::sse2, vector_set::avx2}) {
        if (!planar_row_using(set, nullptr, 0, 8, 0, nullptr)) {
            std::printf("no %s plane transpose here\n", set == vector_set::sse2 ? "SSE2" : "AVX2");
            continue;
        }
        for (int planes = 1; planes <= 8; ++planes)
            for (int width : {1, 100, 127, 128, 129, 255, 256, 300, 383, 384, 512, 700, 1000})
                for (uint32_t extra : {0u, 6u}) {
                    SCOPED_TRACE(std::to_string(planes) + " planes, width " + std::to_string(width) + ", " +
                                 std::to_string(extra) + " bytes more a plane row");
                    const uint32_t plane_bytes = uint32_t(width + 15) / 16 * 2 + extra;
                    bytes rows(size_t(plane_bytes) * size_t(planes));
                    for (uint8_t &b : rows)
                        b = uint8_t(rng());
                    bytes plain(size_t(width) + 32, 0xAA), fast(size_t(width) + 32, 0xAA);
                    ASSERT_TRUE(planar_row_using(vector_set::plain, rows.data(), plane_bytes, planes, width, plain.data()));
                    ASSERT_TRUE(planar_row_using(set, rows.data(), plane_bytes, planes, width, fast.data()));
                    ASSERT_EQ(fast, plain);
                    EXPECT_EQ(plain[size_t(width)], 0xAA);
                }
    }
}

// The writer's vector plane split against the plain one on random rows of both depths: widths
// that end inside and at the edge of its 16-pixel steps, and nothing written past the planes.
TEST(IffWrite, VectorPlaneSplitMatchesThePlainOne)
{
    using namespace tessoran::iff;
    std::mt19937 rng(41);
    if (!plane_row_using(vector_set::sse2, nullptr, 8, 0, nullptr)) {
        std::printf("no SSE2 plane split here\n");
        return;
    }
    for (int depth : {4, 8})
        for (int width : {1, 7, 8, 15, 16, 17, 31, 32, 33, 64, 100, 1000}) {
            SCOPED_TRACE(std::to_string(depth) + " bits, width " + std::to_string(width));
            bytes row((size_t(width) * size_t(depth) + 7) / 8 + 16);
            for (uint8_t &b : row)
                b = uint8_t(rng());
            const size_t size = size_t(depth) * size_t(width + 15) / 16 * 2;
            bytes plain(size + 16, 0xAA), fast(size + 16, 0xAA);
            ASSERT_TRUE(plane_row_using(vector_set::plain, row.data(), depth, width, plain.data()));
            ASSERT_TRUE(plane_row_using(vector_set::sse2, row.data(), depth, width, fast.data()));
            ASSERT_EQ(fast, plain);
            EXPECT_EQ(plain[size], 0xAA);
        }
}

// A BODY cut short still opens, the missing bytes 0 (plain and compressed), the rows after the
// data cost no messages, and a large declared size with no data behind it costs nothing but the
// zero-filled block.
TEST(IffRead, ShortBodyReadsAsZeros)
{
    std::mt19937 rng(8);
    picture pic = random_picture(rng, 24, 6, 8);
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "ByteRun1" : "plain");
        file_options o;
        o.compressed = compressed;
        // Rows of 8 plane rows of 4 bytes (W16 = 32): keep the first two rows, and of the third
        // the first byte of plane 0 when plain.
        bytes data = body_data(pic, false, false, compressed);
        size_t two_rows = 2 * 32;
        if (compressed) {
            std::vector<bytes> rows = plane_rows(pic, false, false);
            two_rows = 0;
            for (int p = 0; p < 16; ++p)
                two_rows += byterun1(rows[p]).size();
        }
        bytes cut_data(data.begin(), data.begin() + two_rows + (compressed ? 0 : 1));
        bytes file = form("ILBM", bmhd({24, 6, 8, 0, compressed}) +
                                      chunk_header("BODY", uint32_t(data.size())) + cut_data);
        testing_support::ProgressWindow window;
        dibst dib = open_iff(file, 6, window.handle());
        ASSERT_NE(dib.pixels, nullptr) << dib_error_text(dib);
        // Rows 0 to 2 (plain: the third has its first byte) or 0 and 1 read; then the last row's
        // percentage at once, and the end.
        EXPECT_EQ(window.percents, compressed ? (std::vector<int>{0, 0, 0, 20, 40, 100, 0})
                                              : (std::vector<int>{0, 0, 0, 20, 40, 60, 100, 0}));
        std::vector<uint8_t> got = indices(dib);
        // Rows 3 to 5 are all 0.
        EXPECT_TRUE(std::all_of(got.begin() + 3 * 24, got.end(), [](uint8_t v) { return v == 0; }));
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + 2 * 24, pic.pixels.begin()));
        if (!compressed) {
            // The third row has the first byte of plane 0 (bit 0 of pixels 0..7) and nothing else.
            for (int x = 0; x < 24; ++x)
                EXPECT_EQ(got[2 * 24 + x], x < 8 ? pic.pixels[2 * 24 + x] & 1 : 0) << x;
        }
        deldib(dib);
    }
    // 2000 x 1000 at 4 bits: 1 MB of rows, within the allowance for rows a file lacks.
    bytes large = form("ILBM", bmhd({2000, 1000, 4}) + chunk_header("BODY", 0xFFFF));
    read_result r = read_memory(large);
    ASSERT_EQ(r.why, refusal::none);
    EXPECT_EQ(dib_header(r.dib).biWidth, 2000);
    deldib(r.dib);
}

// The record may pass the rows the file can fill by the allowance of 1 MiB, one row more is
// refused as too large before its block is taken. The file's own rows are the measure: a byte a
// byte of plain rows, 64 of ByteRun1 (a repeat of 128 in 2 bytes), 65535 pixels for the 5 or 7
// bytes of an RGBN or RGB8 run with a 16-bit count, whatever record they become.
TEST(IffRead, DeclaredRowsBeyondTheFile)
{
    const int width = 4000; // plane rows of 500 bytes
    struct Case {
        const char *name, *type;
        int planes, compression;
        uint32_t modes;
        uint64_t (*rows_filled)(uint64_t file); // by the whole file at its densest coding
        uint64_t stride;                        // of the record
    } cases[] = {
        {"8 planes, plain", "ILBM", 8, 0, 0, [](uint64_t f) { return (f + 3999) / 4000; }, 4000},
        {"8 planes, ByteRun1", "ILBM", 8, 1, 0, [](uint64_t f) { return (f * 64 + 3999) / 4000; }, 4000},
        {"HAM6, plain (24-bit rows from 6 planes)", "ILBM", 6, 0, 0x800,
         [](uint64_t f) { return (f + 2999) / 3000; }, 12000},
        {"PBM, ByteRun1", "PBM ", 8, 1, 0, [](uint64_t f) { return (f * 64 + 3999) / 4000; }, 4000},
        {"24 planes, ByteRun1", "ILBM", 24, 1, 0, [](uint64_t f) { return (f * 64 + 11999) / 12000; }, 12000},
        {"RGBN", "RGBN", 13, 4, 0, [](uint64_t f) { return (f / 5 * 65535 + 65535 + 3999) / 4000; }, 12000},
        {"RGB8", "RGB8", 25, 4, 0, [](uint64_t f) { return (f / 7 * 65535 + 65535 + 3999) / 4000; }, 12000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto file = [&](int height) {
            bytes camg = c.modes ? chunk("CAMG", {0, 0, uint8_t(c.modes >> 8), uint8_t(c.modes)}) : bytes{};
            return form(c.type, bmhd({width, height, c.planes, 0, c.compression}) + camg +
                                    chunk("BODY", {0x81, 9, 0x81, 9}));
        };
        const uint64_t rows = c.rows_filled(file(1).size()) + tessoran::declared_size_allowance / c.stride;
        ASSERT_LT(rows, 65535u);
        EXPECT_STREQ(refusal_name(testing_support::reason_for(iff_decode, file(int(rows)))), "none");
        EXPECT_STREQ(refusal_name(testing_support::reason_for(iff_decode, file(int(rows) + 1))), "bad_size");
    }
}

// Refused files: the reason from the core, the text through OpenDib, nothing left behind.
TEST(IffRead, RefusedFiles)
{
    picture one{1, 1, 8, {0}};
    bytes body = chunk("BODY", body_data(one, false, false, false));
    bytes good_bmhd = bmhd({1, 1, 8});
    testing_support::refused_file cases[] = {
        {"empty file", {}, refusal::truncated, texts::cannot_read},
        {"11 bytes of header", bytes{'F', 'O', 'R', 'M', 0, 0, 0, 4, 'I', 'L', 'B'}, refusal::truncated,
         texts::cannot_read},
        {"not FORM", text("FORX") + bytes{0, 0, 0, 4} + text("ILBM") + good_bmhd + body,
         refusal::not_this_format, texts::bad_format},
        {"LIST instead of FORM", text("LIST") + bytes{0, 0, 0, 4} + text("ILBM") + good_bmhd + body,
         refusal::not_this_format, texts::bad_format},
        {"form type ILBX", form("ILBX", good_bmhd + body), refusal::not_this_format, texts::bad_format},
        {"form type in lower case", form("ilbm", good_bmhd + body), refusal::not_this_format,
         texts::bad_format},
        {"form type pbm in lower case", form("pbm ", good_bmhd + body), refusal::not_this_format,
         texts::bad_format},
        {"no chunk at all", form("ILBM", {}), refusal::bad_header, texts::bad_format},
        {"half a chunk id", form("ILBM", text("BM")), refusal::bad_header, texts::bad_format},
        {"no BODY", form("ILBM", good_bmhd + cmap(ramp(4))), refusal::bad_header, texts::bad_format},
        {"a nested FORM before the BODY", form("ILBM", good_bmhd + form("ILBM", good_bmhd + body)),
         refusal::bad_header, texts::bad_format},
        {"BODY before BMHD", form("ILBM", body + good_bmhd), refusal::bad_header, texts::bad_format},
        {"9 planes", form("ILBM", bmhd({1, 1, 9}) + body), refusal::unsupported,
         texts::unsupported_colour_format},
        {"16 planes", form("ILBM", bmhd({1, 1, 16}) + body), refusal::unsupported,
         texts::unsupported_colour_format},
        {"RGBN of 12 planes", form("RGBN", bmhd({1, 1, 12}) + body), refusal::unsupported,
         texts::unsupported_colour_format},
        {"RGB8 of 24 planes", form("RGB8", bmhd({1, 1, 24}) + body), refusal::unsupported,
         texts::unsupported_colour_format},
        {"0 planes in a BMHD cut short", form("ILBM", chunk_header("BMHD", 20) + bytes{0, 1, 0, 1}),
         refusal::unsupported, texts::unsupported_colour_format},
        {"a later BMHD of 12 planes", form("ILBM", good_bmhd + bmhd({1, 1, 12}) + body), refusal::unsupported,
         texts::unsupported_colour_format},
        {"PBM of 4 planes", form("PBM ", bmhd({1, 1, 4}) + body), refusal::unsupported,
         texts::unsupported_colour_format},
        {"width 0", form("ILBM", bmhd({0, 1, 8}) + body), refusal::bad_size, texts::bad_format},
        {"height 0", form("ILBM", bmhd({1, 0, 4}) + body), refusal::bad_size, texts::bad_format},
        {"65535 x 65535 at 8 bits", form("ILBM", bmhd({65535, 65535, 8}) + body), refusal::bad_size,
         texts::bad_format},
        {"a chunk that reaches past the end",
         form("ILBM", good_bmhd + chunk_header("ANNO", 1000) + bytes(10, 'a')), refusal::bad_header,
         texts::bad_format},
        {"length 0xFFFFFFFF (odd, padded past 32 bits)",
         form("ILBM", good_bmhd + chunk_header("ANNO", 0xFFFFFFFF) + body), refusal::bad_header,
         texts::bad_format},
        {"length 0x80000000", form("ILBM", good_bmhd + chunk_header("ANNO", 0x80000000) + body),
         refusal::bad_header, texts::bad_format},
        {"length 0xFFFFFFFE", form("ILBM", good_bmhd + chunk_header("ANNO", 0xFFFFFFFE) + body),
         refusal::bad_header, texts::bad_format},
        {"a CMAP that reaches past the end",
         form("ILBM", good_bmhd + chunk_header("CMAP", 768) + bytes(30, 1)), refusal::bad_header,
         texts::bad_format},
        {"a long CMAP that reaches past the end",
         form("ILBM", good_bmhd + chunk_header("CMAP", 0x7FFFFFFF) + bytes(1000, 1) + body),
         refusal::bad_header, texts::bad_format},
        {"the length of the last chunk cut short", form("ILBM", good_bmhd + text("ANNO") + bytes{0, 0}),
         refusal::bad_header, texts::bad_format},
    };
    for (const testing_support::refused_file &c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::LiveResources resources;
        read_result r = read_memory(c.file);
        EXPECT_EQ(r.why, c.why) << refusal_name(r.why);
        EXPECT_EQ(r.dib.pixels, nullptr);
        if (r.why == refusal::none)
            deldib(r.dib);
        testing_support::ProgressWindow window;
        dibst dib = open_iff(c.file, 6, window.handle());
        EXPECT_EQ(dib.pixels, nullptr);
        EXPECT_EQ(dib.hpixels, nullptr);
        EXPECT_STREQ(dib_error_text(dib), c.text);
        // OpenDib's 0, the reader's start and its end: no row was decoded.
        EXPECT_EQ(window.percents, (std::vector<int>{0, 0, 0}));
        if (dib.pixels)
            deldib(dib);
        resources.expect_same();
    }

    testing_support::expect_missing_file_refused("/nonexistent-folder/x.lbm");
}

TEST(IffRead, TextsWordForWord)
{
    EXPECT_STREQ(text_for(refusal::cannot_open, iff_texts), "Konnte Datei nicht \xF6"
                                                         "ffnen!");
    EXPECT_STREQ(text_for(refusal::truncated, iff_texts), "Konnte nicht von der Datei lesen!");
    EXPECT_STREQ(text_for(refusal::not_this_format, iff_texts), "Falsches oder nicht unterst\xFC"
                                                             "tztes Dateiformat!");
    EXPECT_STREQ(text_for(refusal::unsupported, iff_texts), "Fehler: Nicht unterst\xFC"
                                                         "tztes Farbformat.");
}

TEST(IffRead, ProgressPerRow)
{
    struct Case {
        int height;
        std::vector<int> percents; // OpenDib's 0, the reader's start, the rows, the end
    } cases[] = {{1, {0, 0, 100, 0}}, {3, {0, 0, 0, 50, 100, 0}}, {4, {0, 0, 0, 33, 66, 100, 0}}};
    for (const Case &c : cases) {
        picture pic{2, c.height, 4, std::vector<uint8_t>(size_t(2) * c.height, 7)};
        testing_support::ProgressWindow window;
        dibst dib = open_iff(iff_file(pic), 9, window.handle());
        ASSERT_NE(dib.pixels, nullptr);
        EXPECT_EQ(window.percents, c.percents) << "height " << c.height;
        deldib(dib);
    }
}

// ---- writing ----

// A 4-bit 20 x 2 image: 136 bytes, form length 128, every byte worked out by hand.
TEST(IffWrite, FourBitFileByteForByte)
{
    picture pic{20, 2, 4, {}};
    for (int x = 0; x < 20; ++x)
        pic.pixels.push_back(uint8_t(x % 16));   // row 0: 0..15, 0..3
    pic.pixels.insert(pic.pixels.end(), 20, 15); // row 1: all 15
    dibst dib = make_dib(pic);
    bytes file = save_to_bytes(dib);

    bytes want = text("FORM") + bytes{0, 0, 0, 128} + text("ILBM");
    want = want + text("BMHD") +
           bytes{0, 0, 0, 20, 0, 20, 0, 2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 10, 11, 0, 20, 0, 2};
    want = want + text("CMAP") + bytes{0, 0, 0, 48};
    for (int i = 0; i < 16; ++i)
        want = want + bytes{uint8_t(255 - i), uint8_t(i * 11 + 3), uint8_t(i * 5)};
    want = want + text("BODY") + bytes{0, 0, 0, 32};
    // Row 0, planes 0 to 3, each 4 bytes for W16 = 32 pixels (12 padding pixels of 0 bits).
    want = want + bytes{0x55, 0x55, 0x50, 0x00, 0x33, 0x33, 0x30, 0x00,
                        0x0F, 0x0F, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00};
    // Row 1: 20 pixels of 15 in every plane.
    for (int p = 0; p < 4; ++p)
        want = want + bytes{0xFF, 0xFF, 0xF0, 0x00};
    ASSERT_EQ(file.size(), 136u);
    EXPECT_EQ(file, want);
    // Type 9 writes the same bytes.
    EXPECT_EQ(save_to_bytes(dib, 9), want);
    deldib(dib);
}

TEST(IffWrite, EightBitHeaderAndLengths)
{
    std::mt19937 rng(10);
    picture pic = random_picture(rng, 17, 3, 8);
    dibst dib = make_dib(pic);
    bytes file = save_to_bytes(dib);
    // BODY: 3 rows x 8 planes x 4 bytes.
    const size_t body = 3 * 8 * 4;
    ASSERT_EQ(file.size(), 8 + 48 + 768 + body);
    EXPECT_EQ(bytes(file.begin(), file.begin() + 12),
              (text("FORM") + bytes{0, 0, 0x03, 0x90} + text("ILBM")));
    EXPECT_EQ(
        bytes(file.begin() + 12, file.begin() + 40),
        (text("BMHD") + bytes{0, 0, 0, 20, 0, 17, 0, 3, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 10, 11, 0, 17, 0, 3}));
    EXPECT_EQ(bytes(file.begin() + 40, file.begin() + 48), (text("CMAP") + bytes{0, 0, 3, 0}));
    EXPECT_EQ(bytes(file.begin() + 48 + 765, file.begin() + 48 + 768),
              (bytes{0x00, 0xF8, 0xFB})); // colour 255
    EXPECT_EQ(bytes(file.begin() + 816, file.begin() + 824), (text("BODY") + bytes{0, 0, 0, uint8_t(body)}));
    // The body is the bit-by-bit plane rows with 0 bits for the padding.
    bytes planes;
    for (bytes row : plane_rows(pic, false, false)) {
        row[2] = 0x80 & row[2]; // pixel 16 is the last one; 17..31 are padding
        row[3] = 0;
        planes = planes + row;
    }
    EXPECT_EQ(bytes(file.begin() + 824, file.end()), planes);
    deldib(dib);
}

// Random images of odd sizes come back with their pixels and colours through both type codes.
TEST(IffWrite, RoundTrips)
{
    std::mt19937 rng(99);
    for (int bits : {4, 8})
        for (auto [width, height] : {std::pair{1, 1}, {3, 2}, {17, 5}, {31, 33}, {257, 3}})
            for (int type : {6, 9}) {
                SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(width) + " x " +
                             std::to_string(height) + ", type " + std::to_string(type));
                picture pic = random_picture(rng, width, height, bits, 1 + width % 7);
                dibst dib = make_dib(pic);
                dibst back = open_iff(save_to_bytes(dib, type), type);
                ASSERT_NE(back.pixels, nullptr);
                EXPECT_EQ(dib_header(back).biBitCount, bits);
                EXPECT_EQ(indices(back), pic.pixels);
                EXPECT_EQ(0,
                          std::memcmp(back.palentries, dib.palentries, (1u << bits) * sizeof(PALETTEENTRY)));
                deldib(back);
                deldib(dib);
            }
}

TEST(IffWrite, ProgressAndFailures)
{
    testing_support::expect_writer_progress(6, 4, "iff");
}

#ifndef _WIN32
TEST(IffWrite, RefusesOtherDepthsWithTheMessage)
{
    // SaveDib's 0 and the writer's: no end message after the refusal.
    for (int bits : {1, 24})
        testing_support::expect_depth_refused(
            9, bits, "iff",
            "Das Bild mu\xDF"
            " f\xFC"
            "r dieses Datei-Format in das 4 oder 8-Bit pro "
            "Pixel Format konvertiert werden! (Farben/Farbtiefe verkleinern/8-Bit)");
}

// A file that cannot be written whole is not reported as saved.
TEST(IffWrite, FullDiskIsAFailure)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full on this system";
    dibst dib = newdib(64, 64, 8, nullptr, 0);
    EXPECT_EQ(SaveDib(dib, "/dev/full", 6, nullptr), 0);
    deldib(dib);
}

// The file calls: the header, BMHD and CMAP header in one write each, a write per colour byte,
// the BODY header, the BODY through the buffered writer (one write here), then the form length.
TEST(IffWrite, FileCalls)
{
    std::mt19937 rng(12);
    dibst dib = make_dib(random_picture(rng, 40, 30, 8)); // BODY: 30 x 8 x 6 = 1440 bytes
    std::vector<FileCall> calls;
    TempFile path("calls.iff");
    trace_file_calls(&calls);
    int saved = SaveDib(dib, path.path(), 6, nullptr);
    trace_file_calls(nullptr);
    EXPECT_EQ(saved, 1);
    std::vector<UINT> want = {12, 28, 8};
    want.insert(want.end(), 768, 1);
    want.push_back(8);
    want.insert(want.end(), {1440, 4});
    std::vector<UINT> got;
    for (const FileCall &c : calls) {
        EXPECT_EQ(c.op, 'w');
        got.push_back(c.requested);
    }
    EXPECT_EQ(got, want);
    deldib(dib);
}

// The reader asks a whole buffer of every _lread, from the header on, and reads no buffer after
// the one that holds the end of the BODY's rows.
TEST(IffRead, FileCallsOfWholeBuffers)
{
    constexpr size_t block = sizeof(tessoran::byte_input::buffer);
    std::mt19937 rng(13);
    picture pic = random_picture(rng, 200, 150, 8);
    file_options o;
    o.after_body = bytes(5 * block, 0x77);
    bytes file = iff_file(pic, o);
    TempFile path("calls.iff");
    testing_support::write_file(path.path(), file);
    std::vector<FileCall> calls;
    trace_file_calls(&calls);
    dibst dib = OpenDib(path.path(), 6, nullptr);
    trace_file_calls(nullptr);
    ASSERT_NE(dib.pixels, nullptr);
    size_t needed = file.size() - 5 * block;
    for (const FileCall &c : calls) {
        EXPECT_EQ(c.op, 'r');
        EXPECT_EQ(c.requested, block);
    }
    EXPECT_EQ(calls.size(), (needed + block - 1) / block);
    deldib(dib);
}

// ---- netpbm ----

// ilbmtoppm reads the pixels and colours of our files.
TEST(IffPeers, IlbmtoppmReadsOurFiles)
{
    if (!peer_installed("ilbmtoppm"))
        GTEST_SKIP() << "netpbm's ilbmtoppm is not installed";
    std::mt19937 rng(42);
    for (auto [bits, width, height] : {std::array{4, 37, 21}, {8, 301, 13}, {8, 1, 1}, {4, 16, 2}}) {
        SCOPED_TRACE(std::to_string(bits) + " bits " + std::to_string(width) + " x " +
                     std::to_string(height));
        dibst dib = make_dib(random_picture(rng, width, height, bits, 3));
        TempFile path("ours.iff");
        ASSERT_EQ(SaveDib(dib, path.path(), 6, nullptr), 1);
        bytes ppm;
        testing_support::ppm_image peer;
        ASSERT_TRUE(run_peer("ilbmtoppm " + quoted(path.path()), &ppm));
        ASSERT_TRUE(testing_support::parse_ppm(ppm, &peer));
        EXPECT_EQ(peer.width, width);
        EXPECT_EQ(peer.height, height);
        EXPECT_TRUE(peer.rgb == rgb_of(dib)) << "ilbmtoppm reads other pixels";
        deldib(dib);
    }
}

// ppmtoilbm's files, 4 and 8 planes, compressed or not, with a mask plane: we read the colours
// of the source picture (and ilbmtoppm agrees).
TEST(IffPeers, ReadPpmtoilbmFiles)
{
    if (!peer_installed("ppmtoilbm") || !peer_installed("ilbmtoppm"))
        GTEST_SKIP() << "netpbm's ppmtoilbm and ilbmtoppm are not installed";
    std::mt19937 rng(8);
    const int width = 45, height = 23;
    for (int colours : {12, 200}) {
        std::vector<rgb> palette = ramp(colours, 9);
        bytes pixels;
        for (uint8_t i : testing_support::random_values(rng, width, height, 8, 4)) {
            const rgb &c = palette[i % colours];
            pixels.insert(pixels.end(), c.begin(), c.end());
        }
        TempFile source_path("source.ppm"), mask_path("mask.pbm");
        testing_support::write_file(source_path.path(), testing_support::make_ppm(width, height, pixels));
        std::string pbm = "P1\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
        for (int i = 0; i < width * height; ++i)
            pbm += (i % 3 == 0) ? "1 " : "0 ";
        testing_support::write_file(mask_path.path(), bytes(pbm.begin(), pbm.end()));
        int planes = colours <= 16 ? 4 : 8;
        std::string base = "ppmtoilbm -fixplanes " + std::to_string(planes) + " ";
        const std::string variants[] = {
            base + "-compress",
            base + "-nocompress",
            base + "-mmethod maskplane -maskfile " + quoted(mask_path.path()),
        };
        for (const std::string &command : variants) {
            SCOPED_TRACE(command);
            bytes file, ppm_out;
            ASSERT_TRUE(run_peer(command + " " + quoted(source_path.path()), &file));
            TempFile path("theirs.lbm");
            testing_support::write_file(path.path(), file);
            dibst dib = OpenDib(path.path(), 0, nullptr);
            ASSERT_NE(dib.pixels, nullptr) << dib_error_text(dib);
            EXPECT_EQ(dib_header(dib).biBitCount, planes);
            EXPECT_TRUE(rgb_of(dib) == pixels) << "other colours than the source's";
            testing_support::ppm_image peer;
            ASSERT_TRUE(run_peer("ilbmtoppm " + quoted(path.path()), &ppm_out));
            ASSERT_TRUE(testing_support::parse_ppm(ppm_out, &peer));
            EXPECT_TRUE(peer.rgb == pixels);
            deldib(dib);
        }
    }
}

// ppmtoilbm's hold-and-modify, 24-bit and 1- to 7-plane files open as ilbmtoppm reads them.
TEST(IffPeers, ReadPpmtoilbmVariantsAsIlbmtoppmDoes)
{
    if (!peer_installed("ppmtoilbm") || !peer_installed("ilbmtoppm"))
        GTEST_SKIP() << "netpbm's ppmtoilbm and ilbmtoppm are not installed";
    std::mt19937 rng(12);
    const int width = 53, height = 9;
    struct Case {
        std::string options;
        int colours; // of the source picture; 0: smooth true colour
    } cases[] = {{"-ham6", 0}, {"-ham8", 0}, {"-24force", 0}, {"-fixplanes 1", 2}, {"-fixplanes 2", 4},
                 {"-fixplanes 3", 8}, {"-fixplanes 5", 32}, {"-fixplanes 6", 64}, {"-fixplanes 7", 100}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        bytes pixels;
        std::vector<rgb> palette = ramp(std::max(c.colours, 1), 5);
        std::vector<uint8_t> choice = testing_support::random_values(rng, width, height, 8, 3);
        for (int i = 0; i < width * height; ++i) {
            int x = i % width, y = i / width;
            rgb v = c.colours ? palette[choice[size_t(i)] % c.colours]
                              : rgb{uint8_t(x * 4), uint8_t(y * 25 + x), uint8_t(255 - x * 3)};
            pixels.insert(pixels.end(), v.begin(), v.end());
        }
        TempFile source("source.ppm"), file("theirs.iff");
        testing_support::write_file(source.path(), testing_support::make_ppm(width, height, pixels));
        bytes ilbm, ppm;
        ASSERT_TRUE(run_peer("ppmtoilbm " + c.options + " " + quoted(source.path()), &ilbm));
        testing_support::write_file(file.path(), ilbm);
        testing_support::ppm_image peer;
        ASSERT_TRUE(run_peer("ilbmtoppm " + quoted(file.path()), &ppm));
        ASSERT_TRUE(testing_support::parse_ppm(ppm, &peer));
        dibst dib = OpenDib(file.path(), 0, nullptr);
        ASSERT_NE(dib.pixels, nullptr) << dib_error_text(dib);
        EXPECT_TRUE(rgb_of(dib) == peer.rgb) << "other pixels than ilbmtoppm's";
        deldib(dib);
    }
}
#endif
