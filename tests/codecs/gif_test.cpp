// GIF reading and writing: tiny files built here, the LZW decoder against a plain
// one-pixel-at-a-time decoder, byte-exact writer output, peers (giflib's tools, ImageMagick)
// reading our files and writing theirs, the public corpus, and hostile files.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "codecs/gif/blocks.h"
#include "codecs/gif/gif.h"
#include "codecs/lzw/gif_lzw.h"
#include "image/dib.h"
#include "io/texts.h"
#include "support/codecs.h"
#include "support/fixtures.h"
#include "support/support.h"

namespace {

using namespace tessoran;
using testing_support::gif_builder;
using testing_support::lzw_codes;
using testing_support::sub_blocks;
using testing_support::open_bytes;
using testing_support::rgb_of;
using testing_support::save_bytes;
using testing_support::TempFile;
using bytes = std::vector<uint8_t>;
using testing_support::rgb;

std::vector<rgb> ramp(int entries, int seed = 0)
{
    std::vector<rgb> colours;
    for (int i = 0; i < entries; ++i)
        colours.push_back({uint8_t(i * 7 + seed), uint8_t(255 - i), uint8_t(i * 3 + 1)});
    return colours;
}

// ---- reading and looking at records ----

// The palette indices of a 4- or 8-bit record, top row first.
std::vector<uint8_t> indices(const dibst &dib)
{
    const BITMAPINFOHEADER &h = dib_header(dib);
    std::vector<uint8_t> out;
    for (int y = 0; y < h.biHeight; ++y) {
        const BYTE *row = dib.pixels + size_t(h.biHeight - 1 - y) * dib.stride;
        for (int x = 0; x < h.biWidth; ++x)
            out.push_back(h.biBitCount == 8 ? row[x] : (x & 1) ? row[x / 2] & 15 : row[x / 2] >> 4);
    }
    return out;
}

// Sets the palette index of pixel (x, y from the top) of a 4- or 8-bit record.
void set_index(const dibst &dib, int x, int y, uint8_t value)
{
    BYTE *row = dib.pixels + size_t(dib_header(dib).biHeight - 1 - y) * dib.stride;
    if (dib_header(dib).biBitCount == 8)
        row[x] = value;
    else
        row[x / 2] = uint8_t((x & 1) ? (row[x / 2] & 0xF0) | value : (row[x / 2] & 0x0F) | value << 4);
}

// A record of the given depth and indices (top row first) with a colour ramp.
dibst make_dib(int width, int height, int bits, const std::vector<uint8_t> &pixels)
{
    std::vector<uint8_t> info(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
    auto *colours = reinterpret_cast<RGBQUAD *>(info.data() + sizeof(BITMAPINFOHEADER));
    for (int i = 0; i < 256; ++i)
        colours[i] = RGBQUAD{uint8_t(i * 5), uint8_t(i * 11 + 3), uint8_t(255 - i), 0};
    dibst dib = newdib(width, height, bits, reinterpret_cast<BITMAPINFO *>(info.data()), 1 << bits);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            set_index(dib, x, y, pixels[size_t(y) * width + x]);
    return dib;
}

std::vector<uint8_t> random_pixels(std::mt19937 &rng, size_t n, int bits, int run = 1)
{
    std::vector<uint8_t> out(n);
    std::uniform_int_distribution<int> value(0, (1 << bits) - 1), length(1, run);
    for (size_t i = 0; i < n;) {
        uint8_t v = uint8_t(value(rng));
        for (int k = length(rng); k > 0 && i < n; --k)
            out[i++] = v;
    }
    return out;
}

// The data bytes of a file we wrote (one image, global table), and the sizes of its sub-blocks.
bytes data_of(const bytes &file, std::vector<int> *blocks = nullptr)
{
    int entries = 2 << (file[10] & 7);
    size_t p = 13 + 3 * entries + 11;
    bytes data;
    while (p < file.size() && file[p] != 0) {
        if (blocks)
            blocks->push_back(file[p]);
        data.insert(data.end(), file.begin() + p + 1, file.begin() + p + 1 + file[p]);
        p += 1 + file[p];
    }
    return data;
}

// ---- the plain decoder the fast one must match ----

// One pixel per call through a 4096-byte stack, straight from the description of GIF's LZW
// with this library's rules: the first code is taken as a clear code; a code above the next
// free code decodes like the next free code, and the next step's old code is 0; the first code
// after a clear that is not a pixel is the pixel 0; every pixel after the end code, and after
// the data runs out, is 0; a sub-block cut short by the end of the data gives the bytes it has.
struct plain_decoder {
    const bytes &data; // from the first count byte on
    size_t position = 0;
    uint8_t block[256] = {};
    int block_left = 0, block_position = 0;
    bool exhausted = false;
    int byte = 0, bits_used = 8;
    bool exhausted_copy = false;
    uint16_t m, C, E, S = 0, L = 0, N = 0, O = 0, F = 0;
    uint16_t prefix[4096] = {};
    uint8_t suffix[4096] = {};
    uint8_t stack[4096] = {};
    int sp = 0;
    bool first_pending = true, ended = false;

    plain_decoder(const bytes &d, int min_size)
        : data(d), m(uint16_t(min_size)), C(uint16_t(1 << min_size)), E(uint16_t(C + 1))
    {
        reset();
    }
    void reset()
    {
        sp = 0;
        S = uint16_t(m + 1);
        L = uint16_t(2 * C);
        N = uint16_t(C + 2);
    }
    int source()
    {
        if (exhausted)
            return 0;
        if (block_left > 0) {
            --block_left;
            return block[block_position++];
        }
        int count = position < data.size() ? data[position++] : 0;
        int got = int(std::min<size_t>(count, data.size() - position));
        if (count == 0 || got == 0) {
            exhausted = true;
            return 0;
        }
        std::copy(data.begin() + position, data.begin() + position + got, block);
        position += got;
        block_left = got - 1;
        block_position = 1;
        return block[0];
    }
    uint16_t code()
    {
        if (exhausted_copy)
            return 0;
        uint16_t c = 0;
        for (int i = 0; i < S; ++i) {
            if (bits_used == 8) {
                byte = source();
                exhausted_copy = exhausted;
                bits_used = 0;
                if (exhausted_copy)
                    return c;
            }
            c |= uint16_t(((byte >> bits_used) & 1) << i);
            ++bits_used;
        }
        return c;
    }
    uint8_t next()
    {
        if (ended)
            return 0;
        uint16_t k;
        if (first_pending) {
            first_pending = false;
            k = C;
        } else {
            if (sp > 0)
                return stack[--sp];
            k = code();
        }
        if (k == C) {
            reset();
            do
                k = code();
            while (k == C);
            if (k > C)
                k = 0;
            O = F = k;
            return uint8_t(k);
        }
        if (k == E) {
            ended = true;
            return 0;
        }
        uint16_t store = k;
        if (k >= N) {
            stack[sp++] = uint8_t(F);
            if (k > N)
                store = 0;
            k = O;
        }
        while (k >= C) {
            stack[sp++] = suffix[k];
            k = prefix[k];
        }
        F = k;
        if (N < 4096) {
            prefix[N] = O;
            suffix[N] = uint8_t(F);
            ++N;
            if (N >= L && S < 12) {
                ++S;
                L = uint16_t(L * 2);
            }
        }
        O = store;
        return uint8_t(F);
    }
};

// The fast decoder's pixels for `data`, asked for in pieces of the given sizes.
std::vector<uint8_t> fast_decode(const bytes &data, int m, const std::vector<uint32_t> &pieces)
{
    static gif_lzw_decoder decoder; // 40 KiB: kept off the stack
    static byte_input input;
    input_from_memory(input, data.data(), data.size());
    gif_lzw_start(decoder, sub_block_source(input), m);
    std::vector<uint8_t> out;
    for (uint32_t n : pieces) {
        size_t at = out.size();
        out.resize(at + n);
        gif_lzw_pixels(decoder, out.data() + at, n);
    }
    return out;
}

std::vector<uint8_t> plain_decode(const bytes &data, int m, size_t pixels)
{
    auto decoder = std::make_unique<plain_decoder>(data, m);
    std::vector<uint8_t> out(pixels);
    for (uint8_t &p : out)
        p = decoder->next();
    return out;
}

// Reads the codes of a stream we wrote at the widths the encoder gave them (a code goes out at
// the current size, and the size grows after it once the next code to assign passes the
// largest one the size holds), noting where each clear code comes.
struct code_reader {
    std::vector<uint32_t> codes;
    std::vector<int> widths;
    explicit code_reader(const bytes &data, int m)
    {
        const uint32_t clear = 1u << m, end = clear + 1;
        uint32_t size = m + 1, largest = (1u << size) - 1, next = clear + 2;
        size_t bit = 0;
        while (bit + size <= data.size() * 8) {
            uint32_t code = 0;
            for (uint32_t i = 0; i < size; ++i, ++bit)
                code |= uint32_t((data[bit / 8] >> (bit % 8)) & 1) << i;
            codes.push_back(code);
            widths.push_back(int(size));
            if (next > largest) {
                ++size;
                largest = size == 12 ? 4096 : (1u << size) - 1;
            }
            if (code == end)
                break;
            if (code == clear) {
                size = m + 1;
                largest = (1u << size) - 1;
                next = clear + 2;
            } else if (next < 4096) {
                ++next;
            }
        }
    }
};

#ifndef _WIN32
// ---- peers ----

using testing_support::quoted;

using testing_support::magick_rgb;
using testing_support::peer_installed;
using testing_support::run_peer;

// giflib's gif2rgb renders the screen as red, green, blue triples; for the files here the
// image covers the screen.
bool giflib_rgb(const std::string &path, bytes *out)
{
    TempFile rgb_path("peer.rgb");
    bytes ignored;
    if (!run_peer("gif2rgb -1 -o " + quoted(rgb_path.path()) + " " + quoted(path), &ignored))
        return false;
    *out = testing_support::read_file(rgb_path.path());
    return true;
}

#endif

} // namespace

// ---- reading ----

// Code streams and the pixels they give, through OpenDib.
TEST(GifRead, DecodesCodeStreams)
{
    // m = 2: pixels 0..3, clear 4, end 5, first entry 6.
    std::vector<uint32_t> fill; // 0, then 4090 codes of 1 that fill the table to 4096 entries
    fill.push_back(4);
    fill.push_back(0);
    fill.insert(fill.end(), 4090, 1);
    std::vector<uint8_t> filled(1, 0);
    filled.insert(filled.end(), 4090, 1);
    // Full: 4095 (1 1) and 6 (0 1) at 12 bits add nothing; after a clear, 6 is new again: 0 0.
    std::vector<uint32_t> full_codes = fill;
    full_codes.insert(full_codes.end(), {4095, 6, 4, 0, 6, 5});
    std::vector<uint8_t> full_pixels = filled;
    full_pixels.insert(full_pixels.end(), {1, 1, 0, 1, 0, 0, 0});

    struct Case {
        const char *name;
        std::vector<uint32_t> codes;
        std::vector<uint8_t> pixels; // one row
    } cases[] = {
        {"leading clear", {4, 0, 1, 6, 5}, {0, 1, 0, 1}},
        {"no leading clear: the same", {0, 1, 6, 5}, {0, 1, 0, 1}},
        {"code equal to the next free code: old string and its first pixel",
         {4, 1, 6, 6, 5},
         {1, 1, 1, 1, 1}},
        // 7 > 6 decodes like 6 (2 2) and makes 0 the old code: the next 7 is then 0 + first pixel 2,
        // and learns 0 0.
        {"code above the next free code", {4, 2, 7, 7, 7, 5}, {2, 2, 2, 0, 2, 0, 0}},
        {"end code right after a clear is the pixel 0", {4, 5, 1, 5}, {0, 1}},
        {"pixels after an early end code are 0", {4, 1, 2, 5, 3, 3}, {1, 2, 0, 0, 0, 0}},
        {"pixels after the data runs out are 0", {4, 1, 2, 3}, {1, 2, 3, 0, 0, 0, 0, 0}},
        {"a full table goes on at 12 bits without learning", full_codes, full_pixels},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gif_builder gif;
        gif.global = ramp(4);
        gif.width = int(c.pixels.size());
        gif.data = sub_blocks(lzw_codes(2, c.codes));
        dibst dib = open_bytes(gif.build(), 5, "gif");
        ASSERT_NE(dib.pixels, nullptr) << dib_error_text(dib);
        EXPECT_EQ(dib_header(dib).biWidth, int(c.pixels.size()));
        EXPECT_EQ(indices(dib), c.pixels);
        deldib(dib);
    }
}

// The depth comes from the minimum code size alone, not from the colour tables.
TEST(GifRead, DepthFollowsTheMinimumCodeSize)
{
    struct Case {
        int m, table_entries, bits, palette_entries;
    } cases[] = {{0, 2, 4, 16},   {2, 4, 4, 16},   {4, 16, 4, 16},
                 {5, 32, 8, 256}, {8, 32, 8, 256}, {11, 256, 8, 256}};
    for (const Case &c : cases) {
        SCOPED_TRACE("minimum code size " + std::to_string(c.m));
        uint32_t clear = 1u << c.m, pixel = c.m == 0 ? 0 : 1;
        gif_builder gif;
        gif.global = ramp(c.table_entries);
        gif.min_code_size = c.m;
        gif.data = sub_blocks(lzw_codes(c.m, {clear, pixel, clear + 1}));
        dibst dib = open_bytes(gif.build(), 5, "gif");
        ASSERT_NE(dib.pixels, nullptr);
        EXPECT_EQ(dib_header(dib).biBitCount, c.bits);
        EXPECT_EQ(dib.palcount, c.palette_entries);
        EXPECT_EQ(GlobalSize(dib.hinfo), SIZE_T(40 + 4 * c.palette_entries));
        EXPECT_EQ(indices(dib), std::vector<uint8_t>{uint8_t(pixel)});
        // The table's colours, then black where the file has none.
        EXPECT_EQ(dib.palentries[c.table_entries - 1].peRed, ramp(c.table_entries).back()[0]);
        if (c.table_entries < c.palette_entries) {
            EXPECT_EQ(dib.palentries[c.table_entries].peGreen, 0);
        }
        deldib(dib);
    }
}

TEST(GifRead, RecordFields)
{
    gif_builder gif;
    gif.global = ramp(4);
    gif.width = 3;
    gif.height = 2;
    gif.data = sub_blocks(lzw_codes(2, {4, 1, 2, 3, 3, 2, 1, 5}));
    dibst dib = open_bytes(gif.build(), 5, "gif");
    ASSERT_NE(dib.pixels, nullptr);
    const BITMAPINFOHEADER &h = dib_header(dib);
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biCompression, 0u);
    EXPECT_EQ(h.biSizeImage, 8u);
    EXPECT_EQ(dib.stride, 4);
    EXPECT_EQ(dib.haspalette, 1);
    EXPECT_EQ(dib.palversion, 0x300);
    EXPECT_EQ(dib.extra[0], 1);
    // A 3-pixel 4-bit row: (p0 * 16 + p1), (p2 * 16), then padding.
    EXPECT_EQ(std::vector<uint8_t>(dib.pixels + 4, dib.pixels + 8), (std::vector<uint8_t>{0x12, 0x30, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(dib.pixels, dib.pixels + 4), (std::vector<uint8_t>{0x32, 0x10, 0, 0}));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(dib_colours(dib)[i].rgbRed, ramp(4)[i][0]);
        EXPECT_EQ(dib_colours(dib)[i].rgbBlue, ramp(4)[i][2]);
        EXPECT_EQ(dib.palentries[i].peBlue, ramp(4)[i][2]);
    }
#ifndef _WIN32
    PALETTEENTRY entries[16];
    EXPECT_EQ(tessoran_palette_entries(dib.hpalette, 0, 16, entries), 16);
    EXPECT_EQ(entries[2].peGreen, ramp(4)[2][1]);
#endif
    deldib(dib);
}

TEST(GifRead, ExtensionsAndLayoutDoNotChangeTheImage)
{
    gif_builder plain;
    plain.global = ramp(16);
    plain.width = 4;
    plain.height = 2;
    plain.data = sub_blocks(lzw_codes(2, {4, 3, 2, 1, 0, 0, 1, 2, 3, 5}));
    dibst expected = open_bytes(plain.build(), 5, "gif");
    ASSERT_NE(expected.pixels, nullptr);

    gif_builder extended = plain;
    // A graphic control extension (transparency on, index 1), a comment in two sub-blocks that
    // holds the image separator's byte, an application extension and a stray trailer byte
    // before the image.
    extended.before_image = {0x21, 0xF9, 4,   0x01, 0x10, 0x00, 0x01, 0,  0x21, 0xFE, 3,   'a', 0x2C,
                             'c',  2,    'd', 'e',  0,    0x21, 0xFF, 11, 'N',  'E',  'T', 'S', 'C',
                             'A',  'P',  'E', '2',  '.',  '0',  3,    1,  0,    0,    0,   0x3B};
    gif_builder shifted = plain;
    shifted.left = 5;
    shifted.top = 7;
    shifted.screen_width = 100;
    shifted.screen_height = 90;
    // Colour tables are red, green, blue triples whatever the aspect byte and the sort flag say.
    gif_builder flagged = plain;
    flagged.aspect = 0x80;
    flagged.local = plain.global;
    flagged.sorted_flag = 0x20;
    for (const gif_builder &variant : {extended, shifted, flagged}) {
        dibst dib = open_bytes(variant.build(), 5, "gif");
        ASSERT_NE(dib.pixels, nullptr);
        EXPECT_EQ(dib_header(dib).biWidth, 4);
        EXPECT_EQ(dib_header(dib).biHeight, 2);
        EXPECT_EQ(indices(dib), indices(expected));
        EXPECT_EQ(0, std::memcmp(dib.palentries, expected.palentries, 16 * sizeof(PALETTEENTRY)));
        deldib(dib);
    }
    deldib(expected);
}

TEST(GifRead, LocalColoursOverTheGlobalOnes)
{
    gif_builder gif;
    gif.global = ramp(16, 0);
    gif.local = ramp(4, 100);
    gif.data = sub_blocks(lzw_codes(2, {4, 3, 5}));
    dibst dib = open_bytes(gif.build(), 5, "gif");
    ASSERT_NE(dib.pixels, nullptr);
    for (int i = 0; i < 16; ++i) {
        rgb want = i < 4 ? gif.local[i] : gif.global[i];
        EXPECT_EQ(rgb({dib.palentries[i].peRed, dib.palentries[i].peGreen, dib.palentries[i].peBlue}), want)
            << i;
    }
    deldib(dib);
}

// Decoded row i holds the pixel i, so each image row shows which decoded row landed there.
TEST(GifRead, InterlacedRowsLandInPassOrder)
{
    for (int height = 1; height <= 9; ++height) {
        SCOPED_TRACE("height " + std::to_string(height));
        std::vector<uint32_t> codes;
        for (int i = 0; i < height; ++i)
            codes.insert(codes.end(),
                         {16, uint32_t(i), uint32_t(i)}); // a clear before each row keeps it literal
        codes.push_back(17);
        gif_builder gif;
        gif.global = ramp(16);
        gif.width = 2;
        gif.height = height;
        gif.interlaced = true;
        gif.min_code_size = 4;
        gif.data = sub_blocks(lzw_codes(4, codes));
        std::vector<uint8_t> expected(size_t(height) * 2);
        int decoded = 0;
        for (int pass_start : {0, 4, 2, 1}) {
            int step = pass_start == 0 ? 8 : pass_start == 4 ? 8 : pass_start == 2 ? 4 : 2;
            for (int r = pass_start; r < height; r += step, ++decoded)
                expected[r * 2] = expected[r * 2 + 1] = uint8_t(decoded);
        }
        ASSERT_EQ(decoded, height);
        dibst dib = open_bytes(gif.build(), 5, "gif");
        ASSERT_NE(dib.pixels, nullptr);
        EXPECT_EQ(indices(dib), expected);
        deldib(dib);
    }
}

TEST(GifRead, ProgressInDecodingOrder)
{
    struct Case {
        int height;
        std::vector<int> percents; // after OpenDib's own 0: the reader's start, rows, end
    } cases[] = {{1, {0, 0, 100, 0}}, {3, {0, 0, 0, 50, 100, 0}}, {4, {0, 0, 0, 33, 66, 100, 0}}};
    for (const Case &c : cases) {
        gif_builder gif;
        gif.global = ramp(4);
        gif.height = c.height;
        gif.interlaced = c.height == 4;
        gif.data = sub_blocks(lzw_codes(2, {4, 1, 5}));
        testing_support::ProgressWindow window;
        dibst dib = open_bytes(gif.build(), 5, "gif", window.handle());
        ASSERT_NE(dib.pixels, nullptr);
        EXPECT_EQ(window.percents, c.percents) << "height " << c.height;
        deldib(dib);
    }
}

// Hostile and broken files: the one failure text, no block, palette or file left behind (the
// test main checks), never a crash or a hang.
TEST(GifRead, BadFilesFailWithTheText)
{
    gif_builder good;
    good.global = ramp(4);
    good.width = 2;
    good.data = sub_blocks(lzw_codes(2, {4, 1, 2, 5}));
    const bytes whole = good.build();
    const size_t image_at = 13 + 12; // the image separator
    auto cut = [&](size_t n) { return bytes(whole.begin(), whole.begin() + n); };
    auto with = [&](auto change) {
        gif_builder g = good;
        change(g);
        return g.build();
    };

    struct Case {
        const char *name;
        bytes file;
        refusal why = refusal::truncated;
    } cases[] = {
        {"empty file", {}},
        {"12 bytes", cut(12)},
        {"GIF88a", with([](gif_builder &g) { g.signature = "GIF88a"; }), refusal::not_this_format},
        {"GIF87b", with([](gif_builder &g) { g.signature = "GIF87b"; }), refusal::not_this_format},
        {"gif89a", with([](gif_builder &g) { g.signature = "gif89a"; }), refusal::not_this_format},
        {"ends inside the global colour table", cut(13 + 5)},
        {"ends before an image separator", cut(image_at)},
        {"only a trailer after the screen",
         [&] {
             bytes b = cut(image_at);
             b.push_back(0x3B);
             return b;
         }()},
        {"ends inside an extension",
         [&] {
             bytes b = cut(image_at);
             b.insert(b.end(), {0x21, 0xF9, 4, 1, 2});
             return b;
         }()},
        {"extension without its terminator",
         [&] {
             bytes b = cut(image_at);
             b.insert(b.end(), {0x21, 0xFE, 1, 'x'});
             return b;
         }()},
        {"ends after an extension label",
         [&] {
             bytes b = cut(image_at);
             b.insert(b.end(), {0x21});
             return b;
         }()},
        {"ends inside the image descriptor", cut(image_at + 6)},
        {"ends inside the local colour table", with([](gif_builder &g) {
             g.local = ramp(8);
             g.data.clear();
             g.after.clear();
         })},
        {"ends before the minimum code size", cut(image_at + 10)},
        {"minimum code size 12", with([](gif_builder &g) { g.min_code_size = 12; }), refusal::unsupported},
        {"minimum code size 255", with([](gif_builder &g) { g.min_code_size = 255; }), refusal::unsupported},
        {"width 0", with([](gif_builder &g) { g.width = 0; }), refusal::bad_size},
        {"height 0", with([](gif_builder &g) { g.height = 0; }), refusal::bad_size},
        {"65535 x 65535 at 8 bits: no such block", with([](gif_builder &g) {
             g.width = g.height = 65535;
             g.min_code_size = 8;
         }),
         refusal::bad_size},
        {"8000 x 8000 at 4 bits in 41 bytes: more than the file can fill",
         with([](gif_builder &g) { g.width = g.height = 8000; }), refusal::bad_size},
    };
    // The local-table case must end inside the table, not after it.
    cases[12].file.resize(cases[12].file.size() - 3 * 8 + 5);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::expect_refused(gif_decode, 5, "gif", c.file, c.why, texts::load_failed);
    }

