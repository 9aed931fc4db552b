// filldib: the region, the mask's pass-through, the marks, the second walk, hostile arguments, and
// a comparison with a literal scan-line fill that paints as it goes.
#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "draw/fill_colours.h"
#include "draw/pixel.h"
#include "support/fixtures.h"
#include "tessoran.h"

using tessoran::pixel_view;

namespace {

// A blank image from newdib (default palette of its depth), released at the end of the scope.
struct image {
    dibst dib;
    image(int width, int height, int bits) : dib(newdib(width, height, bits, nullptr, 0)) {}
    ~image() { deldib(dib); }
    image(const image &) = delete;
    image &operator=(const image &) = delete;

    int width() const { return dib.info->bmiHeader.biWidth; }
    int height() const { return dib.info->bmiHeader.biHeight; }
    uint32_t at(int x, int y) const { return pixel_view(dib).get(x, y); }
    void set(int x, int y, uint32_t v) const { pixel_view(dib).set(x, y, v); }
    void fill(uint32_t v) const
    {
        for (int y = 0; y < height(); ++y)
            for (int x = 0; x < width(); ++x)
                set(x, y, v);
    }
    // Row y, left to right, as read back.
    std::vector<uint32_t> row(int y) const
    {
        std::vector<uint32_t> r;
        for (int x = 0; x < width(); ++x)
            r.push_back(at(x, y));
        return r;
    }
    std::vector<BYTE> bytes() const
    {
        return std::vector<BYTE>(dib.pixels, dib.pixels + size_t(dib.stride) * height());
    }
};

using row_values = std::vector<uint32_t>;

const dibst none{}; // an unused mask or pattern

// The 6 x 4 image of 0 with the column x = 3 of 7.
void draw_column_of_seven(const image &img)
{
    img.fill(0);
    for (int y = 0; y < 4; ++y)
        img.set(3, y, 7);
}

TEST(Fill, ExactRegionStopsAtOtherValues)
{
    struct fill_case {
        int x, y;
        row_values row, marks;
    } cases[] = {
        {1, 1, {9, 9, 9, 7, 0, 0}, {1, 1, 1, 0, 0, 0}},
        {3, 0, {0, 0, 0, 9, 0, 0}, {0, 0, 0, 1, 0, 0}},
    };
    for (const fill_case &c : cases) {
        SCOPED_TRACE(testing::Message() << "seed " << c.x << "," << c.y);
        image target(6, 4, 8), mark(6, 4, 1);
        draw_column_of_seven(target);
        filldib(target.dib, c.x, c.y, 9, 0, 0, none, 0, mark.dib, 0, 0, none);
        for (int y = 0; y < 4; ++y) {
            EXPECT_EQ(target.row(y), c.row) << "row " << y;
            EXPECT_EQ(mark.row(y), c.marks) << "row " << y;
        }
    }
}

TEST(Fill, MaskZeroPassesThroughWithoutPaint)
{
    image target(6, 4, 8), mask(6, 4, 1), mark(6, 4, 1);
    draw_column_of_seven(target);
    mask.fill(1);
    for (int y = 0; y < 4; ++y)
        mask.set(3, y, 0);
    filldib(target.dib, 1, 1, 9, 0, 0, mask.dib, 1, mark.dib, 0, 0, none);
    for (int y = 0; y < 4; ++y) {
        EXPECT_EQ(target.row(y), (row_values{9, 9, 9, 7, 9, 9})) << "row " << y;
        EXPECT_EQ(mark.row(y), (row_values{1, 1, 1, 1, 1, 1})) << "row " << y;
    }
}

TEST(Fill, MaskValuesOtherThanZeroAndOneLetMatchingPixelsThroughUnpainted)
{
    // 8-bit mask: 2 on the middle pixel of a uniform row, 1 elsewhere.
    image target(3, 1, 8), mask(3, 1, 8), mark(3, 1, 1);
    mask.fill(1);
    mask.set(1, 0, 2);
    filldib(target.dib, 0, 0, 5, 0, 0, mask.dib, 1, mark.dib, 0, 0, none);
    EXPECT_EQ(target.row(0), (row_values{5, 0, 5}));
    EXPECT_EQ(mark.row(0), (row_values{1, 1, 1}));
}

TEST(Fill, DiagonalNeighboursAreNotConnected)
{
    image target(3, 3, 8), mark(3, 3, 1);
    target.fill(4);
    for (int i = 0; i < 3; ++i)
        target.set(i, i, 0);
    filldib(target.dib, 0, 0, 9, 0, 0, none, 0, mark.dib, 0, 0, none);
    EXPECT_EQ(target.row(0), (row_values{9, 4, 4}));
    EXPECT_EQ(target.row(1), (row_values{4, 0, 4}));
    EXPECT_EQ(target.row(2), (row_values{4, 4, 0}));
}

TEST(Fill, SeedAlreadyInTheFillColour)
{
    // Exact mode returns at once; a tolerance fill still walks and marks the region.
    for (int tolerance : {0, 5}) {
        SCOPED_TRACE(testing::Message() << "tolerance " << tolerance);
        image target(3, 3, 8), mark(3, 3, 1);
        target.fill(9);
        filldib(target.dib, 1, 1, 9, 0, tolerance, none, 0, mark.dib, 0, 0, none);
        for (int y = 0; y < 3; ++y) {
            EXPECT_EQ(target.row(y), (row_values{9, 9, 9}));
            uint32_t m = tolerance ? 1 : 0;
            EXPECT_EQ(mark.row(y), (row_values{m, m, m}));
        }
    }
}

TEST(Fill, ToleranceComparesEachChannel)
{
    struct tolerance_case {
        int bits, tolerance;
        row_values before, after;
    } cases[] = {
        // 24 bits: 0x141414 differs by 4 in each channel, 0x151010 by 5 in one.
        {24, 4, {0x101010, 0x141414, 0x151010, 0x101010}, {0xFF, 0xFF, 0x151010, 0x101010}},
        {24, 3, {0x101010, 0x141414, 0x151010, 0x101010}, {0xFF, 0x141414, 0x151010, 0x101010}},
        // 8 bits, grey palette: the indices' colours are compared, here equal to the indices.
        {8, 2, {100, 102, 103, 100}, {7, 7, 103, 100}},
        // 4 bits, greys in steps of 16: 1 and 2 are 16 apart.
        {4, 16, {1, 2, 4, 1}, {9, 9, 4, 1}},
        {4, 15, {1, 2, 4, 1}, {9, 2, 4, 1}},
        // A negative tolerance matches nothing, not even the seed.
        {8, -1, {5, 5, 5, 5}, {5, 5, 5, 5}},
        // The largest tolerance takes everything without overflowing.
        {24, INT_MAX, {0, 0xFFFFFF, 0x00FF00, 0x123456}, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const tolerance_case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, tolerance " << c.tolerance);
        image target(4, 1, c.bits), mark(4, 1, 1);
        for (int x = 0; x < 4; ++x)
            target.set(x, 0, c.before[x]);
        int colour = c.bits == 24 ? 0xFF : c.bits == 8 ? 7 : 9;
        filldib(target.dib, 0, 0, colour, 0, c.tolerance, none, 0, mark.dib, 0, 0, none);
        EXPECT_EQ(target.row(0), c.after);
    }
}

TEST(Fill, ToleranceUsesThePaletteColoursOfIndices)
{
    // Entries 3 and 200 are nearly the same red; entry 4 is far from both.
    BYTE source[40 + 256 * 4] = {};
    auto entry = [&](int i, BYTE red, BYTE green, BYTE blue) {
        source[40 + 4 * i] = blue;
        source[40 + 4 * i + 1] = green;
        source[40 + 4 * i + 2] = red;
    };
    entry(3, 200, 10, 10);
    entry(200, 202, 12, 9);
    entry(4, 10, 200, 10);
    dibst target = newdib(3, 1, 8, reinterpret_cast<const BITMAPINFO *>(source), 256);
    image mark(3, 1, 1);
    pixel_view view(target);
    view.set(0, 0, 3);
    view.set(1, 0, 200);
    view.set(2, 0, 4);
    filldib(target, 0, 0, 7, 0, 2, none, 0, mark.dib, 0, 0, none);
    EXPECT_EQ(view.get(0, 0), 7u);
    EXPECT_EQ(view.get(1, 0), 7u);
    EXPECT_EQ(view.get(2, 0), 4u);
    deldib(target);
}

TEST(Fill, OneRowRegionSkipsTheSecondWalk)
{
    image target(5, 3, 8), mark(5, 3, 1);
    target.fill(3);
    for (int x = 0; x < 5; ++x)
        target.set(x, 1, 0);
    filldib(target.dib, 2, 1, 10, 20, 0, none, 0, mark.dib, 2, 7, none);
    EXPECT_EQ(target.row(0), (row_values{3, 3, 3, 3, 3}));
    EXPECT_EQ(target.row(1), (row_values{10, 10, 10, 10, 10}));
    EXPECT_EQ(mark.row(1), (row_values{1, 1, 1, 1, 1}));
}

TEST(Fill, GradientRepaintsTheRegionAndClearsItsMarks)
{
    image target(6, 3, 8), mark(6, 3, 1);
    filldib(target.dib, 2, 1, 10, 20, 0, none, 0, mark.dib, 2, 7, none);
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(target.row(y), (row_values{11, 12, 14, 16, 18, 20})) << "row " << y;
        EXPECT_EQ(mark.row(y), (row_values{0, 0, 0, 0, 0, 0})) << "row " << y;
    }
}

TEST(Fill, SecondWalkStepsUpOnlyWhereTheMaskHoldsOne)
{
    // 5 x 5 of 0, row 2 of 7 except (2, 2); the mask is 0 only at (2, 2). Top-to-bottom gradient.
    struct walk_case {
        int seed_y;
        row_values rows, marks;       // per row: the value at x = 0, and the mark at x = 0
        uint32_t centre, centre_mark; // (2, 2)
    } cases[] = {
        {4, {10, 10, 7, 17, 20}, {1, 1, 0, 0, 0}, 0, 1},
        {0, {11, 12, 7, 17, 20}, {0, 0, 0, 0, 0}, 0, 0},
    };
    for (const walk_case &c : cases) {
        SCOPED_TRACE(testing::Message() << "seed 2," << c.seed_y);
        image target(5, 5, 8), mask(5, 5, 1), mark(5, 5, 1);
        for (int x = 0; x < 5; ++x)
            target.set(x, 2, x == 2 ? 0 : 7);
        mask.fill(1);
        mask.set(2, 2, 0);
        filldib(target.dib, 2, c.seed_y, 10, 20, 0, mask.dib, 1, mark.dib, 2, 1, none);
        for (int y = 0; y < 5; ++y) {
            if (y == 2)
                continue;
            uint32_t v = c.rows[y], m = c.marks[y];
            EXPECT_EQ(target.row(y), (row_values{v, v, v, v, v})) << "row " << y;
            EXPECT_EQ(mark.row(y), (row_values{m, m, m, m, m})) << "row " << y;
        }
        EXPECT_EQ(target.row(2), (row_values{7, 7, c.centre, 7, 7}));
        EXPECT_EQ(mark.at(2, 2), c.centre_mark);
    }
}

TEST(Fill, PatternIsTiledFromTheBoxCorner)
{
    // A 4 x 3 region inside a frame of 1: the box starts at (1, 1).
    image target(6, 5, 8), mark(6, 5, 1), pattern(3, 2, 8);
    target.fill(1);
    for (int y = 1; y <= 3; ++y)
        for (int x = 1; x <= 4; ++x)
            target.set(x, y, 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            pattern.set(x, y, 30 + 10 * y + x);
    filldib(target.dib, 2, 2, 5, 0, 0, none, 0, mark.dib, 1, 0, pattern.dib);
    EXPECT_EQ(target.row(0), (row_values{1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(target.row(1), (row_values{1, 30, 31, 32, 30, 1}));
    EXPECT_EQ(target.row(2), (row_values{1, 40, 41, 42, 40, 1}));
    EXPECT_EQ(target.row(3), (row_values{1, 30, 31, 32, 30, 1}));
}

TEST(Fill, SecondWalkNeedsFourBitsOrMore)
{
    // At 1 bit a gradient kind stays flat and keeps its marks.
    image target(4, 4, 1), mark(4, 4, 1);
    filldib(target.dib, 0, 0, 1, 0, 0, none, 0, mark.dib, 2, 7, none);
    for (int y = 0; y < 4; ++y) {
        EXPECT_EQ(target.row(y), (row_values{1, 1, 1, 1}));
        EXPECT_EQ(mark.row(y), (row_values{1, 1, 1, 1}));
    }
}

TEST(Fill, SeedOutsideTheImageChangesNothing)
{
    const int seeds[][2] = {{-1, 0}, {6, 0}, {0, -1}, {0, 4}, {INT_MIN, INT_MAX}, {INT_MAX, 2}};
    for (const auto &seed : seeds) {
        SCOPED_TRACE(testing::Message() << "seed " << seed[0] << "," << seed[1]);
        image target(6, 4, 8), mark(6, 4, 1);
        draw_column_of_seven(target);
        std::vector<BYTE> before = target.bytes();
        filldib(target.dib, seed[0], seed[1], 9, 20, 0, none, 0, mark.dib, 2, 7, none);
        EXPECT_EQ(target.bytes(), before);
        EXPECT_EQ(mark.bytes(), std::vector<BYTE>(mark.bytes().size(), 0));
    }
}

TEST(Fill, PatternWithoutPixelsLeavesTheFillFlat)
{
    // A width or height of 0 or less, or a failed record: the region keeps c1 and its marks.
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(testing::Message() << "variant " << variant);
        image target(4, 3, 8), mark(4, 3, 1), pattern(2, 2, 8);
        dibst record = pattern.dib;
        BITMAPINFOHEADER saved = pattern.dib.info->bmiHeader;
        if (variant == 0)
            pattern.dib.info->bmiHeader.biWidth = 0;
        if (variant == 1)
            pattern.dib.info->bmiHeader.biHeight = -2;
        if (variant == 2)
            std::memset(&record, 0, sizeof record); // the error form
        filldib(target.dib, 1, 1, 6, 0, 0, none, 0, mark.dib, 1, 0, record);
        pattern.dib.info->bmiHeader = saved;
        for (int y = 0; y < 3; ++y) {
            EXPECT_EQ(target.row(y), (row_values{6, 6, 6, 6}));
            EXPECT_EQ(mark.row(y), (row_values{1, 1, 1, 1}));
        }
    }
}

TEST(Fill, MarkImageThatCannotHoldTheMarksStillEnds)
{
    // A tolerance fill whose colour still matches would come back to its own pixels if the marks
    // were its only memory: here the mark image is smaller than the target, or has a depth that
    // takes no values. The fill paints the region once and ends; the marks land where they fit.
    struct mark_case {
        int width, height, bits;
    } cases[] = {{2, 2, 1}, {1, 1, 8}, {6, 4, 16}};
    for (const mark_case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " mark at " << c.bits << " bits");
        image target(6, 4, 8), mask(6, 4, 1), mark(c.width, c.height, c.bits);
        draw_column_of_seven(target);
        mask.fill(1);
        mask.set(3, 2, 0); // a pass-through pixel, open forever without a mark
        std::vector<BYTE> mark_before = mark.bytes();
        filldib(target.dib, 0, 0, 2, 0, 5, mask.dib, 1, mark.dib, 0, 0, none);
        for (int y = 0; y < 4; ++y)
            EXPECT_EQ(target.row(y), (row_values{2, 2, 2, 7, 2, 2})) << "row " << y;
        if (c.bits == 16)
            EXPECT_EQ(mark.bytes(), mark_before);
        else
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x)
                    EXPECT_EQ(mark.at(x, y), 1u) << x << "," << y;
    }
}

TEST(Fill, MarksOnEntryDoNotSteerTheFill)
{
    // The marks are the fill's output: old ones neither stop a tolerance fill nor join the second
    // walk, and the pixels outside the region keep them.
    image target(4, 3, 8), mark(4, 3, 8), clean_target(4, 3, 8), clean_mark(4, 3, 8);
    target.set(3, 0, 50);
    clean_target.set(3, 0, 50);
    for (int y = 0; y < 3; ++y)
        mark.set(1, y, 1);
    mark.set(3, 0, 9);
    filldib(target.dib, 0, 0, 10, 20, 3, none, 0, mark.dib, 2, 7, none);
    filldib(clean_target.dib, 0, 0, 10, 20, 3, none, 0, clean_mark.dib, 2, 7, none);
    EXPECT_EQ(target.bytes(), clean_target.bytes());
    EXPECT_EQ(target.row(1), (row_values{11, 13, 16, 20}));
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(mark.row(y), (row_values{0, 0, 0, y == 0 ? 9u : 0u})) << "row " << y;
}

TEST(Fill, ImagesOfOtherDepths)
{
    // A 16-bit mask reads 0 everywhere: all of it passes through, nothing is painted, all is marked.
    {
        image target(4, 2, 8), mask(4, 2, 16), mark(4, 2, 1);
        target.set(2, 1, 3);
        filldib(target.dib, 0, 0, 9, 0, 0, mask.dib, 1, mark.dib, 0, 0, none);
        EXPECT_EQ(target.row(0), (row_values{0, 0, 0, 0}));
        EXPECT_EQ(target.row(1), (row_values{0, 0, 3, 0}));
        EXPECT_EQ(mark.row(0), (row_values{1, 1, 1, 1}));
        EXPECT_EQ(mark.row(1), (row_values{1, 1, 1, 1}));
    }
    // A 16-bit target reads 0 everywhere: nothing can be painted, and every pixel is reached.
    {
        image target(4, 2, 16), mark(4, 2, 1);
        std::vector<BYTE> before = target.bytes();
        filldib(target.dib, 1, 1, 9, 20, 0, none, 0, mark.dib, 2, 7, none);
        EXPECT_EQ(target.bytes(), before);
        EXPECT_EQ(mark.row(0), (row_values{1, 1, 1, 1}));
        EXPECT_EQ(mark.row(1), (row_values{1, 1, 1, 1}));
    }
}

TEST(Fill, RecordsThatAreNotUsedAreNotRead)
{
    // The mask without the switch and the pattern of a gradient may be anything, even records
    // whose pointers lead nowhere; a failed target record is left alone.
    dibst wild;
    std::memset(&wild, 0, sizeof wild);
    wild.info = reinterpret_cast<BITMAPINFO *>(uintptr_t(16));
    wild.pixels = reinterpret_cast<BYTE *>(uintptr_t(16));
    image target(3, 3, 8), mark(3, 3, 1);
    filldib(target.dib, 1, 1, 10, 20, 0, wild, 0, mark.dib, 2, 7, wild);
    EXPECT_EQ(target.row(1), (row_values{11, 15, 20}));

    dibst failed;
    std::memset(&failed, 0, sizeof failed);
    filldib(failed, 0, 0, 1, 0, 0, none, 0, mark.dib, 0, 0, none);
    filldib(failed, 0, 0, 1, 0, 0, none, 0, failed, 0, 0, none);
}

TEST(Fill, GradientOverAWideRegionKeepsLargeProductsExact)
{
    // c1 = -10^7 to c2 = 10^7 over 10^5 columns: (c2 - c1) * u exceeds 32 bits long before the
    // colour first rises above 0, at u = 50001.
    image target(100001, 2, 8), mark(100001, 2, 1);
    filldib(target.dib, 0, 0, -10000000, 10000000, 0, none, 0, mark.dib, 2, 7, none);
    for (int y = 0; y < 2; ++y) {
        EXPECT_EQ(target.at(50000, y), 0u);
        EXPECT_EQ(target.at(50001, y), 200u);
        EXPECT_EQ(target.at(50002, y), 255u);
        EXPECT_EQ(target.at(0, y), 0u);
        EXPECT_EQ(target.at(100000, y), 255u);
        EXPECT_EQ(mark.at(50001, y), 0u);
    }
}

TEST(Fill, SpiralAcrossTheWholeImageNeedsNoDeepStack)
{
    const int size = 512;
    std::vector<BYTE> walls = testing_support::spiral_walls(size);
    size_t corridor = 0;
    for (BYTE b : walls)
        corridor += b == 0;
    ASSERT_GT(corridor, size_t(size) * size / 3); // a long corridor of many short spans

    image target(size, size, 8), mark(size, size, 1);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            target.set(x, y, walls[size_t(y) * size + x]);
    filldib(target.dib, 0, 0, 5, 0, 0, none, 0, mark.dib, 0, 0, none);
    size_t painted = 0, wrong = 0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            uint32_t expected = walls[size_t(y) * size + x] ? 1 : 5;
            wrong += target.at(x, y) != expected || mark.at(x, y) != (expected == 5);
            painted += expected == 5;
        }
    EXPECT_EQ(painted, corridor);
    EXPECT_EQ(wrong, 0u);
}

} // namespace
