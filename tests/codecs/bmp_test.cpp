// The bitmap reader and writer: byte-built fixtures for each header variant, depth and
// run-length case, the refusals, round trips, and ImageMagick as a peer on the public corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "codecs/bmp/bmp.h"
#include "draw/pixel.h"
#include "support/codecs.h"
#include "support/fixtures.h"
#include "support/support.h"
#include "tessoran.h"

namespace {

using bytes = std::vector<uint8_t>;
using tessoran::byte_input;
using tessoran::read_result;
using tessoran::refusal;
using tessoran::refusal_name;
using testing_support::bmp_builder;
using testing_support::os2_core_bmp;
using testing_support::put16;
using testing_support::put32;
using testing_support::opened_record;
using testing_support::rgb_of;
using testing_support::save_bytes;
using testing_support::TempFile;

const char load_failed[] = "Die Datei konnte nicht geladen werden.";

// `count` 4-byte colour entries with blue i, green 2i, red 255 - i.
bytes quad_table(int count)
{
    bytes out;
    for (int i = 0; i < count; ++i) {
        out.push_back(uint8_t(i));
        out.push_back(uint8_t(2 * i));
        out.push_back(uint8_t(255 - i));
        out.push_back(0x5A);
    }
    return out;
}

// A pixel by drawing coordinates (y from the top): an index, or 0x00BBGGRR at 24 bits.
void put_pixel(const dibst &dib, int x, int y, uint32_t colour)
{
    tessoran::pixel_view(dib).set(x, y, colour);
}

// ---------------------------------------------------------------------------------------------
// Uncompressed files and their colours

TEST(BmpRead, TwentyFourBitRowsLandUnchanged)
{
    bmp_builder f;
    f.width = 3;
    f.height = 2;
    for (int i = 0; i < 24; ++i)
        f.pixels.push_back(uint8_t(i + 1)); // padding bytes included: rows move whole
    opened_record image(f.build(), 3, "bmp");
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(image.dib.stride, 12);
    EXPECT_EQ(image.bits(), 24);
    EXPECT_EQ(image.row_bytes(0), bytes(f.pixels.begin(), f.pixels.begin() + 12));
    EXPECT_EQ(image.row_bytes(1), bytes(f.pixels.begin() + 12, f.pixels.end()));
    EXPECT_EQ(image.dib.haspalette, 0);
    EXPECT_EQ(image.header().biSize, 40u);
    EXPECT_EQ(image.header().biCompression, 0u);
    EXPECT_EQ(image.header().biSizeImage, 24u);
    EXPECT_EQ(image.dib.extra[0], 1);
    EXPECT_EQ(image.dib.extra[1], 0);
    EXPECT_EQ(image.dib.extra[2], 0);
}

TEST(BmpRead, FourBitEntriesPastTheColoursUsedAreBlack)
{
    // Two colours declared; the 64 bytes read as the table take the first 56 pixel-free bytes
    // too, but entries 2..15 are black, not whatever follows. The offset still finds the pixels.
    bmp_builder f;
    f.width = 4;
    f.height = 1;
    f.bits = 4;
    f.colours_used = 2;
    f.table = quad_table(2);
    for (int i = 0; i < 56; ++i)
        f.table.push_back(uint8_t(0x80 + i));
    f.pixels = {0x01, 0x2F, 0, 0};
    opened_record image(f.build(), 3, "bmp");
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(image.row_bytes(0), f.pixels);
    EXPECT_EQ(image.dib.palcount, 16);
    EXPECT_EQ(image.colour(1).rgbRed, 254);
    EXPECT_EQ(image.colour(1).rgbGreen, 2);
    EXPECT_EQ(image.colour(1).rgbReserved, 0);
    for (int i : {2, 15}) {
        EXPECT_EQ(image.colour(i).rgbBlue, 0) << i;
        EXPECT_EQ(image.colour(i).rgbRed, 0) << i;
        EXPECT_EQ(image.dib.palentries[i].peRed, 0) << i;
    }
    EXPECT_EQ(image.dib.palentries[1].peRed, 254);
    EXPECT_EQ(image.dib.palentries[1].peBlue, 1);
    EXPECT_EQ(image.dib.palentries[1].peFlags, 0);
#ifndef _WIN32
    PALETTEENTRY back[16];
    ASSERT_EQ(tessoran_palette_entries(image.dib.hpalette, 0, 16, back), 16);
    EXPECT_EQ(back[1].peRed, 254);
    EXPECT_EQ(back[15].peRed, 0);
#endif
    // A count of 0 or of the whole table keeps every entry of it.
    for (uint32_t used : {0u, 16u, 17u}) {
        f.colours_used = used;
        opened_record whole(f.build(), 3, "bmp");
        ASSERT_TRUE(whole.ok());
        EXPECT_EQ(whole.colour(15).rgbRed, 0x80 + 54) << used;
    }
}

TEST(BmpRead, OneBitReadsItsTwoColours)
{
    // White then black, as scans and faxes store it, and a two-colour palette.
    struct one_bit {
        const char *what;
        uint32_t header_size;
        uint32_t colours_used;
        bytes table;
        RGBQUAD first, second;
    };
    const one_bit cases[] = {
        {"white then black", 40, 0, {255, 255, 255, 0, 0, 0, 0, 0}, {255, 255, 255, 0}, {0, 0, 0, 0}},
        {"red and blue", 40, 2, {0, 0, 255, 0, 255, 0, 0, 0}, {0, 0, 255, 0}, {255, 0, 0, 0}},
        {"one colour used: the other is black", 40, 1, {9, 8, 7, 0, 255, 255, 255, 0}, {9, 8, 7, 0},
         {0, 0, 0, 0}},
        // A table cut by the end of the file keeps the default white for the entry not there.
        {"V4 file ending inside its table", 108, 0, {1, 2, 3, 0, 4}, {1, 2, 3, 0}, {255, 255, 255, 0}},
    };
    for (const one_bit &c : cases) {
        SCOPED_TRACE(c.what);
        bmp_builder f;
        f.width = 9;
        f.height = 1;
        f.bits = 1;
        f.header_size = c.header_size;
        f.colours_used = c.colours_used;
        f.table = c.table;
        if (c.table.size() == 8)
            f.pixels = {0xA5, 0x80, 0, 0};
        else
            f.offset = 0; // the file ends where the pixels would start
        opened_record image(f.build(), 3, "bmp");
        ASSERT_TRUE(image.ok());
        if (c.table.size() == 8) {
            EXPECT_EQ(image.row_bytes(0), f.pixels);
        }
        EXPECT_EQ(image.dib.palcount, 2);
        for (int i = 0; i < 2; ++i) {
            const RGBQUAD &want = i == 0 ? c.first : c.second;
            EXPECT_EQ(image.colour(i).rgbBlue, want.rgbBlue) << i;
            EXPECT_EQ(image.colour(i).rgbGreen, want.rgbGreen) << i;
            EXPECT_EQ(image.colour(i).rgbRed, want.rgbRed) << i;
            EXPECT_EQ(image.dib.palentries[i].peRed, want.rgbRed) << i;
        }
    }
}

TEST(BmpRead, Os2CoreHeaderTakesThreeByteColours)
{
    bytes table;
    for (int i = 0; i < 256; ++i)
        table.insert(table.end(), {uint8_t(i), uint8_t(i / 2), uint8_t(255 - i)});
    opened_record image(os2_core_bmp(2, 2, 8, table, {1, 255, 0, 0, 7, 8, 0, 0}), 3, "bmp");
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(image.width(), 2);
    EXPECT_EQ(image.height(), 2);
    EXPECT_EQ(image.header().biSize, 40u);
    EXPECT_EQ(image.row_bytes(1), (bytes{7, 8, 0, 0}));
    EXPECT_EQ(image.dib.palcount, 256);
    EXPECT_EQ(image.colour(255).rgbBlue, 255);
    EXPECT_EQ(image.colour(255).rgbGreen, 127);
    EXPECT_EQ(image.colour(255).rgbRed, 0);
    EXPECT_EQ(image.dib.palentries[100].peRed, 155);
}

TEST(BmpRead, Os2InfoHeaderSkipsItsLast24Bytes)
{
    bmp_builder f;
    f.header_size = 64;
    f.width = 1;
    f.bits = 8;
    f.table = quad_table(256);
    f.pixels = {200, 0, 0, 0};
    opened_record image(f.build(), 3, "bmp");
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(image.row(0)[0], 200);
    EXPECT_EQ(image.colour(200).rgbBlue, 200);
    EXPECT_EQ(image.colour(200).rgbRed, 55);
    EXPECT_EQ(image.colour(200).rgbReserved, 0);
}

// OS/2 2.x headers may stop after any field from the bit count on (16 bytes at the least): the
// fields that are there count, the others are 0.
TEST(BmpRead, ShortOs2InfoHeadersReadTheFieldsThereAre)
{
    for (uint32_t size : {16u, 20u, 24u, 36u}) {
        SCOPED_TRACE(size);
        bmp_builder f;
        f.header_size = 64;
        f.width = 2;
        f.bits = 8;
        f.table = quad_table(256);
        f.pixels = {200, 7, 0, 0};
        bytes file = f.build();
        // Cut the header to `size` bytes and move the pixel offset with it.
        file.erase(file.begin() + 14 + size, file.begin() + 14 + 64);
        uint32_t offset = 14 + size + 256 * 4;
        for (int i = 0; i < 4; ++i) {
            file[14 + i] = uint8_t(size >> (8 * i));
            file[10 + i] = uint8_t(offset >> (8 * i));
        }
        opened_record image(file, 3, "bmp");
        ASSERT_TRUE(image.ok());
        EXPECT_EQ(image.width(), 2);
        EXPECT_EQ(image.bits(), 8);
        EXPECT_EQ(image.row(0)[0], 200);
        EXPECT_EQ(image.row(0)[1], 7);
        EXPECT_EQ(image.colour(200).rgbRed, 55);
    }
}

// 2-bit pixels (four colours, as Windows CE wrote them) open as a 4-bit record with the four
// colours of the table.
TEST(BmpRead, TwoBitPixelsOpenAsFourBits)
{
    bmp_builder f;
    f.width = 5;
    f.height = 2;
    f.bits = 2;
    f.table = quad_table(4);
    f.pixels = {0x1B, 0xFF, 0, 0,  // bottom row: 0 1 2 3, 3 and the bits past the width set
                0xE4, 0x40, 0, 0}; // top row: 3 2 1 0, 1
    opened_record image(f.build(), 3, "bmp");
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(image.bits(), 4);
    EXPECT_EQ(image.dib.palcount, 4);
    EXPECT_EQ(image.row_bytes(0), (bytes{0x01, 0x23, 0x30, 0}));
    EXPECT_EQ(image.row_bytes(1), (bytes{0x32, 0x10, 0x10, 0}));
    EXPECT_EQ(image.colour(3).rgbRed, 252);
    EXPECT_EQ(image.colour(3).rgbGreen, 6);
}

// A bitmap whose pixels are a whole JPEG or PNG file (compression 4 or 5) opens as that file's
// picture; a damaged one is refused with the bitmap reader's text, and the core alone names the
// embedded format.
TEST(BmpRead, EmbeddedJpegAndPngOpenAsTheirPictures)
{
    dibst picture = newdib(7, 3, 24, nullptr, 0);
    for (int i = 0; i < 7 * 3; ++i)
        setpixel(picture, i % 7, i / 7, int(uint32_t(i * 40) << 8 | uint32_t(i * 11)));
    for (auto [compression, type, extension, detail] :
         {std::tuple{4u, 8, "jpg", tessoran::bmp_embedded_jpeg}, std::tuple{5u, 15, "png", tessoran::bmp_embedded_png}}) {
        SCOPED_TRACE(extension);
        bytes embedded = save_bytes(picture, type, extension);
        opened_record alone(embedded, type, extension);
        ASSERT_TRUE(alone.ok());
        bmp_builder f;
        f.width = 7;
        f.height = 3;
        f.bits = 0;
        f.compression = compression;
        f.header_size = 124;
        f.pixels = embedded;
        opened_record image(f.build(), 3, "bmp");
        ASSERT_TRUE(image.ok()) << dib_error_text(image.dib);
        EXPECT_EQ(image.bits(), 24);
        EXPECT_EQ(rgb_of(image.dib), rgb_of(alone.dib));

        f.pixels.resize(20); // the signature and part of the header
        opened_record damaged(f.build(), 3, "bmp");
        EXPECT_FALSE(damaged.ok());
        EXPECT_STREQ(dib_error_text(damaged.dib), load_failed);
        read_result core = testing_support::read_memory_with(tessoran::bmp_decode, f.build());
        EXPECT_EQ(core.why, refusal::embedded) << refusal_name(core.why);
        EXPECT_EQ(core.detail, detail);
    }
    deldib(picture);
}

TEST(BmpRead, PixelOffsetZeroBeepsAndReadsOnAfterTheColours)
{
    // A 1-bit file: its two colours are read, and the pixels start right after them.
    bmp_builder f;
    f.width = 8;
    f.height = 2;
    f.bits = 1;
    f.offset = 0;
    f.table = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    f.pixels = {1, 2, 3, 4, 5, 6, 7, 8};
#ifndef _WIN32
    testing_support::MessageCatcher catcher;
#endif
    opened_record image(f.build(), 3, "bmp");
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(image.row_bytes(0), (bytes{1, 2, 3, 4}));
    EXPECT_EQ(image.row_bytes(1), (bytes{5, 6, 7, 8}));
    EXPECT_EQ(image.colour(1).rgbRed, 0x77);
#ifndef _WIN32
    EXPECT_EQ(catcher.beeps, std::vector<unsigned>{0});
    EXPECT_TRUE(catcher.boxes.empty());
#endif
}

TEST(BmpRead, ShortPixelDataLeavesTheRestZero)
{
    bmp_builder f;
    f.width = 2;
    f.height = 3;
    f.bits = 8;
    f.table = quad_table(256);
    f.pixels = {9, 9, 9, 9, 5, 6};
    opened_record image(f.build(), 3, "bmp");
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(image.row_bytes(0), (bytes{9, 9, 9, 9}));
    EXPECT_EQ(image.row_bytes(1), (bytes{5, 6, 0, 0}));
    EXPECT_EQ(image.row_bytes(2), (bytes{0, 0, 0, 0}));
}

TEST(BmpRead, NegativeHeightIsATopDownPicture)
{
    for (uint16_t bits : {8, 24}) {
        SCOPED_TRACE(bits);
        bmp_builder f;
        f.width = 1;
        f.height = -3;
        f.bits = bits;
        if (bits == 8)
            f.table = quad_table(256);
        f.pixels = {1, 1, 1, 0, 2, 2, 2, 0, 3, 3, 3, 0}; // top row first
        opened_record image(f.build(), 3, "bmp");
        ASSERT_TRUE(image.ok());
        EXPECT_EQ(image.height(), 3);
        EXPECT_EQ(image.row(2)[0], 1);
        EXPECT_EQ(image.row(1)[0], 2);
        EXPECT_EQ(image.row(0)[0], 3);
    }
}

TEST(BmpRead, ProgressOfThreeRows)
{
    testing_support::ProgressWindow window;
    bmp_builder f;
    f.width = 1;
    f.height = 3;
    f.pixels.assign(12, 0);
    opened_record image(f.build(), 3, "bmp", window.handle());
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(window.percents, (std::vector<int>{0, 0, 50, 100, 0}));
}

// ---------------------------------------------------------------------------------------------
// 16 and 32 bits: opened as 24-bit records

struct rgb_case {
    const char *what;
    uint16_t bits;
    uint32_t compression;
    uint32_t header_size;
    uint32_t masks[3];
    bytes pixel; // one pixel as stored
    uint8_t red, green, blue;
};

TEST(BmpRead, SixteenAndThirtyTwoBitsBecomeTwentyFour)
{
    const rgb_case cases[] = {
        {"32-bit plain: blue, green, red, unused", 32, 0, 40, {}, {0x30, 0x20, 0x10, 0xFF}, 0x10, 0x20, 0x30},
        {"32-bit fields after a 40-byte header", 32, 3, 40, {0xFF, 0xFF00, 0xFF0000}, {0x30, 0x20, 0x10, 0x99},
         0x30, 0x20, 0x10},
        {"32-bit fields in a V4 header", 32, 3, 108, {0xFF000000, 0xFF0000, 0xFF00}, {0x00, 0x11, 0x22, 0x33},
         0x33, 0x22, 0x11},
        {"32-bit 10-bit fields in a V5 header", 32, 3, 124, {0x3FF00000, 0xFFC00, 0x3FF},
         {0xFF, 0x03, 0x00, 0x00}, 0, 0, 255},
        {"16-bit plain is 5-5-5", 16, 0, 40, {}, {0x1F, 0x7C}, 255, 0, 255},
        {"16-bit plain, mid values", 16, 0, 40, {}, {0x10, 0x42}, 132, 132, 132},
        {"16-bit 5-6-5 fields", 16, 3, 40, {0xF800, 0x07E0, 0x001F}, {0xE0, 0x07}, 0, 255, 0},
        {"16-bit 5-6-5, green 32 of 63", 16, 3, 40, {0xF800, 0x07E0, 0x001F}, {0x00, 0x04}, 0, 130, 0},
        {"16-bit 5-5-5 fields in a V5 header", 16, 3, 124, {0x7C00, 0x03E0, 0x001F}, {0x00, 0x7C}, 255, 0, 0},
        {"16-bit with an empty blue mask", 16, 3, 40, {0xFF00, 0x00F0, 0}, {0x0F, 0x80}, 0x80, 0, 0},
        {"16-bit fields of V4 ignored without compression 3", 16, 0, 108, {0xF800, 0x07E0, 0x001F},
         {0x00, 0x7C}, 255, 0, 0},
        {"16-bit 5-6-5 fields in a 52-byte header", 16, 3, 52, {0xF800, 0x07E0, 0x001F}, {0xE0, 0x07}, 0, 255, 0},
        {"32-bit fields in a 56-byte header", 32, 3, 56, {0xFF000000, 0xFF0000, 0xFF00}, {0x00, 0x11, 0x22, 0x33},
         0x33, 0x22, 0x11},
        {"32-bit plain in a 56-byte header", 32, 0, 56, {0xFF, 0xFF00, 0xFF0000}, {0x30, 0x20, 0x10, 0xFF},
         0x10, 0x20, 0x30},
        {"32-bit alpha bit fields after a 40-byte header (four masks)", 32, 6, 40, {0xFF, 0xFF00, 0xFF0000},
         {0x30, 0x20, 0x10, 0x99}, 0x30, 0x20, 0x10},
        {"16-bit alpha bit fields 4-4-4-4 in a V4 header", 16, 6, 108, {0x0F00, 0x00F0, 0x000F}, {0x5F, 0xA0},
         0, 85, 255},
    };
    for (const rgb_case &c : cases) {
        SCOPED_TRACE(c.what);
        bmp_builder f;
        f.width = 2;
        f.height = 1;
        f.bits = c.bits;
        f.compression = c.compression;
        f.header_size = c.header_size;
        std::memcpy(f.masks, c.masks, sizeof f.masks);
        if (c.header_size == 40 && (c.compression == 3 || c.compression == 6))
            for (uint32_t m : c.masks)
                put32(f.table, m);
        if (c.header_size == 40 && c.compression == 6)
            put32(f.table, c.bits == 16 ? 0xF000 : 0xFF000000); // the alpha mask
        f.pixels = c.pixel;
        f.pixels.resize(c.bits == 16 ? 4 : 8, 0); // second pixel 0, padding
        opened_record image(f.build(), 3, "bmp");
        ASSERT_TRUE(image.ok());
        EXPECT_EQ(image.bits(), 24);
        EXPECT_EQ(image.dib.stride, 8);
        EXPECT_EQ(image.dib.haspalette, 0);
        EXPECT_EQ(image.row_bytes(0), (bytes{c.blue, c.green, c.red, 0, 0, 0, 0, 0}));
    }
}

TEST(BmpRead, TopDownThirtyTwoBits)
{
    bmp_builder f;
    f.width = 1;
    f.height = -2;
    f.bits = 32;
    f.pixels = {1, 2, 3, 0, 4, 5, 6, 0};
    opened_record image(f.build(), 3, "bmp");
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(image.row_bytes(1), (bytes{1, 2, 3, 0}));
    EXPECT_EQ(image.row_bytes(0), (bytes{4, 5, 6, 0}));
}

// ---------------------------------------------------------------------------------------------
// Run-length data

bytes rle_file(int width, int height, int bits, const bytes &stream)
{
    bmp_builder f;
    f.width = width;
    f.height = height;
    f.bits = uint16_t(bits);
    f.compression = bits == 8 ? 1 : 2;
    f.table = quad_table(bits == 8 ? 256 : 16);
    f.pixels = stream;
    return f.build();
}

TEST(BmpRead, Rle8RunsAndAbsoluteRun)
{
    opened_record image(rle_file(3, 2, 8, {3, 7, 0, 0, 0, 3, 1, 2, 3, 0, 0, 1, 9, 9}), 3, "bmp");
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(image.bits(), 8);
    EXPECT_EQ(image.row_bytes(0), (bytes{7, 7, 7, 0}));
    EXPECT_EQ(image.row_bytes(1), (bytes{1, 2, 3, 0}));
    EXPECT_EQ(image.header().biCompression, 0u);
}

TEST(BmpRead, Rle4NibblesFromColumnZeroAndAfterADelta)
{
    opened_record from_zero(rle_file(5, 1, 4, {5, 0xAB, 0, 1}), 3, "bmp");
    ASSERT_TRUE(from_zero.ok());
    EXPECT_EQ(from_zero.row_bytes(0), (bytes{0xAB, 0xAB, 0xA0, 0}));

    // After a delta of one column the run starts in a low nibble; the high nibble of byte 0
    // keeps its value.
    opened_record shifted(rle_file(6, 1, 4, {0, 2, 1, 0, 5, 0xAB, 0, 1}), 3, "bmp");
    ASSERT_TRUE(shifted.ok());
    EXPECT_EQ(shifted.row_bytes(0), (bytes{0x0A, 0xBA, 0xBA, 0}));

    // An absolute run of 3 pixels takes 2 data bytes: no padding byte.
    opened_record absolute(rle_file(4, 1, 4, {0, 3, 0x12, 0x30, 1, 0xF0, 0, 1}), 3, "bmp");
    ASSERT_TRUE(absolute.ok());
    EXPECT_EQ(absolute.row_bytes(0), (bytes{0x12, 0x3F, 0, 0}));
}

TEST(BmpRead, RleDeltaMovesRightAndUp)
{
    opened_record image(rle_file(210, 3, 8, {0, 2, 200, 2, 2, 5, 0, 1}), 3, "bmp");
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(image.row(2)[199], 0);
    EXPECT_EQ(image.row(2)[200], 5);
    EXPECT_EQ(image.row(2)[201], 5);
    EXPECT_EQ(image.row(2)[202], 0);
    EXPECT_EQ(image.row(0)[200], 0);
}

TEST(BmpRead, RleNeverWritesOutsideItsRows)
{
    // Each stream tries to leave the 3 x 2 picture; what falls outside is dropped and the
    // padding stays 0. ASan reports any byte written beyond the block.
    struct hostile {
        const char *what;
        int bits;
        bytes stream;
        bytes row0, row1;
    };
    const hostile cases[] = {
        {"encoded run past the row", 8, {200, 4, 0, 1}, {4, 4, 4, 0}, {0, 0, 0, 0}},
        {"absolute run past the row", 8, {0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 2, 6, 0, 1}, {1, 2, 3, 0}, {6, 6, 0, 0}},
        {"delta past the last column, then a run", 8, {0, 2, 250, 0, 3, 9, 0, 0, 1, 8, 0, 1}, {0, 0, 0, 0},
         {8, 0, 0, 0}},
        {"deltas past the last row", 8, {0, 2, 0, 255, 0, 2, 0, 255, 200, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"end of lines past the last row", 8, {1, 1, 0, 0, 1, 2, 0, 0, 1, 3, 0, 0, 1, 4}, {1, 0, 0, 0},
         {2, 0, 0, 0}},
        {"no end code", 8, {2, 3}, {3, 3, 0, 0}, {0, 0, 0, 0}},
        {"stream cut inside an absolute run", 8, {0, 200, 1, 2}, {1, 2, 0, 0}, {0, 0, 0, 0}},
        {"RLE4 run past the row", 4, {255, 0x12, 0, 0, 0, 9, 0x34, 0x56, 0x78, 0x9A, 0x10, 0, 0, 1},
         {0x12, 0x10, 0, 0}, {0x34, 0x50, 0, 0}},
        {"empty stream", 4, {}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const hostile &c : cases) {
        SCOPED_TRACE(c.what);
        opened_record image(rle_file(3, 2, c.bits, c.stream), 3, "bmp");
        ASSERT_TRUE(image.ok());
        EXPECT_EQ(image.row_bytes(0), c.row0);
        EXPECT_EQ(image.row_bytes(1), c.row1);
    }
}

TEST(BmpRead, RleProgressReportsEachNewRowOnce)
{
    testing_support::ProgressWindow window;
    // Row 0, two opcodes on row 1, then a delta jumping over row 2 to row 3 of 5.
    opened_record image(rle_file(2, 5, 8, {1, 1, 0, 0, 1, 2, 1, 3, 0, 2, 0, 2, 1, 4, 0, 1}), 3, "bmp", window.handle());
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(window.percents, (std::vector<int>{0, 0, 25, 75, 0}));
}

TEST(BmpRead, RleEndingWithTheFileStopsThere)
{
    // No end code: the file ends after the run on row 1 of 4. The end-of-line read past the end
    // moves on once more, but nothing is decoded or reported after it.
    testing_support::ProgressWindow window;
    opened_record image(rle_file(1, 4, 8, {1, 5, 0, 0, 1, 6}), 3, "bmp", window.handle());
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(image.row(0)[0], 5);
    EXPECT_EQ(image.row(1)[0], 6);
    EXPECT_EQ(image.row(2)[0], 0);
    EXPECT_EQ(window.percents, (std::vector<int>{0, 0, 33, 0}));
}

TEST(BmpRead, RowsTheFileDoesNotHoldCostNothing)
{
    // 88 bytes that declare 6 x 200,000 pixels (800 KB of rows, within the allowance for rows
    // the file lacks): the two rows the file holds are read, the rest of the block stays zero and
    // untouched, and progress jumps to its end instead of a message per missing row.
    for (int32_t height : {200000, -200000}) {
        SCOPED_TRACE(height);
        testing_support::ProgressWindow window;
        testing_support::bmp_builder b;
        b.width = 6;
        b.height = height;
        b.bits = 1;
        b.table = {0, 0, 0, 0, 255, 255, 255, 0};
        b.pixels = {0xFC, 0, 0, 0, 0x84, 0, 0, 0, 0xFF};
        opened_record image(b.build(), 3, "bmp", window.handle());
        ASSERT_TRUE(image.ok());
        EXPECT_EQ(window.percents, (std::vector<int>{0, 0, 0, 0, 100, 0}));
    }
}

// Bottom-up rows are read in runs of many rows at once: a file of several runs, whole or cut
// inside a row or at a run's boundary (lacking less than the allowance of rows a file may lack),
// gives the pixels and percentages of a row-by-row read (the rows it holds, a cut row's bytes,
// then zeros; one percentage per row up to the row it ends in, then 100).
TEST(BmpRead, RowRunsGiveThePixelsAndProgressOfRowByRow)
{
    const int32_t width = 1000, height = 400, stride = 3000;
    bytes pixels(size_t(stride) * height);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i * 7 + i / 3001);
    const size_t run = (1u << 20) / stride * size_t(stride);
    for (size_t kept : {pixels.size(), size_t(300) * stride + 1234, run, run + 1}) {
        SCOPED_TRACE(kept);
        testing_support::ProgressWindow window;
        bmp_builder f;
        f.width = width;
        f.height = height;
        f.pixels.assign(pixels.begin(), pixels.begin() + ptrdiff_t(kept));
        opened_record image(f.build(), 3, "bmp", window.handle());
        ASSERT_TRUE(image.ok());
        bytes expected = pixels;
        std::fill(expected.begin() + ptrdiff_t(kept), expected.end(), 0);
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), image.dib.pixels));
        std::vector<int> percents = {0};
        int last = kept == pixels.size() ? height - 1 : int(kept / stride);
        for (int y = 0; y <= last; ++y)
            percents.push_back(y * 100 / (height - 1));
        if (last < height - 1)
            percents.push_back(100);
        percents.push_back(0);
        EXPECT_EQ(window.percents, percents);
    }
}