    // A file that cannot be opened sends no progress of the reader's: OpenDib's 0 only.
    testing_support::ProgressWindow window;
    dibst missing = OpenDib("/nonexistent-folder/x.gif", 0, window.handle());
    EXPECT_EQ(missing.pixels, nullptr);
    EXPECT_STREQ(dib_error_text(missing), texts::load_failed);
    EXPECT_EQ(window.percents, (std::vector<int>{0}));
}

// The record may pass what the file's codes can give by the allowance of 1 MiB: a code of at
// least m + 1 bits gives at most 4096 pixels, a byte at 8 bits and half a byte at 4; one row
// more is refused as too large before its block is taken.
TEST(GifRead, DeclaredPixelsBeyondTheFile)
{
    for (int m : {8, 2}) {
        SCOPED_TRACE(m);
        const int bits = m <= 4 ? 4 : 8;
        gif_builder gif;
        gif.global = ramp(1 << bits);
        gif.min_code_size = m;
        gif.width = 4000;
        gif.data = sub_blocks(lzw_codes(m, {1u << m, 1, (1u << m) + 1}));
        const uint64_t file = gif.build().size();
        const uint64_t fill = file * 8 / uint64_t(m + 1) * 4096 * uint64_t(bits) / 8;
        const int rows = int((fill + tessoran::declared_size_allowance) / (4000 * bits / 8));
        gif.height = rows;
        EXPECT_STREQ(refusal_name(testing_support::reason_for(gif_decode, gif.build())), "none");
        gif.height = rows + 1;
        EXPECT_STREQ(refusal_name(testing_support::reason_for(gif_decode, gif.build())), "bad_size");
    }
}

