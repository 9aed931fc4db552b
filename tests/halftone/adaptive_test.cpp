// tessoran_adaptive_palette: its results pinned as the program gave them before the quantizer
// moved into the library, pictures of few colours kept exactly, refused sources, and the error
// form when memory runs short. The function is the Linux library's (the Windows program
// carries its own copy, tested through the program).
#include <gtest/gtest.h>

#ifndef _WIN32

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "io/texts.h"
#include "platform/platform.h"
#include "support/support.h"
#include "tessoran.h"

namespace {

using testing_support::LiveResources;

const BYTE *row_of(const dibst &dib, int y) // y from the top; rows are stored bottom-up
{
    return static_cast<const BYTE *>(dib.pixels) + ptrdiff_t(dib.info->bmiHeader.biHeight - 1 - y) * dib.stride;
}

uint32_t colour_of(const dibst &dib, int index)
{
    const RGBQUAD &q = dib.info->bmiColors[index];
    return uint32_t(q.rgbRed) << 16 | uint32_t(q.rgbGreen) << 8 | q.rgbBlue;
}

uint32_t source_colour(const dibst &dib, int x, int y)
{
    const BYTE *p = row_of(dib, y) + 3 * x;
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// 40 x 30 pixels of about a thousand colours: more than a palette holds.
dibst gradient()
{
    dibst dib = newdib(40, 30, 24, nullptr, 0);
    for (int y = 0; y < 30; ++y) {
        BYTE *row = const_cast<BYTE *>(row_of(dib, y));
        for (int x = 0; x < 40; ++x) {
            row[3 * x + 2] = BYTE(x * 6 + y);
            row[3 * x + 1] = BYTE(y * 8);
            row[3 * x] = BYTE((x * y * 7) & 255);
        }
    }
    return dib;
}

// FNV-1a over the 256 colours (red, green, blue) and the pixel rows from the top.
uint64_t digest(const dibst &dib)
{
    uint64_t h = 1469598103934665603ull;
    auto add = [&h](BYTE b) {
        h ^= b;
        h *= 1099511628211ull;
    };
    for (int i = 0; i < 256; ++i) {
        const RGBQUAD &q = dib.info->bmiColors[i];
        add(q.rgbRed), add(q.rgbGreen), add(q.rgbBlue);
    }
    for (int y = 0; y < dib.info->bmiHeader.biHeight; ++y)
        for (int x = 0; x < dib.info->bmiHeader.biWidth; ++x)
            add(row_of(dib, y)[x]);
    return h;
}

// The digests of `tessoran convert pic.bmp out.gif` (with and without --dither none) for the
// gradient, from the program's own quantizer before it moved into the library.
TEST(AdaptivePalette, ResultsAreThoseTheProgramGave)
{
    struct pinned {
        int dither;
        uint64_t digest;
    };
    for (const pinned &p : {pinned{1, 0xa86b2f2159139d07ull}, pinned{0, 0xa0740876a5293057ull}}) {
        SCOPED_TRACE("dither " + std::to_string(p.dither));
        LiveResources resources;
        dibst source = gradient();
        std::vector<BYTE> before(static_cast<const BYTE *>(source.pixels),
                                 static_cast<const BYTE *>(source.pixels) + size_t(source.stride) * 30);
        dibst result = tessoran_adaptive_palette(source, p.dither);
        ASSERT_NE(result.pixels, nullptr);
        EXPECT_EQ(result.info->bmiHeader.biBitCount, 8);
        EXPECT_EQ(result.info->bmiHeader.biWidth, 40);
        EXPECT_EQ(result.info->bmiHeader.biHeight, 30);
        EXPECT_EQ(result.palcount, 256);
        EXPECT_NE(result.hpalette, nullptr);
        EXPECT_EQ(digest(result), p.digest);
        EXPECT_EQ(std::memcmp(before.data(), source.pixels, before.size()), 0) << "the source was changed";
        deldib(result);
        deldib(source);
        resources.expect_same();
    }
}

// A picture of at most 256 colours comes back on exactly its colours, in ascending order,
// every pixel its own colour (diffusion or not); the entries past them are black.
TEST(AdaptivePalette, FewColoursAreKeptExactly)
{
    std::mt19937 random(28);
    for (int count : {1, 2, 200, 256}) {
        for (int dither : {0, 1}) {
            SCOPED_TRACE(std::to_string(count) + " colours, dither " + std::to_string(dither));
            std::set<uint32_t> chosen;
            while (int(chosen.size()) < count)
                chosen.insert(random() & 0xFFFFFF);
            std::vector<uint32_t> colours(chosen.begin(), chosen.end());
            std::shuffle(colours.begin(), colours.end(), random);
            const int w = 37, h = 23; // every colour appears: the first pixels take them in turn
            dibst source = newdib(w, h, 24, nullptr, 0);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    int n = y * w + x;
                    uint32_t c = colours[size_t(n < count ? n : int(random() % unsigned(count)))];
                    BYTE *p = const_cast<BYTE *>(row_of(source, y)) + 3 * x;
                    p[0] = BYTE(c), p[1] = BYTE(c >> 8), p[2] = BYTE(c >> 16);
                }
            dibst result = tessoran_adaptive_palette(source, dither);
            ASSERT_NE(result.pixels, nullptr);
            for (int i = 0; i < 256; ++i)
                EXPECT_EQ(colour_of(result, i), i < count ? *std::next(chosen.begin(), i) : 0u) << "entry " << i;
            int wrong = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    wrong += colour_of(result, row_of(result, y)[x]) != source_colour(source, x, y);
            EXPECT_EQ(wrong, 0);
            deldib(result);
            deldib(source);
        }
    }
}

TEST(AdaptivePalette, OtherSourcesGiveTheEmptyErrorForm)
{
    dibst palette_image = newdib(8, 8, 8, nullptr, 0);
    dibst bits_32 = newdib(8, 8, 32, nullptr, 0);
    const dibst sources[] = {dibst{}, palette_image, bits_32, OpenDib("/nonexistent/x.bmp", 3, nullptr)};
    for (const dibst &source : sources) {
        LiveResources resources;
        dibst result = tessoran_adaptive_palette(source, 1);
        EXPECT_EQ(result.pixels, nullptr);
        EXPECT_EQ(result.info, nullptr);
        EXPECT_STREQ(dib_error_text(result), "");
        deldib(result);
        resources.expect_same();
    }
    for (const dibst &source : sources)
        deldib(source);
}

// Each global block the result needs failed in turn: the error form with the memory text and
// nothing left allocated. Without its palette handle the record is whole, as from newdib.
TEST(AdaptivePalette, NoMemoryGivesTheErrorFormAndLeaksNothing)
{
    dibst source = gradient();
    tessoran_platform::plan_faults(0, 0);
    deldib(tessoran_adaptive_palette(source, 1));
    const auto counts = tessoran_platform::faults_counted();
    ASSERT_GT(counts.blocks, 0);
    for (long n = 1; n <= counts.blocks; ++n) {
        SCOPED_TRACE("GlobalAlloc " + std::to_string(n) + " of " + std::to_string(counts.blocks));
        LiveResources resources;
        tessoran_platform::plan_faults(n, 0);
        dibst result = tessoran_adaptive_palette(source, 1);
        tessoran_platform::plan_faults(0, 0);
        EXPECT_EQ(result.pixels, nullptr);
        EXPECT_EQ(result.hinfo, nullptr);
        EXPECT_STREQ(dib_error_text(result), tessoran::texts::no_memory);
        deldib(result);
        resources.expect_same();
    }
    for (long n = 1; n <= counts.palettes; ++n) {
        SCOPED_TRACE("CreatePalette " + std::to_string(n));
        LiveResources resources;
        tessoran_platform::plan_faults(0, n);
        dibst result = tessoran_adaptive_palette(source, 1);
        tessoran_platform::plan_faults(0, 0);
        ASSERT_NE(result.pixels, nullptr);
        EXPECT_EQ(digest(result), 0xa86b2f2159139d07ull);
        deldib(result);
        resources.expect_same();
    }
    deldib(source);
}

} // namespace

#endif