TEST(BmpRead, TopDownRleIsTurnedOver)
{
    opened_record image(rle_file(1, -2, 8, {1, 5, 0, 0, 1, 6, 0, 1}), 3, "bmp");
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(image.row(1)[0], 5);
    EXPECT_EQ(image.row(0)[0], 6);
}

// ---------------------------------------------------------------------------------------------
// Refusals: every one gives the reader's single text, leaks nothing and sends the end message.

bytes with(bmp_builder f, void (*change)(bmp_builder &))
{
    change(f);
    return f.build();
}

bytes first_bytes(const bytes &file, size_t count)
{
    return bytes(file.begin(), file.begin() + std::min(count, file.size()));
}

bytes patched(bytes file, size_t at, uint8_t value)
{
    file.at(at) = value;
    return file;
}

// Uncompressed rows may pass the file's bytes by the allowance of 1 MiB: a file cut short opens
// with its missing rows blank; one more row than that is refused before its block is taken.
TEST(BmpRead, DeclaredRowsBeyondTheFile)
{
    bmp_builder f;
    f.width = 1024; // 3072 bytes a row at 24 bits
    f.pixels.assign(3072, 7);
    const uint64_t file_bytes = f.build().size();
    const int rows = int((file_bytes + tessoran::declared_size_allowance) / 3072);
    f.height = rows;
    EXPECT_STREQ(refusal_name(testing_support::reason_for(tessoran::bmp_decode, f.build())), "none");
    f.height = rows + 1;
    EXPECT_STREQ(refusal_name(testing_support::reason_for(tessoran::bmp_decode, f.build())), "bad_size");
    // Run-length data may blank a large picture with a few codes: a 4096 x 4096 picture at 8
    // bits opens from an end-of-bitmap code; rows may pass 128 bytes a byte at 8 bits (a run of
    // 255 in 2 bytes) and 64 at 4 by 16 MiB, and one row more is refused.
    f = bmp_builder{};
    f.bits = 8, f.compression = 1, f.width = 4096, f.height = 4096, f.table = quad_table(256);
    f.pixels = {0, 1};
    EXPECT_STREQ(refusal_name(testing_support::reason_for(tessoran::bmp_decode, f.build())), "none");
    for (int bits : {8, 4}) {
        SCOPED_TRACE(bits);
        f.bits = bits, f.compression = bits == 8 ? 1 : 2, f.table = quad_table(1 << bits);
        const uint64_t stride = 4096 * uint64_t(bits) / 8, file = f.build().size();
        const int rle_rows = int((file * (bits == 8 ? 128 : 64) + 16 * tessoran::declared_size_allowance) / stride);
        f.height = rle_rows;
        EXPECT_STREQ(refusal_name(testing_support::reason_for(tessoran::bmp_decode, f.build())), "none");
        f.height = rle_rows + 1;
        EXPECT_STREQ(refusal_name(testing_support::reason_for(tessoran::bmp_decode, f.build())), "bad_size");
    }
}