// Damaged image data still gives the image: what decodes, then zeros.
TEST(GifRead, DamagedDataStillGivesAnImage)
{
    const bytes codes = lzw_codes(2, {4, 1, 2, 3, 1, 5});
    struct Case {
        const char *name;
        bytes data;
        std::vector<uint8_t> pixels;
    } cases[] = {
        {"no terminator and no trailer", sub_blocks(codes, 255, false), {1, 2, 3, 1, 0, 0}},
        // The third code has two of its three bits in the one byte there is: 2 (binary 10).
        {"sub-block count beyond the end of the file", {9, codes[0]}, {1, 2, 0, 0, 0, 0}},
        {"count byte and nothing after it", {9}, {0, 0, 0, 0, 0, 0}},
        {"no data at all", {}, {0, 0, 0, 0, 0, 0}},
        {"one-byte sub-blocks", sub_blocks(codes, 1), {1, 2, 3, 1, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gif_builder gif;
        gif.global = ramp(4);
        gif.width = 6;
        gif.data = c.data;
        if (std::string(c.name) != "one-byte sub-blocks")
            gif.after.clear();
        dibst dib = open_bytes(gif.build(), 5, "gif");
        ASSERT_NE(dib.pixels, nullptr);
        EXPECT_EQ(indices(dib), c.pixels);
        deldib(dib);
    }
}

#ifndef _WIN32
// A sub-block cut short while the data after an end code is skipped sounds the beep.
TEST(GifRead, ShortSubBlockAfterTheEndCodeBeeps)
{
    gif_builder gif;
    gif.global = ramp(4);
    gif.width = 3; // the third pixel reads the end code
    gif.data = sub_blocks(lzw_codes(2, {4, 1, 2, 5}));
    gif.data.pop_back(); // no terminator: a block that claims 200 bytes follows
    gif.data.insert(gif.data.end(), {200, 1, 2, 3});
    gif.after.clear();
    testing_support::MessageCatcher catcher;
    dibst dib = open_bytes(gif.build(), 5, "gif");
    ASSERT_NE(dib.pixels, nullptr);
    EXPECT_EQ(indices(dib), (std::vector<uint8_t>{1, 2, 0}));
    EXPECT_EQ(catcher.beeps, std::vector<unsigned>{0});
    deldib(dib);
}
#endif

// ---- the fast decoder against the plain one ----

// Random code streams (valid codes, codes at and beyond the next free one, clears and end
// codes at any place), streams our encoder wrote, and both damaged: bit flips, cuts, stray
// bytes, odd sub-block sizes and counts that run past the end. Pixels are asked for in pieces
// of random size so that strings cross the pieces.
TEST(LzwDecoder, MatchesThePlainDecoder)
{
    std::mt19937 rng(20260622);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };

    auto random_codes = [&](int m) {
        std::vector<uint32_t> codes;
        uint32_t clear = 1u << m, next = clear + 2, size = m + 1;
        bool first = true;
        int n = pick(1, 3000);
        for (int i = 0; i < n; ++i) {
            int kind = pick(0, 99);
            uint32_t top = (1u << size) - 1, code;
            if (kind < 2)
                code = clear;
            else if (kind < 3)
                code = clear + 1;
            else if (kind < 8)
                code = uint32_t(pick(int(std::min(next, top)), int(top)));
            else if (kind < 50)
                code = uint32_t(pick(0, int(clear) - 1));
            else
                code = uint32_t(pick(int(clear + 2 <= top ? clear + 2 : 0), int(std::min(next, top))));
            codes.push_back(code);
            if (code == clear) {
                next = clear + 2, size = m + 1, first = true;
            } else if (first) {
                first = false;
            } else if (code != clear + 1 && next < 4096 && ++next >= (1u << size) && size < 12) {
                ++size;
            }
        }
        return codes;
    };

    auto damage = [&](bytes data) {
        int changes = pick(0, 3);
        for (int i = 0; i < changes && !data.empty(); ++i) {
            size_t at = size_t(pick(0, int(data.size()) - 1));
            switch (pick(0, 3)) {
            case 0:
                data[at] ^= uint8_t(1 << pick(0, 7));
                break;
            case 1:
                data.resize(at);
                break;
            case 2:
                data.insert(data.begin() + at, uint8_t(pick(0, 255)));
                break;
            default:
                data[at] = uint8_t(pick(0, 255));
                break;
            }
        }
        return data;
    };

    auto check = [&](const bytes &stream, int m, size_t pixels, const std::string &what) {
        std::vector<uint32_t> pieces;
        for (size_t left = pixels; left > 0;) {
            uint32_t n = uint32_t(std::min<size_t>(left, size_t(pick(1, 700))));
            pieces.push_back(n);
            left -= n;
        }
        std::vector<uint8_t> fast = fast_decode(stream, m, pieces), plain = plain_decode(stream, m, pixels);
        ASSERT_EQ(fast.size(), plain.size());
        size_t differs = std::mismatch(fast.begin(), fast.end(), plain.begin()).first - fast.begin();
        ASSERT_EQ(differs, fast.size()) << what << ": first difference at pixel " << differs;
    };

    for (int i = 0; i < 1500; ++i) {
        int m = i % 3 == 0 ? pick(0, 11) : pick(2, 8);
        bytes codes = lzw_codes(m, random_codes(m));
        bytes stream = sub_blocks(codes, size_t(pick(1, 255)), pick(0, 9) > 0);
        if (i % 2)
            stream = damage(stream);
        ASSERT_NO_FATAL_FAILURE(
            check(stream, m, size_t(pick(1, 12000)), "random stream " + std::to_string(i)));
    }

    // Streams our encoder wrote, long enough to fill the table several times.
    for (int i = 0; i < 12; ++i) {
        int bits = i % 2 ? 8 : 4, width = pick(50, 300), height = pick(20, 120);
        dibst dib =
            make_dib(width, height, bits, random_pixels(rng, size_t(width) * height, bits, pick(1, 40)));
        bytes file = save_bytes(dib, 5, "gif");
        deldib(dib);
        bytes stream(file.begin() + 13 + 3 * (1 << bits) + 11, file.end() - 1);
        size_t pixels = size_t(width) * height;
        ASSERT_NO_FATAL_FAILURE(check(stream, bits, pixels + 50, "encoded image " + std::to_string(i)));
        for (int k = 0; k < 25; ++k)
            ASSERT_NO_FATAL_FAILURE(
                check(damage(stream), bits, pixels, "damaged image " + std::to_string(i)));
    }
}

// ---- writing ----

TEST(GifWrite, FourByOneFileByteForByte)
{
    dibst dib = newdib(4, 1, 4, nullptr, 0); // 16 greys 0, 16 .. 240
    for (int x = 0; x < 4; ++x)
        set_index(dib, x, 0, 1);
    bytes file = save_bytes(dib, 5, "gif");
    deldib(dib);
    bytes expected = {'G', 'I', 'F', '8', '7', 'a', 4, 0, 1, 0, 0xB3, 0, 0};
    for (int i = 0; i < 16; ++i)
        expected.insert(expected.end(), {uint8_t(16 * i), uint8_t(16 * i), uint8_t(16 * i)});
    expected.insert(expected.end(), {0x2C, 0, 0, 0, 0, 4, 0, 1, 0, 0, 4});
    expected.insert(expected.end(), {4, 0x30, 0xC8, 0x10, 0x01, 0, 0x3B}); // codes 16 1 18 1 17, 5 bits
    EXPECT_EQ(file, expected);
    EXPECT_EQ(file.size(), 79u);
}

TEST(GifWrite, EightBitHeaderAndStream)
{
    dibst dib = make_dib(2, 1, 8, {0, 255});
    bytes file = save_bytes(dib, 5, "gif");
    ASSERT_EQ(file.size(), 13u + 768 + 11 + 6 + 2);
    EXPECT_EQ(file[10], 0xF7);
    EXPECT_EQ(file[13 + 3 * 7 + 1], dib_colours(dib)[7].rgbGreen);
    EXPECT_EQ(file[13 + 768 + 10], 8); // minimum code size
    // Codes 256 0 255 257 at 9 bits.
    EXPECT_EQ(bytes(file.begin() + 13 + 768 + 11, file.end()),
              (bytes{5, 0x00, 0x01, 0xFC, 0x0B, 0x08, 0, 0x3B}));
    deldib(dib);
}

TEST(GifWrite, ImageWithoutPixelsHasOnlyClearAndEnd)
{
    for (auto size : {std::pair{0, 1}, std::pair{3, 0}}) {
        // A record's header may say 0 pixels or rows (a host can build one): only the codes that
        // start and end the data are written.
        dibst dib = newdib(1, 1, 4, nullptr, 0);
        dib_header(dib).biWidth = size.first;
        dib_header(dib).biHeight = size.second;
        TempFile path("empty.gif");
        ASSERT_EQ(SaveDib(dib, path.path(), 5, nullptr), 1);
        deldib(dib);
        bytes file = testing_support::read_file(path.path());
        EXPECT_EQ(bytes(file.end() - 6, file.end()), (bytes{4, 2, 0x30, 0x02, 0, 0x3B}));
    }
}

TEST(GifWrite, ClearCodeAfterTheTableFills)
{
    std::mt19937 rng(7);
    dibst dib = make_dib(128, 64, 8, random_pixels(rng, 128 * 64, 8));
    bytes file = save_bytes(dib, 5, "gif");
    code_reader reader(data_of(file), 8);
    // The first clear, 3838 codes that assign 258..4095, the code that finds the table full, then
    // the clear at 12 bits, and 9-bit codes again.
    auto second_clear = std::find(reader.codes.begin() + 1, reader.codes.end(), 256u) - reader.codes.begin();
    ASSERT_EQ(second_clear, 1 + 3838 + 1);
    EXPECT_EQ(reader.widths[second_clear - 1], 12);
    EXPECT_EQ(reader.widths[second_clear], 12);
    EXPECT_EQ(reader.widths[second_clear + 1], 9);
    EXPECT_EQ(reader.codes.back(), 257u);
    // And the stream reads back.
    dibst back = open_bytes(file, 5, "gif");
    ASSERT_NE(back.pixels, nullptr);
    EXPECT_EQ(indices(back), indices(dib));
    deldib(back);
    deldib(dib);
}

TEST(GifWrite, DataOfExactlyWholeSubBlocksEndsWithoutAnEmptyOne)
{
    std::mt19937 rng(11);
    std::vector<uint8_t> pixels = random_pixels(rng, 4000, 8);
    for (int width = 200; width <= 4000; ++width) {
        dibst dib = make_dib(width, 1, 8, pixels);
        bytes file = save_bytes(dib, 5, "gif");
        deldib(dib);
        std::vector<int> blocks;
        bytes data = data_of(file, &blocks);
        if (data.size() % 255 != 0)
            continue;
        EXPECT_TRUE(std::all_of(blocks.begin(), blocks.end(), [](int n) { return n == 255; }));
        size_t end = 13 + 768 + 11 + data.size() + blocks.size();
        EXPECT_EQ(bytes(file.begin() + end, file.end()), (bytes{0, 0x3B}));
        return;
    }
    FAIL() << "no width gave a whole number of sub-blocks";
}

TEST(GifWrite, OddFourBitWidthsCodeOnlyTheirPixels)
{
    std::mt19937 rng(3);
    dibst dib = make_dib(5, 3, 4, random_pixels(rng, 15, 4));
    bytes clean = save_bytes(dib, 5, "gif");
    for (int y = 0; y < 3; ++y)
        dib.pixels[y * dib.stride + 2] |= 0x0F; // the spare nibble after the fifth pixel
    EXPECT_EQ(save_bytes(dib, 5, "gif"), clean);
    deldib(dib);
}

// The widest row the fields hold is written whole; wider ones are refused (tests/front).
TEST(GifWrite, The65535PixelRowIsCodedWhole)
{
    std::mt19937 rng(5);
    std::vector<uint8_t> pixels = random_pixels(rng, 65535, 8, 9);
    dibst dib = make_dib(65535, 1, 8, pixels);
    bytes file = save_bytes(dib, 5, "gif");
    deldib(dib);
    EXPECT_EQ(bytes(file.begin() + 6, file.begin() + 10), (bytes{0xFF, 0xFF, 1, 0}));
    EXPECT_EQ(bytes(file.begin() + 13 + 768 + 5, file.begin() + 13 + 768 + 9), (bytes{0xFF, 0xFF, 1, 0}));
    bytes stream(file.begin() + 13 + 768 + 11, file.end() - 1);
    EXPECT_EQ(fast_decode(stream, 8, {65535}), pixels);
}

// The codes of GIF's LZW one pixel at a time, with a map of (prefix, pixel) -> code: the longest
// string the table holds, a code widening once the next code to assign no longer fits, a clear
// code (at 12 bits) once the code that finds the table full has gone; packed least significant
// bit first, the last byte filled with 0.
bytes plain_encode(const std::vector<uint8_t> &pixels, int m)
{
    const uint32_t clear = 1u << m;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> table;
    uint32_t size = m + 1, next = clear + 2, count = 0;
    uint64_t bits = 0;
    bytes out;
    auto put = [&](uint32_t code) {
        bits |= uint64_t(code) << count;
        for (count += size; count >= 8; count -= 8, bits >>= 8)
            out.push_back(uint8_t(bits));
    };
    auto widen = [&] {
        if (next >= 1u << size && size < 12)
            ++size;
    };
    put(clear);
    if (!pixels.empty()) {
        uint32_t matched = pixels[0];
        for (size_t i = 1; i < pixels.size(); ++i) {
            auto found = table.find({matched, pixels[i]});
            if (found != table.end()) {
                matched = found->second;
                continue;
            }
            put(matched);
            if (next == lzw_max_codes) {
                put(clear);
                table.clear();
                next = clear + 2;
                size = m + 1;
            } else {
                widen();
                table[{matched, pixels[i]}] = next++;
            }
            matched = pixels[i];
        }
        put(matched);
        widen();
    }
    put(clear + 1);
    if (count > 0)
        out.push_back(uint8_t(bits));
    return out;
}

// The writer's data, all its sub-blocks, are the plain encoder's codes: busy and flat pictures,
// ones that fill the table again and again, odd 4-bit widths.
TEST(LzwEncoder, MatchesThePlainEncoder)
{
    std::mt19937 rng(23);
    for (auto [bits, width, height, run] :
         {std::array{4, 1, 1, 1}, {4, 7, 3, 1}, {4, 333, 41, 2}, {4, 1000, 30, 60}, {8, 2, 1, 1}, {8, 301, 67, 1},
          {8, 257, 90, 4}, {8, 640, 64, 400}}) {
        SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(width) + " x " + std::to_string(height) +
                     ", runs up to " + std::to_string(run));
        std::vector<uint8_t> pixels = random_pixels(rng, size_t(width) * height, bits, run);
        dibst dib = make_dib(width, height, bits, pixels);
        bytes file = save_bytes(dib, 5, "gif");
        deldib(dib);
        EXPECT_EQ(data_of(file), plain_encode(pixels, bits));
    }
}

