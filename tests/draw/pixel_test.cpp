// setpixel, getpixel and power: addressing, colour layout per depth, and what is refused.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "canvas.h"

using draw_test::Canvas;

TEST(PixelAccess, RowsAreStoredBottomUp)
{
    Canvas c(5, 6); // stride 8
    setpixel(c.dib, 2, 1, 77);
    // Row 1 from the top of 6 is stored row 6 - 1 - 1 = 4, so at 8 bytes a row the pixel is byte
    // 34. Walking the whole block also catches a stray write elsewhere, fill bytes included.
    for (size_t i = 0; i < c.bytes(); ++i)
        EXPECT_EQ(c.dib.pixels[i], i == 4 * 8 + 2 ? 77 : 0) << "byte " << i;
    EXPECT_EQ(getpixel(c.dib, 2, 1), 77);
}

TEST(PixelAccess, OneBitPixelsAreBitsFromTheLeft)
{
    Canvas c(16, 1, 1);
    // Pixel 9 is the second bit from the left of byte 1: 0x80 >> 1 = 0x40. The colour 5 reads back
    // as 1, since a single bit is kept.
    setpixel(c.dib, 9, 0, 5);
    EXPECT_EQ(c.dib.pixels[1], 0x40);
    EXPECT_EQ(getpixel(c.dib, 9, 0), 1);
    setpixel(c.dib, 0, 0, 1);
    setpixel(c.dib, 9, 0, 0);
    EXPECT_EQ(c.dib.pixels[0], 0x80);
    EXPECT_EQ(c.dib.pixels[1], 0x00);
}

TEST(PixelAccess, FourBitPixelsAreNibblesHighFirst)
{
    Canvas c(4, 1, 4);
    setpixel(c.dib, 0, 0, 1);
    setpixel(c.dib, 1, 0, 2);
    EXPECT_EQ(c.dib.pixels[0], 0x12);
    setpixel(c.dib, 2, 0, 0xA);
    // Only the low nibble of 0x1F may be stored: a 1 carried into the high half would turn the
    // neighbour's 0xA into 0xB.
    setpixel(c.dib, 3, 0, 0x1F);
    EXPECT_EQ(c.dib.pixels[1], 0xAF);
    EXPECT_EQ(getpixel(c.dib, 2, 0), 0xA);
    EXPECT_EQ(getpixel(c.dib, 3, 0), 0xF);
}

TEST(PixelAccess, TrueColourIsAColorrefStoredBlueGreenRed)
{
    Canvas c(2, 1, 24);
    setpixel(c.dib, 0, 0, 0x332211);
    setpixel(c.dib, 1, 0, int(0xFF332211u));
    const BYTE expected[6] = {0x33, 0x22, 0x11, 0x33, 0x22, 0x11};
    EXPECT_EQ(std::memcmp(c.dib.pixels, expected, 6), 0);
    EXPECT_EQ(getpixel(c.dib, 0, 0), 0x332211);
    EXPECT_EQ(getpixel(c.dib, 1, 0), 0x332211);
}

// The horizontal limit is the row's bytes, fill bytes included; everything beyond, and every
// coordinate that would overflow 32-bit address arithmetic, is refused.
TEST(PixelAccess, CoordinatesOutsideTheRowsBytesAreIgnored)
{
    // Five 8-bit pixels have a stride of 8, so x = 7 is accepted and 8 refused. One 24-bit pixel
    // has a stride of 4, and x = 1 would need bytes 3 to 5. Three 1-bit pixels take 4 bytes, which
    // gives 32 positions.
    struct Case {
        int width, height, bits, x, y;
        bool accepted;
    } cases[] = {
        {5, 3, 8, 5, 0, true},        {5, 3, 8, 7, 2, true},       {5, 3, 8, 8, 0, false},
        {5, 3, 8, -1, 0, false},      {5, 3, 8, 0, -1, false},     {5, 3, 8, 0, 3, false},
        {1, 2, 24, 0, 1, true},       {1, 2, 24, 1, 0, false},     {3, 1, 1, 31, 0, true},
        {3, 1, 1, 32, 0, false},      {3, 1, 4, 7, 0, true},       {3, 1, 4, 8, 0, false},
        {4, 2, 24, INT_MAX, 0, false}, {4, 2, 1, INT_MAX, 0, false}, {4, 2, 8, 0, INT_MAX, false},
        {4, 2, 8, INT_MIN, INT_MIN, false},
    };
    for (const Case &t : cases) {
        Canvas c(t.width, t.height, t.bits);
        // White sets bits at each tested depth, so an accepted write leaves at least one nonzero
        // byte.
        setpixel(c.dib, t.x, t.y, 0xFFFFFF);
        size_t set = 0;
        for (size_t i = 0; i < c.bytes(); ++i)
            set += c.dib.pixels[i] != 0;
        EXPECT_EQ(set != 0, t.accepted) << t.width << "x" << t.height << "x" << t.bits << " at " << t.x << "," << t.y;
        EXPECT_EQ(getpixel(c.dib, t.x, t.y) != 0, t.accepted);
    }
}

TEST(PixelAccess, OtherDepthsAndHeightsAreNeitherReadNorWritten)
{
    for (int bits : {2, 16, 32}) {
        Canvas c(4, 4, bits);
        // The fill is nonzero so that a write of 0 would show, and so that a getpixel of 0 means
        // refusal and not a value read from memory.
        std::memset(c.dib.pixels, 0x5A, c.bytes());
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                setpixel(c.dib, x, y, 0);
                EXPECT_EQ(getpixel(c.dib, x, y), 0) << bits;
            }
        for (size_t i = 0; i < c.bytes(); ++i)
            ASSERT_EQ(c.dib.pixels[i], 0x5A) << bits;
    }
    Canvas c(4, 4);
    c.dib.info->bmiHeader.biHeight = 0;
    setpixel(c.dib, 0, 0, 1);
    c.dib.info->bmiHeader.biHeight = -4;
    setpixel(c.dib, 0, 0, 1);
    EXPECT_EQ(getpixel(c.dib, 0, 0), 0);
    // With a valid height again, a 0 here shows that neither refused write reached the pixel.
    c.dib.info->bmiHeader.biHeight = 4;
    EXPECT_EQ(getpixel(c.dib, 0, 0), 0);

    // The error form has no pixels: nothing to read or write, and no crash.
    dibst failed = {};
    EXPECT_EQ(setpixel(failed, 0, 0, 1), 0);
    EXPECT_EQ(getpixel(failed, 0, 0), 0);
}

TEST(PixelAccess, PowerIsThePowerFunction)
{
    EXPECT_EQ(power(2.0, 10.0), 1024.0);
    EXPECT_EQ(power(9.0, 0.5), 3.0);
    // A negative base with a fractional exponent gives NaN, not the real cube root -2.
    EXPECT_TRUE(std::isnan(power(-8.0, 1.0 / 3.0)));
    EXPECT_TRUE(std::isinf(power(0.0, -1.0)));
}