TEST(BmpRead, RefusedFiles)
{
    bmp_builder good;
    good.width = 2;
    good.height = 2;
    good.bits = 8;
    good.table = quad_table(256);
    good.pixels.assign(8, 1);
    // The 1024-byte table of an 8-bit file with a 40-byte header, cut by the end of the file.
    const bytes table_only = first_bytes(rle_file(1, 1, 8, {}), 14 + 40 + 1024);
    const bytes short_table = first_bytes(table_only, 14 + 40 + 1000);
    const bytes one_entry_short = first_bytes(table_only, 14 + 40 + 1020);
    const bytes one_byte_short = first_bytes(table_only, 14 + 40 + 1023);
    // The whole table and not a byte after it is enough: the pixels that are missing stay 0.
    EXPECT_STREQ(refusal_name(testing_support::reason_for(tessoran::bmp_decode, table_only)), refusal_name(refusal::none));

    struct refused {
        const char *what;
        bytes file;
        refusal why;
    };
    const refused cases[] = {
        {"empty file", {}, refusal::truncated},
        {"13 bytes", first_bytes(good.build(), 13), refusal::truncated},
        {"no BM signature", patched(good.build(), 1, 'A'), refusal::not_this_format},
        {"neither BM nor an info header's size", patched(patched(good.build(), 0, 40), 1, 0),
         refusal::not_this_format},
        {"header cut short", first_bytes(good.build(), 14 + 39), refusal::truncated},
        {"40-byte header, colour table cut short", short_table, refusal::truncated},
        {"40-byte header, colour table one entry short", one_entry_short, refusal::truncated},
        {"40-byte header, colour table one byte short", one_byte_short, refusal::truncated},
        {"header size 15", with(good, [](bmp_builder &f) { f.header_size = 15; }), refusal::unsupported},
        {"header size 14", with(good, [](bmp_builder &f) { f.header_size = 14; }), refusal::unsupported},
        {"header size 66", with(good, [](bmp_builder &f) { f.header_size = 66; }), refusal::unsupported},
        {"header size 0", with(good, [](bmp_builder &f) { f.header_size = 0; }), refusal::unsupported},
        {"2 bits run-length coded", with(good, [](bmp_builder &f) { f.bits = 2, f.compression = 1; }),
         refusal::unsupported},
        {"0 bits", with(good, [](bmp_builder &f) { f.bits = 0; }), refusal::unsupported},
        {"64 bits", with(good, [](bmp_builder &f) { f.bits = 64; }), refusal::unsupported},
        {"compression 3 at 8 bits", with(good, [](bmp_builder &f) { f.compression = 3; }),
         refusal::unsupported},
        {"compression 4 with no JPEG at the pixel offset", with(good, [](bmp_builder &f) { f.compression = 4; }),
         refusal::embedded},
        {"compression 5 with no PNG at the pixel offset", with(good, [](bmp_builder &f) { f.compression = 5; }),
         refusal::embedded},
        {"compression 6 (alpha bit fields) at 8 bits", with(good, [](bmp_builder &f) { f.compression = 6; }),
         refusal::unsupported},
        {"RLE at 24 bits", with(good, [](bmp_builder &f) { f.bits = 24, f.compression = 1; }),
         refusal::unsupported},
        {"RLE at 1 bit", with(good, [](bmp_builder &f) { f.bits = 1, f.compression = 2; }),
         refusal::unsupported},
        {"RLE at 16 bits", with(good, [](bmp_builder &f) { f.bits = 16, f.compression = 1; }),
         refusal::unsupported},
        {"OS/2 2.x compression 3 (Huffman)",
         with(good, [](bmp_builder &f) { f.header_size = 64, f.bits = 16, f.compression = 3; }),
         refusal::unsupported},
        {"width 0", with(good, [](bmp_builder &f) { f.width = 0; }), refusal::bad_size},
        {"negative width", with(good, [](bmp_builder &f) { f.width = -2; }), refusal::bad_size},
        {"height 0", with(good, [](bmp_builder &f) { f.height = 0; }), refusal::bad_size},
        {"most negative height", with(good, [](bmp_builder &f) { f.height = INT32_MIN; }), refusal::bad_size},
        {"pixel block of 4 GiB", with(good, [](bmp_builder &f) { f.width = 65536, f.height = 65536; }),
         refusal::bad_size},
        {"pixel block of 2 GiB", with(good, [](bmp_builder &f) { f.width = 32768, f.height = 65536; }),
         refusal::bad_size},
        {"row too wide for a stride", with(good, [](bmp_builder &f) { f.bits = 32, f.width = INT32_MAX; }),
         refusal::bad_size},
        // Rows a file's bytes cannot fill: blocks of 1.6 GB, 770 MB and 229 MB for a few bytes.
        {"127 x 4,194,304 at 32 bits in 119 bytes",
         with(good, [](bmp_builder &f) { f.bits = 32, f.width = 127, f.height = 4194304, f.table.assign(64, 0), f.pixels = {1}; }),
         refusal::bad_size},
        {"16 x 16,056,336 at 24 bits in a 140-byte V5 file",
         with(good, [](bmp_builder &f) { f.bits = 24, f.header_size = 124, f.width = 16, f.height = 16056336, f.table = {}, f.pixels = {2, 3}; }),
         refusal::bad_size},
        {"8740 x 8740 at 24 bits in 54 bytes",
         with(good, [](bmp_builder &f) { f.bits = 24, f.width = 8740, f.height = 8740, f.table = {}, f.pixels = {}; }),
         refusal::bad_size},
        {"OS/2 1.x header cut short", bytes{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 26, 0, 0, 0, 12, 0, 0, 0, 1, 0},
         refusal::truncated},
        {"OS/2 1.x width 0", os2_core_bmp(0, 1, 24, {}, {0, 0, 0, 0}), refusal::bad_size},
        {"pixel offset of 2 GiB", with(good, [](bmp_builder &f) { f.offset = 0x80000000u; }),
         refusal::bad_header},
        {"pixel offset inside the file header", with(good, [](bmp_builder &f) { f.offset = 10; }),
         refusal::bad_header},
        {"pixel offset inside the info header", with(good, [](bmp_builder &f) { f.offset = 14 + 20; }),
         refusal::bad_header},
        {"pixel offset inside the colour table",
         with(good, [](bmp_builder &f) { f.offset = 14 + 40 + 1020; }), refusal::bad_header},
        {"pixel offset inside the colours used",
         with(good,
              [](bmp_builder &f) {
                  f.colours_used = 3;
                  f.offset = 14 + 40 + 11;
              }),
         refusal::bad_header},
        {"pixel offset inside the masks after a 40-byte header",
         with(good,
              [](bmp_builder &f) {
                  f.bits = 16, f.compression = 3, f.table.assign(12, 0xFF), f.offset = 14 + 40 + 8;
              }),
         refusal::bad_header},
        {"headerless, width 0", with(good, [](bmp_builder &f) { f.file_header = false, f.width = 0; }),
         refusal::bad_size},
    };
    for (const refused &c : cases) {
        SCOPED_TRACE(c.what);
        // The reader sends no opening progress: OpenDib's 0 and its closing one.
        testing_support::expect_refused(tessoran::bmp_decode, 3, "bmp", c.file, c.why, load_failed, {0, 0});
    }
}