// The encoder sizes its table for the pixels the caller announces; fewer announced than given
// (the table doubles on the way) or pixels given in other pieces change no byte of the stream.
TEST(LzwEncoder, AnnouncedPixelsAndPiecesChangeNoByte)
{
    std::mt19937 rng(17);
    auto encode = [](const std::vector<uint8_t> &pixels, int m, uint64_t announced, size_t piece) {
        auto encoder = std::make_unique<gif_lzw_encoder>();
        bytes out;
        lzw_sink sink{[](void *context, const uint8_t *data, uint32_t count) {
                          auto &to = *static_cast<bytes *>(context);
                          to.push_back(uint8_t(count));
                          to.insert(to.end(), data, data + count);
                      },
                      &out};
        gif_lzw_encode_start(*encoder, sink, m, announced);
        for (size_t at = 0; at < pixels.size(); at += piece)
            gif_lzw_encode_pixels(*encoder, pixels.data() + at, uint32_t(std::min(piece, pixels.size() - at)));
        gif_lzw_encode_finish(*encoder);
        out.push_back(0);
        return out;
    };
    for (auto [m, count, run] : {std::array{4, 20000, 3}, {8, 30000, 1}, {8, 9000, 6}, {4, 70, 2}}) {
        SCOPED_TRACE(std::to_string(m) + " bits, " + std::to_string(count) + " pixels");
        std::vector<uint8_t> pixels = random_pixels(rng, size_t(count), m, run);
        bytes expected = encode(pixels, m, uint64_t(count), size_t(count));
        EXPECT_EQ(fast_decode(expected, m, {uint32_t(count)}), pixels);
        for (uint64_t announced : {uint64_t(0), uint64_t(1), uint64_t(40), uint64_t(1) << 40})
            EXPECT_EQ(encode(pixels, m, announced, size_t(count)), expected) << announced << " announced";
        for (size_t piece : {size_t(1), size_t(7), size_t(255)})
            EXPECT_EQ(encode(pixels, m, uint64_t(count), piece), expected) << "pieces of " << piece;
    }
}

