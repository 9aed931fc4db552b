// newdib, deldib, the error form and the stride rule.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/checked.h"
#include "image/dib.h"
#include "image/pixels.h"
#include "platform/platform.h"

using tessoran::dib_colours;

namespace {

// The palette area is passed to CreatePalette as a LOGPALETTE; on 32-bit hosts the whole
// record is a 1084-byte interface (its offsets are also checked at compile time there).
TEST(Record, PaletteAreaIsALogicalPaletteAndThirtyTwoBitLayoutHolds)
{
    // CreatePalette reads a 16-bit version, a 16-bit count and then the entries with no gap
    // between them, so the two offsets from palversion must be 2 and 4.
    EXPECT_EQ(offsetof(dibst, palcount) - offsetof(dibst, palversion), 2u);
    EXPECT_EQ(offsetof(dibst, palentries) - offsetof(dibst, palversion), 4u);
    EXPECT_EQ(sizeof(dibst::palentries), 1024u);
    EXPECT_EQ(offsetof(dibst, palversion), offsetof(dibst, haspalette) + 2);
    EXPECT_EQ(sizeof(dibst::extra), 28u);
    // With four-byte pointers the offsets follow from each other: the entries start at 26 and end
    // at 1050, two bytes of padding bring the handle to 1052, and extra runs from 1056 for 28
    // bytes to 1084. A field added or resized in front moves all that follow.
    if (sizeof(void *) == 4) {
        EXPECT_EQ(sizeof(dibst), 1084u);
        EXPECT_EQ(offsetof(dibst, palentries), 26u);
        EXPECT_EQ(offsetof(dibst, hpalette), 1052u);
        EXPECT_EQ(offsetof(dibst, extra), 1056u);
    }
}

// One default palette: entry i has the grey level i * step. For 4 bits the last is 15 * 16 = 240,
// not 255; for 1 bit the two levels are 0 and 255.
struct Grey {
    int bits, count, step;
};

// The default palettes: black and white, 16 greys 0..240, 256 greys.
TEST(Newdib, DefaultColoursMatchTableAndLogicalPalette)
{
    for (Grey g : {Grey{1, 2, 255}, Grey{4, 16, 16}, Grey{8, 256, 1}}) {
        SCOPED_TRACE(g.bits);
        dibst dib = newdib(10, 10, g.bits, nullptr, 0);
        ASSERT_NE(dib.pixels, nullptr);
        EXPECT_EQ(dib.haspalette, 1);
        EXPECT_EQ(dib.palversion, 0x300);
        EXPECT_EQ(dib.palcount, g.count);
        ASSERT_NE(dib.hpalette, nullptr);
        std::vector<PALETTEENTRY> handle(256);
        // Asking for 256 entries whatever the depth makes the returned number the palette's real
        // size, so a handle created with too many colours for 1 or 4 bits fails here.
        ASSERT_EQ(GetPaletteEntries(dib.hpalette, 0, 256, handle.data()), UINT(g.count));
        for (int i = 0; i < g.count; ++i) {
            BYTE v = BYTE(i * g.step);
            RGBQUAD q = dib_colours(dib)[i];
            EXPECT_TRUE(q.rgbBlue == v && q.rgbGreen == v && q.rgbRed == v && q.rgbReserved == 0) << i;
            PALETTEENTRY e = dib.palentries[i];
            EXPECT_TRUE(e.peRed == v && e.peGreen == v && e.peBlue == v && e.peFlags == 0) << i;
            EXPECT_TRUE(handle[i].peRed == v && handle[i].peGreen == v && handle[i].peBlue == v) << i;
        }
        deldib(dib);
    }
}

TEST(Newdib, HeaderStrideAndBlankPixels)
{
    struct Case {
        int width, height, bits, stride;
    };
    // Each stride is the row's bits rounded up to 32: 10 pixels of 4 bits are 40 bits, so two
    // dwords or 8 bytes; 5 of 24 bits are 120, so 16 bytes. Widths 32 and 33 at 1 bit sit on
    // either side of a dword boundary.
    for (Case c : {Case{3, 2, 1, 4}, Case{10, 10, 4, 8}, Case{5, 5, 24, 16}, Case{33, 1, 1, 8}, Case{32, 3, 1, 4},
                   Case{5, 2, 8, 8}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bits);
        dibst dib = newdib(c.width, c.height, c.bits, nullptr, 0);
        ASSERT_NE(dib.pixels, nullptr);
        const BITMAPINFOHEADER &h = dib.info->bmiHeader;
        EXPECT_EQ(dib.stride, c.stride);
        EXPECT_EQ(h.biSize, 40u);
        EXPECT_EQ(h.biWidth, c.width);
        EXPECT_EQ(h.biHeight, c.height);
        EXPECT_EQ(h.biPlanes, 1);
        EXPECT_EQ(h.biBitCount, c.bits);
        EXPECT_EQ(h.biCompression, 0u);
        EXPECT_EQ(h.biSizeImage, DWORD(c.stride * c.height));
        EXPECT_EQ(h.biClrUsed, 0u);
        // 40 header bytes plus 256 colours of 4 bytes: the block has room for a full table at
        // every depth, even 1 and 24 bits.
        EXPECT_EQ(GlobalSize(dib.hinfo), SIZE_T(1064));
        EXPECT_GE(GlobalSize(dib.hpixels), SIZE_T(c.stride * c.height));
        // The comparison covers stride * height bytes, so the padding at the end of each row must
        // be zero as well.
        std::vector<BYTE> zero(size_t(c.stride * c.height));
        EXPECT_EQ(std::memcmp(dib.pixels, zero.data(), zero.size()), 0);
        const int32_t trailing[7] = {1, 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(std::memcmp(dib.extra, trailing, sizeof trailing), 0);
        deldib(dib);
    }
}

TEST(Newdib, TwentyFourBitsHasNoPaletteUnlessGivenColours)
{
    dibst plain = newdib(5, 5, 24, nullptr, 0);
    EXPECT_EQ(plain.haspalette, 0);
    EXPECT_EQ(plain.palcount, 0);
    EXPECT_EQ(plain.hpalette, nullptr);
    deldib(plain);

    std::vector<BYTE> source(40 + 16 * 4, 0xEE); // header bytes are never looked at
    // The three channels differ within each colour, so a mix-up between the blue-first RGBQUAD and
    // the red-first PALETTEENTRY shows. Colour 3 is 3, 4, 5 in the table and 5, 4, 3 in the
    // logical palette. The grey palettes cannot reveal this.
    for (int i = 0; i < 16; ++i) {
        source[40 + 4 * i] = BYTE(i);          // blue
        source[40 + 4 * i + 1] = BYTE(i + 1);  // green
        source[40 + 4 * i + 2] = BYTE(i + 2);  // red
        source[40 + 4 * i + 3] = 0x7F;         // reserved, not copied
    }
    dibst coloured = newdib(5, 5, 24, reinterpret_cast<const BITMAPINFO *>(source.data()), 16);
    ASSERT_NE(coloured.pixels, nullptr);
    EXPECT_EQ(coloured.haspalette, 1);
    EXPECT_EQ(coloured.palcount, 16);
    EXPECT_NE(coloured.hpalette, nullptr);
    for (int i = 0; i < 16; ++i) {
        RGBQUAD q = dib_colours(coloured)[i];
        EXPECT_TRUE(q.rgbBlue == i && q.rgbGreen == i + 1 && q.rgbRed == i + 2 && q.rgbReserved == 0) << i;
        PALETTEENTRY e = coloured.palentries[i];
        EXPECT_TRUE(e.peRed == i + 2 && e.peGreen == i + 1 && e.peBlue == i && e.peFlags == 0) << i;
    }
    EXPECT_EQ(coloured.info->bmiHeader.biClrUsed, 0u);
    deldib(coloured);
}

// Sizes and counts that would overflow, allocate nothing or read past the source.
TEST(Newdib, RefusesImpossibleSizesWithEmptyErrorForm)
{
    struct Case {
        int width, height, bits;
    };
    // 65536 pixels of 24 bits give a stride of 196608, and times 65536 rows that is exactly 3 *
    // 2^32, which would wrap to 0 in 32 bits. 50000 * 50000 is 2500000000, which fits an unsigned
    // 32-bit value but not a signed one.
    for (Case c : {Case{0, 5, 8}, Case{5, 0, 8}, Case{-3, 5, 8}, Case{5, -3, 24}, Case{5, 5, -8},
                   Case{0x7FFFFFFF, 1, 24}, Case{65536, 65536, 24}, Case{50000, 50000, 8}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bits);
        dibst dib = newdib(c.width, c.height, c.bits, nullptr, 0);
        EXPECT_EQ(dib.pixels, nullptr);
        EXPECT_EQ(dib.hpixels, nullptr);
        EXPECT_EQ(dib.hinfo, nullptr);
        EXPECT_EQ(dib.haspalette, 0);
        // A refusal carries no message, so a caller has to recognise it by the null pixels and not
        // by the text.
        EXPECT_EQ(dib_error_text(dib)[0], '\0');
        deldib(dib); // releases nothing
    }
}

TEST(Newdib, CountsOutsideTheTableAreCutOrIgnored)
{
    std::vector<BYTE> source(40 + 300 * 4, 9);
    dibst big = newdib(2, 2, 8, reinterpret_cast<const BITMAPINFO *>(source.data()), 300);
    EXPECT_EQ(big.palcount, 256);
    deldib(big);
    // A negative count makes newdib ignore the source and use the default greys: the last entry is
    // 240, where the source's bytes would have given 9.
    dibst negative = newdib(2, 2, 4, reinterpret_cast<const BITMAPINFO *>(source.data()), -5);
    EXPECT_EQ(negative.palcount, 16);
    EXPECT_EQ(negative.palentries[15].peRed, 240);
    deldib(negative);
    dibst no_source = newdib(2, 2, 1, nullptr, 7);
    EXPECT_EQ(no_source.palcount, 2);
    deldib(no_source);
}

TEST(Deldib, FreesASharedBlockOnce)
{
    dibst dib = newdib(4, 4, 8, nullptr, 0);
    // One block holding header and pixels: deldib must free it once only.
    GlobalUnlock(dib.hpixels);
    // The separate pixel block has to go before its handle is overwritten below, as deldib will
    // then see only the shared one.
    GlobalFree(dib.hpixels);
    dib.hpixels = dib.hinfo;
    dib.pixels = reinterpret_cast<BYTE *>(dib.info) + 40;
    deldib(dib);
#ifndef _WIN32
    EXPECT_EQ(tessoran_resource_counts().global_blocks, 0);
#endif
}

TEST(ErrorForm, HoldsTheTextAndNothingElse)
{
    // The literal is split because a hex escape takes in every hex digit after it, and the two
    // letters f would become part of \xF6.
    dibst dib = tessoran::dib_error("Konnte Datei nicht \xF6" "ffnen!");
    EXPECT_STREQ(dib_error_text(dib), "Konnte Datei nicht \xF6" "ffnen!");
    EXPECT_EQ(dib.pixels, nullptr);
    EXPECT_EQ(dib.info, nullptr);
    EXPECT_EQ(dib.stride, 0);
    EXPECT_EQ(dib.hpalette, nullptr);

    std::string long_text(5000, 'x');
    dibst cut = tessoran::dib_error(long_text.c_str());
    // The text shares the 1024 bytes of the palette entries, which leaves 1023 characters and the
    // terminating zero.
    EXPECT_EQ(std::strlen(dib_error_text(cut)), 1023u);
}

#ifndef _WIN32
TEST(ErrorForm, TextInUtf8WholeCharactersOnly)
{
    // Windows-1252 umlauts, the euro sign from 0x80..0x9F, an unassigned byte (0x81).
    dibst dib = tessoran::dib_error("\xD6" "ffnen: 5 \x80 \x81");
    const char utf8[] = "\xC3\x96" "ffnen: 5 \xE2\x82\xAC \xC2\x81";
    // 17 bytes without the terminator. The function returns this full length even when the buffer
    // is too short, so a caller can size a buffer as the result plus one.
    const size_t length = sizeof utf8 - 1;
    char buffer[64];
    EXPECT_EQ(tessoran_error_text_utf8(dib, buffer, sizeof buffer), length);
    EXPECT_STREQ(buffer, utf8);

    // Short buffers: what fits, never part of a character, always terminated; the full length.
    struct {
        size_t size;
        const char *kept;
    } cuts[] = {{1, ""}, {2, ""}, {3, "\xC3\x96"}, {12, "\xC3\x96" "ffnen: 5 "},
                {13, "\xC3\x96" "ffnen: 5 "}, {15, "\xC3\x96" "ffnen: 5 \xE2\x82\xAC"}};
    for (const auto &cut : cuts) {
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(tessoran_error_text_utf8(dib, buffer, cut.size), length) << cut.size;
        EXPECT_STREQ(buffer, cut.kept) << cut.size;
    }
    buffer[0] = '#';
    // With size 0 not even a terminator is written, which is why a null buffer is accepted on the
    // next line.
    EXPECT_EQ(tessoran_error_text_utf8(dib, buffer, 0), length);
    EXPECT_EQ(tessoran_error_text_utf8(dib, nullptr, 0), length);
    EXPECT_EQ(buffer[0], '#');

    // The longest text, and palette bytes without a zero: read no further than the entries.
    dibst longest = tessoran::dib_error(std::string(5000, '\xF6').c_str());
    std::vector<char> big(4096);
    // The text is first cut to 1023 characters, and each \xF6 becomes two bytes in UTF-8, hence
    // 2046.
    EXPECT_EQ(tessoran_error_text_utf8(longest, big.data(), big.size()), 2046u);
    EXPECT_EQ(std::strlen(big.data()), 2046u);
    std::memset(longest.palentries, 'x', sizeof longest.palentries);
    EXPECT_EQ(tessoran_error_text_utf8(longest, big.data(), big.size()), sizeof longest.palentries);

    // A record that is not the error form has no text.
    dibst image = newdib(2, 2, 8, nullptr, 0);
    ASSERT_NE(image.pixels, nullptr);
    buffer[0] = '#';
    EXPECT_EQ(tessoran_error_text_utf8(image, buffer, sizeof buffer), 0u);
    EXPECT_STREQ(buffer, "");
    deldib(image);
}
#endif

TEST(StrideRule, RoundsBitsUpToWholeDwordsAndRefusesOverflow)
{
    EXPECT_EQ(tessoran::stride_for(33, 1), 8);
    EXPECT_EQ(tessoran::stride_for(32, 1), 4);
    // A width of 0 is a valid stride of 0 and not the error value -1, so newdib's refusal of zero
    // widths cannot rest on this result alone.
    EXPECT_EQ(tessoran::stride_for(0, 8), 0);
    EXPECT_EQ(tessoran::stride_for(5, 24), 16);
    EXPECT_EQ(tessoran::stride_for(-1, 8), -1);
    EXPECT_EQ(tessoran::stride_for(0x7FFFFFFF, 24), -1);
    uint32_t bytes = 0;
    EXPECT_TRUE(tessoran::checked_size(4096, 4096, &bytes));
    EXPECT_EQ(bytes, 4096u * 4096u);
    // The product is 2^32, one more than a uint32_t can hold; unchecked it would wrap to 0 and
    // look like a tiny image.
    EXPECT_FALSE(tessoran::checked_size(65536, 65536, &bytes));
    EXPECT_FALSE(tessoran::checked_size(-1, 5, &bytes));
}

} // namespace

namespace {

// Red and blue of every pixel trade places, whatever the width (the vector steps of five and ten
// pixels and the pixel-a-word tail), and nothing past the row is written.
TEST(Pixels, SwapRedBlueOfEveryWidth)
{
    for (uint32_t width = 1; width <= 70; ++width) {
        SCOPED_TRACE(width);
        // The 16 extra bytes are a guard zone: a vector store running past the row would overwrite
        // their 0xA5.
        std::vector<uint8_t> from(3 * width), to(3 * width + 16, 0xA5);
        // Bytes two apart differ by 14 modulo 256, so red and blue are never equal and a pixel
        // left unswapped is noticed.
        for (size_t i = 0; i < from.size(); ++i)
            from[i] = uint8_t(i * 7 + 1);
        tessoran::swap_red_blue(from.data(), to.data(), width);
        for (uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(to[3 * x + c], from[3 * x + 2 - c]) << "pixel " << x;
        for (size_t i = 3 * width; i < to.size(); ++i)
            ASSERT_EQ(to[i], 0xA5);
    }
}

} // namespace