// The last byte of the headers and colours is as far as a pixel offset may not point: one
// byte on, or at 0, the file opens.
TEST(BmpRead, PixelOffsetAtTheEndOfTheColoursOpens)
{
    bmp_builder f;
    f.width = 1;
    f.bits = 8;
    f.colours_used = 3;
    f.table = quad_table(3);
    f.pixels.assign(1024, 2); // a 40-byte header reads 1024 bytes as its table all the same
    for (int64_t offset : {int64_t(14 + 40 + 12), int64_t(0)}) {
        f.offset = offset;
        EXPECT_EQ(testing_support::reason_for(tessoran::bmp_decode, f.build()), refusal::none) << offset;
    }
    // A count beyond the depth's table is not believed: the colours end where the pixels start.
    f.colours_used = 0x12341234;
    f.offset = -1;
    EXPECT_EQ(testing_support::reason_for(tessoran::bmp_decode, f.build()), refusal::none);
    // OS/2 1.x headers say nothing of their table's length.
    bytes small_table(3 * 4, 7);
    EXPECT_EQ(testing_support::reason_for(tessoran::bmp_decode, os2_core_bmp(1, 1, 8, small_table, {1, 0, 0, 0})), refusal::none);
}

// Headers that do not insist on the whole colour table open when the file ends inside it; the
// entries not there are black.
TEST(BmpRead, ShortColourTableOfV4AndOs2Files)
{
    for (uint32_t header_size : {108u, 64u}) {
        SCOPED_TRACE(header_size);
        bmp_builder f;
        f.bits = 8;
        f.header_size = header_size;
        f.table = quad_table(3);
        f.offset = 0;
        opened_record image(f.build(), 3, "bmp");
        ASSERT_TRUE(image.ok());
        EXPECT_EQ(image.colour(2).rgbRed, 253);
        EXPECT_EQ(image.colour(3).rgbRed, 0);
        EXPECT_EQ(image.colour(255).rgbGreen, 0);
    }
    bytes table(5 * 3, 9);
    opened_record os2(os2_core_bmp(1, 1, 4, table, {}), 3, "bmp");
    ASSERT_TRUE(os2.ok());
    EXPECT_EQ(os2.colour(4).rgbRed, 9);
    EXPECT_EQ(os2.colour(5).rgbRed, 0);
}