TEST(GifWrite, ProgressAndFailures)
{
    struct Case {
        int height;
        std::vector<int> percents; // SaveDib's 0, the writer's 0, rows, 0 after closing
    } cases[] = {{1, {0, 0, 100, 0}}, {3, {0, 0, 0, 50, 100, 0}}};
    for (const Case &c : cases) {
        dibst dib = newdib(3, c.height, 8, nullptr, 0);
        testing_support::ProgressWindow window;
        save_bytes(dib, 5, "gif", window.handle());
        EXPECT_EQ(window.percents, c.percents);
        deldib(dib);
    }

    dibst dib = newdib(3, 2, 8, nullptr, 0);
    testing_support::ProgressWindow window;
    EXPECT_EQ(SaveDib(dib, "/nonexistent-folder/x.gif", 5, window.handle()), 0);
    EXPECT_EQ(window.percents, (std::vector<int>{0, 0}));
    // The error form has nothing to write.
    EXPECT_EQ(SaveDib(dib_error("x"), "/nonexistent-folder/y.gif", 5, nullptr), 0);
    deldib(dib);
}

#ifndef _WIN32
TEST(GifWrite, RefusesOtherDepthsWithTheMessage)
{
    for (int bits : {1, 16, 24}) {
        SCOPED_TRACE(bits);
        dibst dib = newdib(4, 4, bits, nullptr, 0);
        TempFile path("refused.gif");
        testing_support::MessageCatcher catcher;
        testing_support::ProgressWindow window;
        EXPECT_EQ(SaveDib(dib, path.path(), 5, window.handle()), 0);
        ASSERT_EQ(catcher.boxes.size(), 1u);
        EXPECT_EQ(catcher.boxes[0].text,
                  "Das Bild mu\xDF"
                  " f\xFC"
                  "r dieses Datei-Format in das 4 oder 8-Bit pro "
                  "Pixel Format konvertiert werden! (Farben/Farbtiefe verkleinern/8-Bit)");
        EXPECT_EQ(catcher.boxes[0].caption, "Falsches Farbformat");
        EXPECT_EQ(catcher.boxes[0].flags, 0x2040u);
        EXPECT_FALSE(std::filesystem::exists(path.path()));
        EXPECT_EQ(window.percents, std::vector<int>{0});
        deldib(dib);
    }
}

