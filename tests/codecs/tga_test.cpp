// TGA reading and writing: tiny files built here, row orders and packets, pixel depths and
// colour maps, refused and hostile files, the writer's bytes, round trips, progress, peers
// (ImageMagick, netpbm) and the public conformance files against their reference pictures.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "codecs/tga/tga.h"
#include "image/dib.h"
#include "io/texts.h"
#include "support/codecs.h"
#include "support/fixtures.h"
#include "support/peers.h"
#include "support/records.h"
#include "support/support.h"

namespace
{

using namespace tessoran;
using namespace testing_support;
using bytes = std::vector<uint8_t>;

// ---- building TGA files ----

struct tga_builder {
    uint8_t map_type = 0, type = 2, map_bits = 0, depth = 24, descriptor = 0;
    uint16_t map_first = 0;
    int map_length = -1; // -1: the entries of `map` (3 bytes each)
    uint16_t width = 1, height = 1;
    bytes id, map, data;

    bytes build() const
    {
        bytes out;
        out.push_back(uint8_t(id.size()));
        out.push_back(map_type);
        out.push_back(type);
        put16(out, map_first);
        put16(out, map_length >= 0 ? uint32_t(map_length) : uint32_t(map.size() / 3));
        out.push_back(map_bits);
        put16(out, 0);
        put16(out, 0);
        put16(out, width);
        put16(out, height);
        out.push_back(depth);
        out.push_back(descriptor);
        out.insert(out.end(), id.begin(), id.end());
        out.insert(out.end(), map.begin(), map.end());
        out.insert(out.end(), data.begin(), data.end());
        return out;
    }
};

// An 8-bit grey file of the given size and data (raw, or packets when `type` is 11).
tga_builder grey(uint16_t width, uint16_t height, bytes data, uint8_t type = 3)
{
    tga_builder tga;
    tga.type = type;
    tga.depth = 8;
    tga.width = width;
    tga.height = height;
    tga.data = std::move(data);
    return tga;
}

read_result read_memory(const bytes &file)
{
    return read_memory_with(tga_decode, file);
}

dibst open_tga(const bytes &file, HWND window = nullptr)
{
    return open_bytes(file, 12, "tga", window);
}

bytes save_tga(const dibst &dib, HWND window = nullptr)
{
    return save_bytes(dib, 12, "tga", window);
}

// ---- reading ----

// One 3 x 2 picture (top row 1 2 3, bottom row 4 5 6) stored in each of the four orders.
TEST(TgaRead, RowAndColumnOrders)
{
    struct Case {
        const char *name;
        uint8_t descriptor;
        bytes data;
    } cases[] = {
        {"bottom row first", 0x00, {4, 5, 6, 1, 2, 3}},
        {"top row first", 0x20, {1, 2, 3, 4, 5, 6}},
        {"bottom row first, right to left", 0x10, {6, 5, 4, 3, 2, 1}},
        {"top row first, right to left", 0x30, {3, 2, 1, 6, 5, 4}},
        {"interleaving bits read as plain order", 0xE0, {1, 2, 3, 4, 5, 6}},
        {"attribute bits ignored", 0x28, {1, 2, 3, 4, 5, 6}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tga_builder tga = grey(3, 2, c.data);
        tga.descriptor = c.descriptor;
        read_result r = read_memory(tga.build());
        ASSERT_EQ(r.why, refusal::none) << refusal_name(r.why);
        EXPECT_EQ(indices(r.dib), (bytes{1, 2, 3, 4, 5, 6}));
        deldib(r.dib);
    }
}

TEST(TgaRead, Packets)
{
    auto join = [](std::initializer_list<bytes> parts) {
        bytes out;
        for (const bytes &p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    bytes ramp128;
    for (int i = 0; i < 128; ++i)
        ramp128.push_back(uint8_t(i + 1));
    struct Case {
        const char *name;
        uint16_t width, height;
        bytes data;
        bytes pixels; // top row first (the files store the bottom row first)
    } cases[] = {
        {"run 0x80 is one pixel", 2, 1, {0x80, 7, 0x80, 9}, {7, 9}},
        {"run 0xFF is 128 pixels", 129, 1, {0xFF, 5, 0x00, 6}, join({bytes(128, 5), {6}})},
        {"raw 0x7F carries 128 pixels", 128, 1, join({{0x7F}, ramp128}), ramp128},
        {"a run continues into the next row", 3, 2, {0x83, 1, 0x01, 2, 3}, {1, 2, 3, 1, 1, 1}},
        {"a raw packet continues into the next row", 2, 2, {0x03, 1, 2, 3, 4}, {3, 4, 1, 2}},
        {"a run past the last pixel stops there", 2, 1, {0xFF, 8, 0x00, 99}, {8, 8}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        read_result r = read_memory(grey(c.width, c.height, c.data, 11).build());
        ASSERT_EQ(r.why, refusal::none);
        EXPECT_EQ(indices(r.dib), c.pixels);
        deldib(r.dib);
    }
}

TEST(TgaRead, PixelDepths)
{
    struct Case {
        const char *name;
        uint8_t depth, type;
        bytes data;
        bytes rgb;
    } cases[] = {
        {"24 bits are blue, green, red", 24, 2, {1, 2, 3}, {3, 2, 1}},
        {"32 bits drop the fourth byte", 32, 2, {1, 2, 3, 4}, {3, 2, 1}},
        {"16-bit 0x7FFF is white", 16, 2, {0xFF, 0x7F}, {255, 255, 255}},
        {"bit 15 has no effect", 16, 2, {0xFF, 0xFF}, {255, 255, 255}},
        {"5-bit channels: red 1, green 5, blue 16", 15, 2, {0xB0, 0x04}, {8, 41, 131}},
        {"run of 32-bit pixels", 32, 10, {0x81, 10, 20, 30, 40}, {30, 20, 10}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tga_builder tga;
        tga.depth = c.depth;
        tga.type = c.type;
        tga.data = c.data;
        read_result r = read_memory(tga.build());
        ASSERT_EQ(r.why, refusal::none);
        EXPECT_EQ(dib_header(r.dib).biBitCount, 24);
        EXPECT_EQ(r.dib.palcount, 0);
        EXPECT_EQ(rgb_of(r.dib), c.rgb);
        deldib(r.dib);
    }
}

TEST(TgaRead, ColourMapsAndGreys)
{
    // Grey file without a map: the ramp.
    read_result g = read_memory(grey(2, 1, {0, 200}).build());
    ASSERT_EQ(g.why, refusal::none);
    EXPECT_EQ(g.dib.palcount, 256);
    EXPECT_EQ(rgb_of(g.dib), (bytes{0, 0, 0, 200, 200, 200}));
    deldib(g.dib);

    // A map of 16 entries: the rest of the palette is black.
    tga_builder mapped;
    mapped.map_type = 1;
    mapped.type = 1;
    mapped.map_bits = 24;
    for (int i = 0; i < 16; ++i)
        mapped.map.insert(mapped.map.end(), {uint8_t(i), uint8_t(i + 100), uint8_t(i + 200)});
    mapped.depth = 8;
    mapped.width = 3;
    mapped.data = {15, 16, 255};
    read_result m = read_memory(mapped.build());
    ASSERT_EQ(m.why, refusal::none);
    EXPECT_EQ(dib_header(m.dib).biBitCount, 8);
    EXPECT_EQ(m.dib.palcount, 256);
    EXPECT_EQ(rgb_of(m.dib), (bytes{215, 115, 15, 0, 0, 0, 0, 0, 0}));
    ASSERT_NE(m.dib.hpalette, nullptr);
    deldib(m.dib);

    // A true-colour file carrying a 24-bit map, and an ID of 255 bytes: both passed over.
    tga_builder rgb;
    rgb.map_type = 1;
    rgb.map_bits = 24;
    rgb.map = bytes(3 * 256, 0xEE);
    rgb.id = bytes(255, 0xDD);
    rgb.data = {1, 2, 3};
    read_result t = read_memory(rgb.build());
    ASSERT_EQ(t.why, refusal::none);
    EXPECT_EQ(rgb_of(t.dib), (bytes{3, 2, 1}));
    EXPECT_EQ(t.dib.palcount, 0);
    deldib(t.dib);
}

// Grey files of 16 bits a pixel are a grey byte and an alpha byte: an 8-bit grey record.
TEST(TgaRead, GreyAndAlphaPixelsGiveTheGreyByte)
{
    for (uint8_t type : {3, 11}) {
        SCOPED_TRACE(int(type));
        tga_builder tga = grey(3, 1, type == 3 ? bytes{10, 255, 20, 0, 30, 128} : bytes{0x81, 10, 255, 0x00, 30, 1}, type);
        tga.depth = 16;
        read_result r = read_memory(tga.build());
        ASSERT_EQ(r.why, refusal::none) << refusal_name(r.why);
        EXPECT_EQ(dib_header(r.dib).biBitCount, 8);
        EXPECT_EQ(indices(r.dib), type == 3 ? (bytes{10, 20, 30}) : (bytes{10, 10, 30}));
        EXPECT_EQ(rgb_of(r.dib), type == 3 ? (bytes{10, 10, 10, 20, 20, 20, 30, 30, 30})
                                           : (bytes{10, 10, 10, 10, 10, 10, 30, 30, 30}));
        deldib(r.dib);
    }
}

// Colour maps of every entry size, and maps that start past entry 0: the entries land at the
// palette positions from the first entry on; positions the map does not reach are black.
TEST(TgaRead, ColourMapEntrySizesAndOrigins)
{
    struct Case {
        const char *name;
        uint8_t bits;
        uint16_t first;
        bytes entries; // two entries
        bytes rgb;     // pixels first, first + 1 and 0
    } cases[] = {
        {"24-bit entries", 24, 0, {1, 2, 3, 4, 5, 6}, {3, 2, 1, 6, 5, 4}},
        {"32-bit entries drop the fourth byte", 32, 0, {1, 2, 3, 99, 4, 5, 6, 99}, {3, 2, 1, 6, 5, 4}},
        {"15-bit entries are 5-5-5 values", 15, 0, {0x1F, 0x00, 0x00, 0x7C}, {0, 0, 255, 255, 0, 0}},
        {"16-bit entries, bit 15 unused", 16, 0, {0xE0, 0x83, 0xB0, 0x04}, {0, 255, 0, 8, 41, 131}},
        {"a map starting at entry 2", 24, 2, {1, 2, 3, 4, 5, 6}, {3, 2, 1, 6, 5, 4}},
        {"a map starting at entry 255: the second entry is past the palette", 24, 255, {1, 2, 3, 4, 5, 6},
         {3, 2, 1, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tga_builder tga;
        tga.map_type = 1;
        tga.type = 1;
        tga.map_bits = c.bits;
        tga.map_first = c.first;
        tga.map_length = 2;
        tga.map = c.entries;
        tga.depth = 8;
        tga.width = 3;
        uint8_t second = c.first == 255 ? 255 : uint8_t(c.first + 1);
        tga.data = {uint8_t(c.first), second, 0};
        read_result r = read_memory(tga.build());
        ASSERT_EQ(r.why, refusal::none) << refusal_name(r.why);
        bytes want = c.rgb;
        if (c.first == 255)
            want = {3, 2, 1, 3, 2, 1}; // both pixels name position 255
        want.insert(want.end(), {0, 0, 0});
        if (c.first == 0) // pixel 0 is the first entry
            std::copy(c.rgb.begin(), c.rgb.begin() + 3, want.end() - 3);
        EXPECT_EQ(rgb_of(r.dib), want);
        deldib(r.dib);
    }

    // 300 entries: those past position 255 are read past, and the pixels after them are right.
    tga_builder big;
    big.map_type = 1;
    big.type = 1;
    big.map_bits = 24;
    for (int i = 0; i < 300; ++i)
        big.map.insert(big.map.end(), {uint8_t(i), uint8_t(i), uint8_t(i)});
    big.depth = 8;
    big.width = 2;
    big.data = {255, 7};
    read_result r = read_memory(big.build());
    ASSERT_EQ(r.why, refusal::none) << refusal_name(r.why);
    EXPECT_EQ(rgb_of(r.dib), (bytes{255, 255, 255, 7, 7, 7}));
    deldib(r.dib);
}

// Random packet streams decode alike whether rows are read a stretch at a time (1- and 3-byte
// pixels, left to right) or a pixel at a time (4-byte pixels, or right to left).
TEST(TgaRead, StretchAndPixelDecodingAgree)
{
    std::mt19937 rng(17);
    const uint16_t width = 37, height = 11;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        tga_builder rgb, rgba, mirrored;
        rgb.type = rgba.type = mirrored.type = 10;
        rgb.width = rgba.width = mirrored.width = width;
        rgb.height = rgba.height = mirrored.height = height;
        rgba.depth = 32;
        mirrored.descriptor = 0x10;
        // Packets until the image is covered, and one more that runs past its end.
        for (int pixels = 0; pixels < width * height + 1;) {
            uint8_t h = uint8_t(rng() % 256);
            int n = (h & 0x7F) + 1;
            bool run = h & 0x80;
            rgb.data.push_back(h);
            rgba.data.push_back(h);
            for (int i = 0; i < (run ? 1 : n); ++i) {
                uint8_t b = uint8_t(rng()), g = uint8_t(rng()), r = uint8_t(rng());
                rgb.data.insert(rgb.data.end(), {b, g, r});
                rgba.data.insert(rgba.data.end(), {b, g, r, uint8_t(rng())});
            }
            pixels += n;
        }
        if (round == 3) // cut short, inside a packet
            rgb.data.resize(rgb.data.size() / 2), rgba.data.resize(rgba.data.size() / 2 / 3 * 4);
        mirrored.data = rgb.data;
        read_result a = read_memory(rgb.build()), b = read_memory(rgba.build()),
                    m = read_memory(mirrored.build());
        ASSERT_EQ(a.why, refusal::none);
        ASSERT_EQ(b.why, refusal::none);
        ASSERT_EQ(m.why, refusal::none);
        if (round != 3) {
            EXPECT_EQ(rgb_of(a.dib), rgb_of(b.dib));
        }
        bytes flipped = rgb_of(m.dib);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width / 2; ++x)
                std::swap_ranges(flipped.begin() + (y * width + x) * 3,
                                 flipped.begin() + (y * width + x) * 3 + 3,
                                 flipped.begin() + (y * width + width - 1 - x) * 3);
        EXPECT_EQ(rgb_of(a.dib), flipped);
        deldib(a.dib);
        deldib(b.dib);
        deldib(m.dib);
    }
}

// A file that ends early opens with zeros for what is missing; a run at the end goes on.
TEST(TgaRead, ShortFilesGiveZeros)
{
    struct Case {
        const char *name;
        tga_builder file;
        bytes pixels;
    } cases[] = {
        {"raw, ends inside the first row", grey(2, 2, {7}), {0, 0, 7, 0}},
        {"packets, ends inside a raw packet", grey(2, 2, {0x03, 5, 6}, 11), {0, 0, 5, 6}},
        {"packets, a run pending at the end", grey(2, 2, {0x83, 9}, 11), {9, 9, 9, 9}},
        {"packets, ends after a header byte", grey(2, 2, {0x81}, 11), {0, 0, 0, 0}},
        {"map cut short",
         [] {
             tga_builder t = grey(1, 1, {});
             t.map_type = 1;
             t.type = 1;
             t.map_bits = 24;
             t.map_length = 4;
             t.map = {1, 2, 3, 4};
             return t;
         }(),
         {0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        read_result r = read_memory(c.file.build());
        ASSERT_EQ(r.why, refusal::none);
        EXPECT_EQ(indices(r.dib), c.pixels);
        deldib(r.dib);
    }
}

// A tiny file may claim a larger image (786 KB of pixels, within the allowance for pixels a file
// lacks): it opens as zeros without reading past its end.
TEST(TgaRead, LargeClaimInATinyFile)
{
    tga_builder tga;
    tga.type = 10;
    tga.width = 65535;
    tga.height = 4;
    tga.descriptor = 0x20;
    tga.data = {0x82, 1, 2, 3};
    read_result r = read_memory(tga.build());
    ASSERT_EQ(r.why, refusal::none);
    const BYTE *top = r.dib.pixels + size_t(3) * r.dib.stride;
    EXPECT_EQ(bytes(top, top + 12), (bytes{1, 2, 3, 1, 2, 3, 1, 2, 3, 0, 0, 0}));
    bool all_zero = true;
    for (size_t i = 0; i < size_t(3) * r.dib.stride && all_zero; i += 4099)
        all_zero = r.dib.pixels[i] == 0;
    EXPECT_TRUE(all_zero);
    deldib(r.dib);
}

// The record may pass 128 bytes a byte of a run-length file, or one and a half of a plain one,
// by the allowance of 1 MiB; one row more is refused as too large before its block is taken.
TEST(TgaRead, DeclaredPixelsBeyondTheFile)
{
    for (uint8_t type : {11, 3}) {
        SCOPED_TRACE(int(type));
        tga_builder tga = grey(1000, 1, {0x81, 9}, type);
        const uint64_t file = tga.build().size();
        const int rows = int(((type > 8 ? file * 128 : file * 3 / 2) + tessoran::declared_size_allowance) / 1000);
        tga.height = rows;
        read_result within = read_memory(tga.build());
        EXPECT_STREQ(refusal_name(within.why), "none");
        if (within.dib.pixels)
            deldib(within.dib);
        tga.height = rows + 1;
        EXPECT_STREQ(refusal_name(read_memory(tga.build()).why), "bad_size");
    }
}

TEST(TgaRead, RefusedFiles)
{
    const tga_builder good = grey(2, 2, {1, 2, 3, 4});
    const bytes whole = good.build();
    auto with = [&](auto change) {
        tga_builder b = good;
        change(b);
        return b.build();
    };
    auto map_of = [](int entries, uint8_t bits) {
        return [=](tga_builder &b) {
            b.map_type = 1;
            b.type = 1;
            b.map_bits = bits;
            b.map = bytes(size_t(entries) * 3, 0);
        };
    };
    testing_support::refused_file cases[] = {
        {"empty file", {}, refusal::truncated, texts::cannot_read},
        {"17 header bytes", bytes(whole.begin(), whole.begin() + 17), refusal::truncated, texts::cannot_read},
        {"pixel depth 12", with([](tga_builder &b) { b.depth = 12; }), refusal::unsupported,
         texts::bad_format},
        {"pixel depth 0", with([](tga_builder &b) { b.depth = 0; }), refusal::unsupported, texts::bad_format},
        {"colour map type 2", with([](tga_builder &b) { b.map_type = 2; }), refusal::not_this_format,
         texts::bad_format},
        {"image type 0", with([](tga_builder &b) { b.type = 0; }), refusal::unsupported, texts::bad_format},
        {"image type 32", with([](tga_builder &b) { b.type = 32; }), refusal::unsupported, texts::bad_format},
        {"map type 1 without entries", with([](tga_builder &b) { b.map_type = 1; }), refusal::bad_palette,
         texts::bad_palette_format},
        {"8-bit map entries", with(map_of(4, 8)), refusal::bad_palette, texts::bad_palette_format},
        {"0-bit map entries", with(map_of(4, 0)), refusal::bad_palette, texts::bad_palette_format},
        {"width 0", with([](tga_builder &b) { b.width = 0; }), refusal::bad_size, texts::no_memory},
        {"height 0", with([](tga_builder &b) { b.height = 0; }), refusal::bad_size, texts::no_memory},
        {"65535 x 65535 at 24 bits: more than the file can fill", with([](tga_builder &b) {
             b.width = b.height = 65535;
             b.depth = 24;
             b.type = 2;
         }),
         refusal::bad_size, texts::no_memory},
    };
    for (const testing_support::refused_file &c : cases) {
        SCOPED_TRACE(c.name);
        expect_refused(tga_decode, 12, "tga", c.file, c.why, c.text);
    }
    expect_missing_file_refused("/nonexistent-folder/x.tga");
}

TEST(TgaRead, Progress)
{
    struct Case {
        int height;
        std::vector<int> percents; // OpenDib's 0, the reader's 0, the rows, the reader's 0
    } cases[] = {{1, {0, 0, 100, 0}}, {3, {0, 0, 0, 50, 100, 0}}, {4, {0, 0, 0, 33, 66, 100, 0}}};
    for (const Case &c : cases) {
        ProgressWindow window;
        dibst dib = open_tga(grey(2, uint16_t(c.height), bytes(2 * c.height, 1)).build(), window.handle());
        ASSERT_NE(dib.pixels, nullptr);
        EXPECT_EQ(window.percents, c.percents) << "height " << c.height;
        deldib(dib);
    }
}

// A file that declares 1,000 x 1,000 pixels and holds one run (1 MB of pixels, within the
// allowance): the rest of the block stays zero and untouched, and progress jumps to its end
// instead of a message per missing row.
TEST(TgaRead, RowsTheFileDoesNotHoldCostNothing)
{
    ProgressWindow window;
    dibst dib = open_tga(grey(1000, 1000, {0x81, 9}, 11).build(), window.handle());
    ASSERT_NE(dib.pixels, nullptr);
    EXPECT_EQ(window.percents, (std::vector<int>{0, 0, 0, 0, 100, 0}));
    EXPECT_EQ(bytes(dib.pixels, dib.pixels + 3), (bytes{9, 9, 0}));
    EXPECT_EQ(dib.pixels[size_t(999) * dib.stride], 0);
    deldib(dib);
}

// ---- writing ----

TEST(TgaWrite, FileBytes)
{
    // 8 bits, 2 x 2: header, 256 map entries (blue, green, red), rows top first.
    dibst eight = make_record(2, 2, 8, {1, 2, 3, 4});
    bytes file = save_tga(eight);
    bytes head = {0, 1, 1, 0, 0, 0, 1, 24, 0, 0, 0, 0, 2, 0, 2, 0, 8, 0x20};
    ASSERT_EQ(file.size(), 18u + 768 + 4);
    EXPECT_EQ(bytes(file.begin(), file.begin() + 18), head);
    for (int i : {0, 1, 255}) {
        const RGBQUAD &c = dib_colours(eight)[i];
        EXPECT_EQ(bytes(file.begin() + 18 + 3 * i, file.begin() + 21 + 3 * i),
                  (bytes{c.rgbBlue, c.rgbGreen, c.rgbRed}));
    }
    EXPECT_EQ(bytes(file.end() - 4, file.end()), (bytes{1, 2, 3, 4}));
    deldib(eight);

    // 24 bits, 3 x 2: no map, rows of 9 bytes without the record's padding.
    bytes values;
    for (int i = 0; i < 18; ++i)
        values.push_back(uint8_t(i + 1));
    dibst rgb = make_record(3, 2, 24, values);
    bytes f24 = save_tga(rgb);
    bytes expected = {0, 0, 2, 0, 0, 0, 0, 24, 0, 0, 0, 0, 3, 0, 2, 0, 24, 0x20};
    expected.insert(expected.end(), values.begin(), values.end());
    EXPECT_EQ(f24, expected);
    deldib(rgb);
}

TEST(TgaRoundTrip, OddSizesAtBothDepths)
{
    std::mt19937 rng(5);
    for (int bits : {8, 24})
        for (auto [width, height] : {std::pair{1, 1}, {3, 2}, {17, 5}, {130, 3}}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(width) + " x " +
                         std::to_string(height));
            dibst dib = make_record(width, height, bits, random_values(rng, width, height, bits, 3));
            dibst back = open_tga(save_tga(dib));
            ASSERT_NE(back.pixels, nullptr) << dib_error_text(back);
            EXPECT_EQ(dib_header(back).biBitCount, bits);
            EXPECT_EQ(rgb_of(back), rgb_of(dib));
            if (bits == 8) {
                EXPECT_EQ(indices(back), indices(dib));
                EXPECT_EQ(back.palcount, 256);
                EXPECT_EQ(0, std::memcmp(back.palentries, dib.palentries, 256 * sizeof(PALETTEENTRY)));
            }
            deldib(back);
            deldib(dib);
        }
}

// Codec state lives in the call: threads saving and opening different files at once each get
// their own pixels back.
TEST(TgaRoundTrip, ThreadsAtOnce)
{
    expect_threaded_round_trips(12, "tga", {8, 24});
}

TEST(TgaWrite, Progress)
{
    expect_writer_progress(12, 24, "tga");
}

#ifndef _WIN32
TEST(TgaWrite, RefusesOtherDepthsWithTheMessage)
{
    for (int bits : {1, 4, 32})
        expect_depth_refused(12, bits, "tga",
                             "Das Bild mu\xDF"
                             " f\xFC"
                             "r dieses Datei-Format in das 8 oder 24-Bit pro Pixel Format "
                             "konvertiert werden! (Farben/Farbtiefe vergr\xF6"
                             "\xDF"
                             "ern/24-Bit)");
}

// A file that cannot be written whole is not reported as saved.
TEST(TgaWrite, FullDiskIsAFailure)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full on this system";
    for (int bits : {8, 24}) {
        dibst dib = newdib(100, 100, bits, nullptr, 0);
        EXPECT_EQ(SaveDib(dib, "/dev/full", 12, nullptr), 0) << bits;
        deldib(dib);
    }
}

// ---- peers and the public conformance files ----

TEST(TgaPeers, ReadOurFiles)
{
    expect_peers_read_our_files(12, "tga", {8, 24}, 13, "tgatoppm");
}

TEST(TgaPeers, ReadTheirFiles)
{
    bool magick = peer_installed("convert"), netpbm = peer_installed("ppmtotga");
    if (!magick && !netpbm)
        GTEST_SKIP() << "neither ImageMagick's convert nor netpbm's ppmtotga is installed";
    struct Case {
        bool magick;         // else netpbm
        const char *command; // with %in and %out
        bool grey;           // the picture is grey (for the mono form)
        int bits;            // of the record we read, 0 for either
    } cases[] = {
        {true, "convert %in TGA:%out", false, 0},
        {true, "convert %in -compress RLE TGA:%out", false, 0},
        {true, "convert %in -type Palette TGA:%out", false, 8},
        {true, "convert %in -type Palette -compress RLE TGA:%out", false, 8},
        {true, "convert %in -type TrueColor TGA:%out", false, 24},
        {false, "ppmtotga -rgb %in > %out", false, 24},
        {false, "ppmtotga -rgb -norle %in > %out", false, 24},
        {false, "ppmtotga -cmap %in > %out", false, 8},
        {false, "ppmtotga -cmap -norle %in > %out", false, 8},
        {false, "ppmtotga -mono %in > %out", true, 8},
        {false, "ppmtotga -mono -norle %in > %out", true, 8},
    };
    for (const Case &c : cases) {
        if (c.magick ? !magick : !netpbm)
            continue;
        for (auto [width, height] : {std::pair{1, 1}, {17, 4}, {200, 7}}) {
            SCOPED_TRACE(std::string(c.command) + ", width " + std::to_string(width));
            std::mt19937 rng(static_cast<uint32_t>(width));
            bytes rgb;
            for (int i = 0; i < width * height; ++i) {
                int v = int(rng() % 40) * 6; // runs of equal pixels, at most 40 colours
                if (i % 5)
                    v = rgb.empty() ? v : rgb[rgb.size() - 3];
                uint8_t r = uint8_t(v), g = uint8_t(c.grey ? v : 255 - v), b = uint8_t(c.grey ? v : v / 2);
                rgb.insert(rgb.end(), {r, g, b});
            }
            TempFile in("in.ppm"), out("theirs.tga");
            write_file(in.path(), make_ppm(width, height, rgb));
            std::string command = c.command;
            command.replace(command.find("%in"), 3, quoted(in.path()));
            command.replace(command.find("%out"), 4, quoted(out.path()));
            bytes ignored;
            ASSERT_TRUE(run_peer(command, &ignored));
            dibst dib = OpenDib(out.path(), 0, nullptr);
            ASSERT_NE(dib.pixels, nullptr) << dib_error_text(dib);
            if (c.bits) {
                EXPECT_EQ(dib_header(dib).biBitCount, c.bits);
            }
            // ImageMagick writes a picture without a stated orientation as its rows come, top
            // row first, under a descriptor that says bottom row first; it reads such a file
            // back upright only when told to follow the descriptor (-auto-orient), as we do.
            bytes expected = rgb;
            if (c.magick) {
                ASSERT_TRUE(
                    run_peer("convert " + quoted(out.path()) + " -auto-orient -depth 8 rgb:-", &expected));
            }
            EXPECT_TRUE(rgb_of(dib) == expected) << "we read other pixels";
            deldib(dib);
        }
    }
}

// The conformance files against their reference pictures (decoded to PPM by a peer), or
// against ImageMagick where there is no reference: every one opens, the colour maps of 15- and
// 16-bit entries and the map that starts past entry 0 among them.
TEST(TgaCorpus, ConformanceFiles)
{
    std::string root = corpus_dir();
    if (root.empty())
        GTEST_SKIP() << "the public corpus is not there";
    std::string images = root + "/image-rs/tests/images/tga/testsuite";
    std::string references = root + "/image-rs/tests/reference/tga/testsuite";
    if (!std::filesystem::is_directory(images))
        GTEST_SKIP() << "no TGA conformance files in the corpus";
    bool pngtopnm = peer_installed("pngtopnm"), magick = peer_installed("convert");
    if (!pngtopnm && !magick)
        GTEST_SKIP() << "neither netpbm's pngtopnm nor ImageMagick's convert is installed";
    const char *refused[] = {"none"}; // every conformance file opens
    int compared = 0;
    for (const auto &entry : std::filesystem::directory_iterator(images)) {
        std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".tga")
            continue;
        SCOPED_TRACE(name);
        dibst dib = OpenDib(entry.path().string().c_str(), 0, nullptr);
        if (std::find(std::begin(refused), std::end(refused), name) != std::end(refused)) {
            EXPECT_EQ(dib.pixels, nullptr);
            EXPECT_STREQ(dib_error_text(dib), texts::bad_palette_format);
            continue;
        }
        ASSERT_NE(dib.pixels, nullptr) << dib_error_text(dib);
        std::string reference = references + "/" + name + ".png";
        bytes peer;
        bool have_reference = std::filesystem::exists(reference);
        if (have_reference && pngtopnm) {
            ppm_image image;
            ASSERT_TRUE(run_peer("pngtopnm " + testing_support::quoted(reference) + " | ppmtoppm", &peer));
            ASSERT_TRUE(parse_ppm(peer, &image));
            peer = image.rgb;
        } else if (magick) {
            ASSERT_TRUE(magick_rgb(have_reference ? reference : entry.path().string(), &peer));
        } else {
            continue;
        }
        bytes ours = rgb_of(dib);
        ASSERT_EQ(ours.size(), peer.size());
        // 5-bit channels (pixels or map entries) are widened as floor(v * 255 / 31); others may
        // round: one step apart.
        bytes file = read_file(entry.path().string());
        bool five_bit_pixels = file[16] == 15 || file[16] == 16;
        bool five_bit_map = file[1] == 1 && (file[7] == 15 || file[7] == 16);
        int tolerance = five_bit_pixels || five_bit_map ? 1 : 0;
        size_t differing = 0;
        for (size_t i = 0; i < ours.size(); ++i)
            differing += std::abs(int(ours[i]) - int(peer[i])) > tolerance;
        EXPECT_EQ(differing, 0u);
        ++compared;
        deldib(dib);
    }
    EXPECT_GT(compared, 10);
}
#endif

} // namespace