// A headerless bitmap (no "BM" file header, as the clipboard saves one) opens with its pixels
// right after its colours or masks.
TEST(BmpRead, HeaderlessBitmaps)
{
    struct headerless {
        const char *what;
        uint32_t header_size;
        uint16_t bits;
        uint32_t compression, colours_used;
        bytes table, pixels;
        bytes row0; // as the record holds it
    };
    bytes masks;
    for (uint32_t m : {0xF800u, 0x07E0u, 0x001Fu})
        put32(masks, m);
    const headerless cases[] = {
        {"8 bits, two colours used", 40, 8, 0, 2, quad_table(2), {1, 0, 0, 0}, {1, 0, 0, 0}},
        {"8 bits, the whole table", 40, 8, 0, 0, quad_table(256), {7, 0, 0, 0}, {7, 0, 0, 0}},
        {"24 bits", 40, 24, 0, 0, {}, {1, 2, 3, 0}, {1, 2, 3, 0}},
        {"16 bits with masks after the header", 40, 16, 3, 0, masks, {0xE0, 0x07, 0, 0}, {0, 255, 0, 0}},
        {"V4, 32 bits", 108, 32, 0, 0, {}, {4, 5, 6, 0}, {4, 5, 6, 0}},
        {"V5, 4 bits", 124, 4, 0, 0, quad_table(16), {0x10, 0, 0, 0}, {0x10, 0, 0, 0}},
    };
    for (const headerless &c : cases) {
        SCOPED_TRACE(c.what);
        bmp_builder f;
        f.header_size = c.header_size;
        f.bits = c.bits;
        f.compression = c.compression;
        f.colours_used = c.colours_used;
        f.table = c.table;
        f.pixels = c.pixels;
        f.file_header = false;
        bytes file = f.build();
        for (int type : {3, 4}) {
            opened_record image(file, type, "bmp");
            ASSERT_TRUE(image.ok());
            EXPECT_EQ(image.row_bytes(0), c.row0);
            if (c.bits == 8) {
                EXPECT_EQ(image.colour(1).rgbRed, 254);
            }
        }
    }
}