// A file that cannot be written whole is not reported as saved, by either writer: a large one
// fails on a short write, a small one only when the file is closed and its last bytes go out.
TEST(Writers, FullDiskIsAFailure)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full on this system";
    std::mt19937 rng(1);
    const struct {
        const char *what;
        int type, size;
        bool beeps; // the GIF writer sounds the beep at a short write
    } cases[] = {
        {"BMP, short write", 3, 200, false},
        {"BMP, failed close", 3, 4, false},
        {"GIF, short write", 5, 200, true},
        {"GIF, failed close", 5, 4, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        dibst dib = make_dib(c.size, c.size, 8, random_pixels(rng, size_t(c.size) * c.size, 8));
        testing_support::MessageCatcher catcher;
        EXPECT_EQ(SaveDib(dib, "/dev/full", c.type, nullptr), 0);
        EXPECT_EQ(catcher.beeps.empty(), !c.beeps);
        deldib(dib);
    }
}
#endif

#ifndef _WIN32
// Readers and writers keep their state in the call: two threads that save and open different
// pictures at the same time each get their own back, in both formats.
TEST(Codecs, TwoThreadsEachGetTheirOwnPicture)
{
    std::mt19937 rng(5);
    dibst pictures[2] = {make_dib(301, 67, 8, random_pixels(rng, 301 * 67, 8, 4)),
                         make_dib(97, 211, 4, random_pixels(rng, 97 * 211, 4, 9))};
    bool same[2] = {true, true};
    auto work = [&](int which) {
        for (int round = 0; round < 20; ++round)
            for (int type : {3, 5}) {
                TempFile path(type == 3 ? "thread.bmp" : "thread.gif");
                dibst back = dibst{};
                if (SaveDib(pictures[which], path.path(), type, nullptr) == 1)
                    back = OpenDib(path.path(), type, nullptr);
                if (!back.pixels || indices(back) != indices(pictures[which]))
                    same[which] = false;
                if (back.pixels)
                    deldib(back);
            }
    };
    std::thread other(work, 1);
    work(0);
    other.join();
    EXPECT_TRUE(same[0]);
    EXPECT_TRUE(same[1]);
    for (dibst &dib : pictures)
        deldib(dib);
}
#endif