TEST(BmpRead, MissingFileAndCodesThatReachTheReader)
{
    // OpenDib's 0 and the reader's closing one: the reader sends no opening progress.
    testing_support::ProgressWindow window;
    dibst missing = OpenDib("/nonexistent-folder/none.bmp", 3, window.handle());
    EXPECT_EQ(missing.pixels, nullptr);
    EXPECT_STREQ(dib_error_text(missing), load_failed);
    EXPECT_EQ(window.percents, (std::vector<int>{0, 0}));

    // Types 4 and 11 and the extensions DIB and RLE reach the same reader.
    bmp_builder f;
    f.pixels.assign(4, 7);
    bytes file = f.build();
    for (int type : {4, 11})
        EXPECT_TRUE(opened_record(file, type, "bmp").ok()) << type;
    for (const char *name : {"x.dib", "x.RLE", "x.Bmp"}) {
        TempFile temp(name);
        testing_support::write_file(temp.path(), file);
        dibst dib = OpenDib(temp.path(), 0, nullptr);
        EXPECT_NE(dib.pixels, nullptr) << name;
        if (dib.pixels)
            deldib(dib);
    }
}

#ifndef _WIN32
TEST(BmpRead, OnePaletteHandlePerRecord)
{
    tessoran_resources before = tessoran_resource_counts();
    {
        opened_record image(rle_file(1, 1, 8, {1, 1, 0, 1}), 3, "bmp");
        ASSERT_TRUE(image.ok());
        tessoran_resources open = tessoran_resource_counts();
        EXPECT_EQ(open.palettes - before.palettes, 1);
        EXPECT_EQ(open.global_blocks - before.global_blocks, 2); // info and pixel blocks only
        EXPECT_EQ(open.files, before.files);
    }
}
#endif

// ---------------------------------------------------------------------------------------------
// The writer