TEST(GifRoundTrip, RandomImagesOfOddSizes)
{
    std::mt19937 rng(99);
    for (int bits : {4, 8})
        for (auto [width, height] : {std::pair{1, 1}, {3, 2}, {17, 5}, {31, 33}, {257, 3}, {640, 130}}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(width) + " x " +
                         std::to_string(height));
            dibst dib = make_dib(width, height, bits,
                                 random_pixels(rng, size_t(width) * height, bits, 1 + width % 7));
            dibst back = open_bytes(save_bytes(dib, 5, "gif"), 5, "gif");
            ASSERT_NE(back.pixels, nullptr);
            EXPECT_EQ(dib_header(back).biBitCount, bits);
            EXPECT_EQ(indices(back), indices(dib));
            EXPECT_EQ(0, std::memcmp(back.palentries, dib.palentries, (1u << bits) * sizeof(PALETTEENTRY)));
            deldib(back);
            deldib(dib);
        }
}

// ---- peers and the public corpus ----

#ifndef _WIN32
TEST(GifPeers, ReadOurFiles)
{
    bool giflib = peer_installed("gif2rgb"), magick = peer_installed("convert");
    if (!giflib && !magick)
        GTEST_SKIP() << "neither giflib's gif2rgb nor ImageMagick's convert is installed";
    std::mt19937 rng(42);
    for (auto [bits, width, height, run_length] :
         {std::array{4, 37, 21, 3}, {8, 301, 203, 12}, {8, 64, 64, 1}}) {
        SCOPED_TRACE(std::to_string(bits) + " bits " + std::to_string(width) + " x " +
                     std::to_string(height));
        dibst dib =
            make_dib(width, height, bits, random_pixels(rng, size_t(width) * height, bits, run_length));
        TempFile path("ours.gif");
        ASSERT_EQ(SaveDib(dib, path.path(), 5, nullptr), 1);
        bytes peer;
        if (giflib) {
            ASSERT_TRUE(giflib_rgb(path.path(), &peer));
            EXPECT_TRUE(peer == rgb_of(dib)) << "giflib reads other pixels";
        }
        if (magick) {
            ASSERT_TRUE(magick_rgb(path.path(), &peer));
            EXPECT_TRUE(peer == rgb_of(dib)) << "ImageMagick reads other pixels";
        }
        deldib(dib);
    }
}