uint32_t le32_at(const bytes &b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

TEST(BmpWrite, FourBitPrefixIs118Bytes)
{
    dibst dib = newdib(3, 2, 4, nullptr, 0);
    dib.pixels[0] = 0x12;
    dib.pixels[4] = 0xF0;
    bytes file = save_bytes(dib, 3, "bmp");
    ASSERT_EQ(file.size(), 118u + 8u);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(le32_at(file, 2), 126u);
    EXPECT_EQ(le32_at(file, 6), 0u);
    EXPECT_EQ(le32_at(file, 10), 118u);
    EXPECT_EQ(bytes(file.begin() + 14, file.begin() + 118),
              bytes(reinterpret_cast<uint8_t *>(dib.info), reinterpret_cast<uint8_t *>(dib.info) + 104));
    EXPECT_EQ(file[118], 0x12);
    EXPECT_EQ(file[122], 0xF0);
    deldib(dib);
}

TEST(BmpWrite, InfoBytesByDepthAndTheSameFileForEveryType)
{
    const struct {
        int bits;
        uint32_t offset;
    } cases[] = {{1, 62}, {4, 118}, {8, 1078}, {24, 54}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bits);
        dibst dib = newdib(5, 3, c.bits, nullptr, 0);
        bytes bmp = save_bytes(dib, 3, "bmp");
        ASSERT_EQ(bmp.size(), c.offset + size_t(dib.stride) * 3);
        EXPECT_EQ(le32_at(bmp, 10), c.offset);
        EXPECT_EQ(le32_at(bmp, 14 + 16), 0u); // compression
        EXPECT_EQ(save_bytes(dib, 4, "bmp"), bmp);
        EXPECT_EQ(save_bytes(dib, 11, "bmp"), bmp);
        deldib(dib);
    }
}

TEST(BmpWrite, RoundTripsEveryDepth)
{
    for (int bits : {1, 4, 8, 24}) {
        for (auto [width, height] : {std::pair{1, 1}, {3, 2}, {17, 5}}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(width) + " x " + std::to_string(height));
            dibst dib = newdib(width, height, bits, nullptr, 0);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    put_pixel(dib, x, y, bits == 24 ? (x * 40503 + y * 977) & 0xFFFFFF : (x + 3 * y) % (1 << bits));
            if (bits == 8)
                for (int i = 0; i < 256; ++i)
                    dib.info->bmiColors[i] = RGBQUAD{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 0};
            opened_record back(save_bytes(dib, 3, "bmp"), 3, "bmp");
            ASSERT_TRUE(back.ok());
            EXPECT_EQ(back.width(), width);
            EXPECT_EQ(back.height(), height);
            EXPECT_EQ(back.bits(), bits);
            EXPECT_EQ(std::memcmp(back.dib.pixels, dib.pixels, size_t(dib.stride) * height), 0);
            EXPECT_EQ(rgb_of(back.dib), rgb_of(dib));
            deldib(dib);
        }
    }
}

TEST(BmpWrite, ProgressAndRefusals)
{
    dibst dib = newdib(2, 3, 24, nullptr, 0);
    {
        testing_support::ProgressWindow window;
        save_bytes(dib, 3, "bmp", window.handle());
        EXPECT_EQ(window.percents, (std::vector<int>{0, 0, 0, 50, 100, 0}));
    }
    {
        // A file that cannot be created: SaveDib's 0 and the writer's first, no closing one.
        testing_support::ProgressWindow window;
        EXPECT_EQ(SaveDib(dib, "/nonexistent-folder/out.bmp", 3, window.handle()), 0);
        EXPECT_EQ(window.percents, (std::vector<int>{0, 0}));
    }
    deldib(dib);

    // The error form owns no blocks: nothing to write, and no file.
    TempFile temp("error.bmp");
    EXPECT_EQ(SaveDib(OpenDib("/nonexistent-folder/none.bmp", 3, nullptr), temp.path(), 3, nullptr), 0);
    EXPECT_FALSE(std::filesystem::exists(temp.path()));
}

// ---------------------------------------------------------------------------------------------
// ImageMagick as a peer, and the public corpus

#ifndef _WIN32
using testing_support::quoted;

#define SKIP_WITHOUT_MAGICK()                                                                                \
    if (!testing_support::peer_installed("convert"))                                                         \
    GTEST_SKIP() << "ImageMagick's convert is not installed (scripts/install-deps installs it)"
#else
#define SKIP_WITHOUT_MAGICK() GTEST_SKIP() << "ImageMagick runs as a peer on the Linux build only"
#endif

// The same pixels, each channel within `tolerance`.
[[maybe_unused]] ::testing::AssertionResult same_picture(const dibst &dib, const bytes &peer,
                                                         int tolerance = 0)
{
    bytes ours = rgb_of(dib);
    if (ours.size() != peer.size())
        return ::testing::AssertionFailure() << "sizes " << ours.size() << " and " << peer.size();
    for (size_t i = 0; i < ours.size(); ++i)
        if (std::abs(ours[i] - peer[i]) > tolerance)
            return ::testing::AssertionFailure() << "byte " << i << " (pixel " << i / 3
                                                 << "): " << int(ours[i]) << " against " << int(peer[i]);
    return ::testing::AssertionSuccess();
}

#ifndef _WIN32
TEST(BmpPeer, FilesImageMagickWritesOpenToItsPixels)
{
    SKIP_WITHOUT_MAGICK();
    // A picture with gradients, a flat area for long runs and few enough colours for a palette.
    const struct {
        const char *what;
        const char *options;
    } cases[] = {
        {"BMP3 24-bit", "-type TrueColor BMP3:"},
        {"BMP3 8-bit", "-type Palette BMP3:"},
        {"BMP3 8-bit RLE", "-type Palette -compress RLE BMP3:"},
        {"BMP3 4-bit", "-colors 12 -type Palette BMP3:"},
        {"BMP3 12 colours RLE (written as RLE8)", "-colors 12 -type Palette -compress RLE BMP3:"},
        {"BMP3 1-bit", "-monochrome BMP3:"},
        {"BMP2 (OS/2 1.x header) 24-bit", "-type TrueColor BMP2:"},
        {"BMP2 (OS/2 1.x header) 8-bit", "-type Palette BMP2:"},
        {"BMP V5 32-bit with alpha", "-alpha on -type TrueColorAlpha BMP:"},
        {"BMP V5 8-bit", "-type Palette BMP:"},
        {"BMP V5 16-bit 5-6-5", "-define bmp:subtype=RGB565 BMP:"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempFile file("peer.bmp");
        std::string command = "convert -size 37x23 gradient:red-blue \\( -size 37x8 xc:green \\) -append "
                              "-depth 8 " +
                              std::string(c.options) + file.path();
        bytes ignored;
        testing_support::run_peer(command, &ignored);
        ASSERT_TRUE(std::filesystem::exists(file.path())) << command;
        bytes peer;
        testing_support::magick_rgb(file.path(), &peer);
        ASSERT_FALSE(peer.empty());
        opened_record image(std::string(file.path()), 3);
        ASSERT_TRUE(image.ok());
        // 16-bit channels: ImageMagick widens by shifting, this reader by rounding.
        EXPECT_TRUE(same_picture(image.dib, peer, std::strstr(c.what, "16-bit") ? 7 : 0));
    }
}

TEST(BmpPeer, FilesWeWriteOpenInImageMagick)
{
    SKIP_WITHOUT_MAGICK();
    for (int bits : {1, 4, 8, 24}) {
        SCOPED_TRACE(bits);
        dibst dib = newdib(19, 7, bits, nullptr, 0);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 19; ++x)
                put_pixel(dib, x, y,
                          bits == 24 ? x * 13 | y * 30 << 8 | (x + y) * 9 << 16 : (x * y + x) % (1 << bits));
        TempFile file("ours.bmp");
        ASSERT_EQ(SaveDib(dib, file.path(), 11, nullptr), 1);
        bytes peer;
        testing_support::magick_rgb(file.path(), &peer);
        EXPECT_EQ(peer, rgb_of(dib));
        deldib(dib);
    }
}
#endif

#ifndef _WIN32
// The picture a corpus file must give: the image-rs reference decoding where there is one,
// else ImageMagick's reading of the file (or of its twin in bmpsuite/g that holds the same
// picture, where ImageMagick misreads or refuses the variant). `tolerance` per channel.
struct expected_picture {
    bytes rgb;
    int tolerance = 0;
    std::string source;
};

// Bit count of a file with a 40-byte-style header (offset 28), or 0.
int file_bits(const std::string &path)
{
    bytes head = testing_support::read_file(path);
    return head.size() >= 30 && head[14] != 12 ? head[28] | head[29] << 8 : 0;
}

expected_picture expected_for(const std::string &corpus, const std::string &folder, const std::string &name)
{
    namespace fs = std::filesystem;
    // Files of bmpsuite/q that hold the picture of g/pal8.bmp in another layout.
    static const std::set<std::string> pal8_twins = {"pal8os2v2.bmp", "pal8os2v2-40sz.bmp",
                                                     "pal8os2v2-sz.bmp", "pal8oversizepal.bmp"};
    // The file of bmpsuite/q whose pixels are g/rgb24.bmp's picture as an embedded PNG.
    static const std::string rgb24_twin = "rgb24png.bmp";
    // bmpsuite files of another version than the image-rs copy of the same name.
    static const std::set<std::string> other_version = {"pal8v4.bmp", "rgba16-1924.bmp"};
    // Run-length files with skipped pixels, which the references show transparent and this
    // reader (like ImageMagick) as colour 0.
    static const std::set<std::string> skipped_pixels = {"pal4rletrns.bmp", "pal4rlecut.bmp",
                                                         "pal8rletrns.bmp", "pal8rlecut.bmp"};
    expected_picture e;
    std::string path = corpus + "/" + folder + "/" + name;
    fs::path reference = fs::path(corpus) / "image-rs/tests/reference/bmp/images" / (name + ".png");
    bool use_reference = fs::exists(reference) && !skipped_pixels.count(name) &&
                         !(folder.rfind("bmpsuite", 0) == 0 && other_version.count(name));
    if (use_reference) {
        testing_support::magick_rgb(reference.string(), &e.rgb);
        e.source = "image-rs reference";
        return e;
    }
    if (folder == "bmpsuite/q" && name == "rgb24jpeg.bmp") {
        // Its pixels are a JPEG file from the pixel offset on: that file as ImageMagick reads it.
        bytes file = testing_support::read_file(path);
        uint32_t offset = uint32_t(file[10]) | uint32_t(file[11]) << 8 | uint32_t(file[12]) << 16 | uint32_t(file[13]) << 24;
        TempFile jpeg("embedded.jpg");
        testing_support::write_file(jpeg.path(), bytes(file.begin() + offset, file.end()));
        testing_support::magick_rgb(jpeg.path(), &e.rgb);
        e.source = "ImageMagick on the embedded JPEG";
        return e;
    }
    if (folder == "bmpsuite/q" && name == rgb24_twin) {
        testing_support::magick_rgb(corpus + "/bmpsuite/g/rgb24.bmp", &e.rgb);
        e.source = "ImageMagick on g/rgb24.bmp";
        return e;
    }
    if (folder == "bmpsuite/q" && pal8_twins.count(name)) {
        testing_support::magick_rgb(corpus + "/bmpsuite/g/pal8.bmp", &e.rgb);
        e.source = "ImageMagick on g/pal8.bmp";
        return e;
    }
    testing_support::magick_rgb(path, &e.rgb);
    e.source = "ImageMagick";
    // ImageMagick widens channels of fewer than 8 bits by shifting (1 of 1 bit gives 128), this
    // reader by rounding v * 255 / max (255), as the image-rs references do: for these only a
    // coarse match is asked, which still catches channels read from the wrong bits.
    int bits = file_bits(path);
    if (bits == 16 || bits == 32)
        e.tolerance = 128;
    return e;
}
#endif

// Every corpus bitmap opens or is refused as listed, without a crash, leak or hang; where a peer
// decoding exists for a good or questionable file, the picture is the same.
TEST(BmpCorpus, EveryFileOpensOrIsRefusedAndMatchesThePeer)
{
    std::string corpus = testing_support::corpus_dir();
    if (corpus.empty())
        GTEST_SKIP() << "the public corpus (../shared/corpus) is absent";
    namespace fs = std::filesystem;
    // Refused: OS/2 Huffman and RLE24, 64 bits, bad sizes and depths, and
    // 40-byte 4- and 8-bit files that end before a full colour table.
    const std::set<std::string> refused = {
        "bmpsuite/q/pal1huffmsb.bmp",
        "bmpsuite/q/rgb24rle24.bmp",
        "bmpsuite/q/rgba64.bmp",
        "bmpsuite/b/badbitcount.bmp",
        "bmpsuite/b/badheadersize.bmp",
        "bmpsuite/b/badwidth.bmp",
        "bmpsuite/b/reallybig.bmp",
        "image-rs/rgb24rle24.bmp",
        "image-rs/Info_4_Bit.bmp",
        "image-rs/Info_4_Bit_Top_Down.bmp",
        "image-rs/Info_8_Bit.bmp",
        "image-rs/Info_8_Bit_Top_Down.bmp",
        "image-rs/lenient/rle_overflow.bmp",
    };
    const struct {
        const char *folder, *label;
        bool compare; // bad files: only the outcome counts, the picture is this reader's own
    } folders[] = {
        {"bmpsuite/g", "bmpsuite/g", true},
        {"bmpsuite/q", "bmpsuite/q", true},
        {"bmpsuite/b", "bmpsuite/b", false},
        {"image-rs/tests/images/bmp/images", "image-rs", true},
        {"image-rs/tests/images/bmp/images/lenient", "image-rs/lenient", false},
    };
#ifndef _WIN32
    bool peer = testing_support::peer_installed("convert");
    int compared = 0;
#endif
    for (const auto &folder : folders) {
        for (const auto &entry : fs::directory_iterator(fs::path(corpus) / folder.folder)) {
            if (entry.path().extension() != ".bmp")
                continue;
            std::string name = entry.path().filename().string();
            std::string label = std::string(folder.label) + "/" + name;
            SCOPED_TRACE(label);
            opened_record image(entry.path().string(), 3);
            EXPECT_EQ(image.ok(), refused.count(label) == 0);
            if (!image.ok()) {
                EXPECT_STREQ(dib_error_text(image.dib), load_failed);
                continue;
            }
            EXPECT_TRUE(image.bits() == 1 || image.bits() == 4 || image.bits() == 8 || image.bits() == 24);
#ifndef _WIN32
            if (!peer || !folder.compare)
                continue;
            expected_picture e = expected_for(corpus, folder.folder, name);
            if (e.rgb.empty())
                continue; // no peer reads it: pal4rlecut, pal8rlecut, V5_24_Bit
            ++compared;
            EXPECT_TRUE(same_picture(image.dib, e.rgb, e.tolerance)) << "against " << e.source;
#endif
        }
    }
#ifndef _WIN32
    if (peer) {
        EXPECT_GT(compared, 80);
    }
#endif
}

} // namespace