// GIFs that giflib and ImageMagick wrote: we read the pixels that giflib reads from them.
TEST(GifPeers, ReadTheirFiles)
{
    if (!peer_installed("gif2rgb"))
        GTEST_SKIP() << "giflib's gif2rgb is not installed";
    bool magick = peer_installed("convert");
    std::mt19937 rng(8);
    const int width = 123, height = 77;
    // A picture of few colours, in runs, as red, green, blue.
    std::vector<rgb> colours = ramp(200, 9);
    bytes source;
    for (uint8_t i : random_pixels(rng, size_t(width) * height, 8, 6))
        source.insert(source.end(), colours[i % colours.size()].begin(), colours[i % colours.size()].end());
    TempFile rgb_path("source.rgb");
    testing_support::write_file(rgb_path.path(), source);
    std::string size = std::to_string(width) + " " + std::to_string(height);
    std::string geometry = std::to_string(width) + "x" + std::to_string(height);

    struct Writer {
        const char *name;
        std::string command; // writes the GIF to standard output
        bool needs_magick;
    } writers[] = {
        {"giflib 8 bits", "gif2rgb -1 -c 8 -s " + size + " " + quoted(rgb_path.path()), false},
        {"giflib 4 bits", "gif2rgb -1 -c 4 -s " + size + " " + quoted(rgb_path.path()), false},
        {"ImageMagick", "convert -size " + geometry + " -depth 8 rgb:" + quoted(rgb_path.path()) + " gif:-",
         true},
        {"ImageMagick interlaced",
         "convert -size " + geometry + " -depth 8 rgb:" + quoted(rgb_path.path()) + " -interlace GIF gif:-",
         true},
        {"ImageMagick 16 colours",
         "convert -size " + geometry + " -depth 8 rgb:" + quoted(rgb_path.path()) + " -colors 16 gif:-",
         true},
        {"ImageMagick 2 colours",
         "convert -size " + geometry + " -depth 8 rgb:" + quoted(rgb_path.path()) + " -colors 2 gif:-", true},
    };
    for (const Writer &w : writers) {
        SCOPED_TRACE(w.name);
        if (w.needs_magick && !magick)
            continue;
        bytes file;
        ASSERT_TRUE(run_peer(w.command, &file));
        TempFile path("theirs.gif");
        testing_support::write_file(path.path(), file);
        bytes peer;
        ASSERT_TRUE(giflib_rgb(path.path(), &peer));
        dibst dib = OpenDib(path.path(), 0, nullptr);
        ASSERT_NE(dib.pixels, nullptr);
        EXPECT_EQ(dib_header(dib).biWidth, width);
        EXPECT_TRUE(rgb_of(dib) == peer) << "giflib reads other pixels";
        deldib(dib);
    }
}
#endif

// Every GIF of the corpus opens; its first image has the palette indices that giflib's giftext
// dumps (in the file's row order) and the colours that ImageMagick gives its first frame.
TEST(GifCorpus, FirstImagesReadLikeThePeers)
{
    std::string corpus = testing_support::corpus_dir();
    if (corpus.empty())
        GTEST_SKIP() << "the public corpus is not there";
    std::vector<std::string> files;
    for (const char *folder : {"/image-rs/tests/images/gif/anim", "/image-rs/tests/images/gif/simple"}) {
        std::error_code ec;
        for (const auto &entry : std::filesystem::directory_iterator(corpus + folder, ec))
            if (entry.path().extension() == ".gif")
                files.push_back(entry.path().string());
    }
    ASSERT_FALSE(files.empty());
    std::sort(files.begin(), files.end());
#ifndef _WIN32
    bool giflib = peer_installed("giftext"), magick = peer_installed("convert");
#endif
    for (const std::string &file : files) {
        SCOPED_TRACE(file);
        dibst dib = OpenDib(file.c_str(), 5, nullptr);
        ASSERT_NE(dib.pixels, nullptr) << dib_error_text(dib);
#ifndef _WIN32
        const int width = dib_header(dib).biWidth, height = dib_header(dib).biHeight;
        bytes peer;
        if (giflib && run_peer("giftext -r " + quoted(file), &peer)) {
            ASSERT_GE(peer.size(), size_t(width) * height);
            peer.resize(size_t(width) * height);
            // Put interlaced rows in place: the flags byte of the first image descriptor.
            bytes raw = testing_support::read_file(file);
            size_t p = 13 + ((raw[10] & 0x80) ? 3 * (2u << (raw[10] & 7)) : 0);
            while (raw[p] == 0x21) {
                p += 2;
                while (raw[p] != 0)
                    p += 1 + raw[p];
                ++p;
            }
            if (raw[p + 9] & 0x40) {
                bytes placed(peer.size());
                int decoded = 0;
                for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
                    for (int r = start; r < height; r += step, ++decoded)
                        std::copy_n(peer.begin() + size_t(decoded) * width, width,
                                    placed.begin() + size_t(r) * width);
                peer = placed;
            }
            EXPECT_TRUE(indices(dib) == std::vector<uint8_t>(peer.begin(), peer.end()))
                << "giftext dumps other indices";
        }
        if (magick && magick_rgb(file, &peer)) {
            EXPECT_TRUE(rgb_of(dib) == peer) << "ImageMagick gives other colours";
        }
#endif
        deldib(dib);
    }
}
