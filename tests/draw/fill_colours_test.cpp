// The colours of the fill's second walk: each gradient's measure, the interpolation with its
// adjustments and clamps, pattern tiling, and the overflow-free scaling.
#include <algorithm>
#include <climits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "draw/fill_colours.h"
#include "draw/pixel.h"
#include "tessoran.h"

using tessoran::fill_bounds;
using tessoran::fill_colour;

namespace {

// Checks the colour a fill_colour gives each position of a filled box, without running a fill.
// Most tests build one from a depth, two colours, a kind, a direction and a box, then compare at()
// with values worked out by hand. For gradients, gradient_measure() yields t and n, and the colour
// is c1 + (c2 - c1) * t / n, clamped and then moved off c1. The other tests hold run() to the
// results of at(), read a pattern by its offset from the box corner, and check the exact division
// in scale_truncated().
const dibst none{};
// The order is minx, maxx, miny, maxy, and both ends belong to the box. There are thus 11 columns,
// but the left-to-right divisor is maxx - minx = 10: column 5 gives 10 + 10 * 5 / 10 = 15.
const fill_bounds ten_by_ten{0, 10, 0, 10};

TEST(FillColours, GradientsAtPositions)
{
    // Diagonal directions add the two distances and divide by width plus height: the top right
    // case (4, 0) has t = 6 + 0 and n = 20, which gives 100 * 6 / 20 = 30.
    struct colour_case {
        const char *what;
        // The colours are signed and may lie outside the palette, since clamping follows the
        // interpolation: halfway from 0 to 1000 is 500, which becomes 255. A palette result equal
        // to c1 then moves up by one, or down at the top of the range, so 255 becomes 254. At 24
        // bits it is replaced by 0, or by 1 when c1 is 0.
        int bits, c1, c2, kind, direction;
        fill_bounds box;
        int x, y;
        // At 24 bits each channel truncates towards its own c1: halfway from 0 to 255 is 127
        // (0x7F), but halfway from 255 to 0 is 255 - 127 = 128 (0x80), hence 0x7F0080.
        uint32_t colour;
    } cases[] = {
        {"left, start adjusted off c1", 8, 10, 20, 2, 7, ten_by_ten, 0, 3, 11},
        {"left, middle", 8, 10, 20, 2, 7, ten_by_ten, 5, 3, 15},
        {"left, end", 8, 10, 20, 2, 7, ten_by_ten, 10, 3, 20},
        {"direction 9 is left", 8, 10, 20, 2, 9, ten_by_ten, 5, 0, 15},
        {"direction -1 is left", 8, 10, 20, 2, -1, ten_by_ten, 5, 0, 15},
        {"kind 6 is linear from the left", 8, 10, 20, 6, 3, ten_by_ten, 5, 0, 15},
        {"kind 99 likewise", 8, 10, 20, 99, 1, ten_by_ten, 10, 0, 20},
        // Each direction on c1 = 0, c2 = 100: its c1 corner or side, the middle, the far end.
        {"top left", 8, 0, 100, 2, 0, ten_by_ten, 0, 0, 1},
        {"top left, middle", 8, 0, 100, 2, 0, ten_by_ten, 5, 5, 50},
        {"top left, far corner", 8, 0, 100, 2, 0, ten_by_ten, 10, 10, 100},
        {"top", 8, 0, 100, 2, 1, ten_by_ten, 7, 0, 1},
        {"top, row 3", 8, 0, 100, 2, 1, ten_by_ten, 7, 3, 30},
        {"top right", 8, 0, 100, 2, 2, ten_by_ten, 10, 0, 1},
        {"top right, (0, 10)", 8, 0, 100, 2, 2, ten_by_ten, 0, 10, 100},
        {"top right, (4, 0)", 8, 0, 100, 2, 2, ten_by_ten, 4, 0, 30},
        {"right", 8, 0, 100, 2, 3, ten_by_ten, 10, 4, 1},
        {"right, column 2", 8, 0, 100, 2, 3, ten_by_ten, 2, 4, 80},
        {"bottom right", 8, 0, 100, 2, 4, ten_by_ten, 10, 10, 1},
        {"bottom right, (0, 8)", 8, 0, 100, 2, 4, ten_by_ten, 0, 8, 60},
        {"bottom", 8, 0, 100, 2, 5, ten_by_ten, 3, 10, 1},
        {"bottom, row 1", 8, 0, 100, 2, 5, ten_by_ten, 3, 1, 90},
        {"bottom left", 8, 0, 100, 2, 6, ten_by_ten, 0, 10, 1},
        {"bottom left, (6, 0)", 8, 0, 100, 2, 6, ten_by_ten, 6, 0, 80},
        // Box: the measure reaches about half the scale at the box's edge.
        {"box, wide", 8, 0, 100, 3, 0, {0, 10, 0, 4}, 0, 2, 50},
        {"box, centre", 8, 0, 100, 3, 0, {0, 10, 0, 4}, 5, 2, 1},
        {"box, tall", 8, 0, 100, 3, 0, {0, 4, 0, 10}, 2, 0, 50},
        {"box, square corner", 8, 0, 100, 3, 0, ten_by_ten, 0, 0, 50},
        // Radial: the corners lie beyond c2.
        {"radial, centre", 8, 10, 20, 4, 0, ten_by_ten, 5, 5, 11},
        {"radial, edge", 8, 10, 20, 4, 0, ten_by_ten, 10, 5, 20},
        {"radial, corner", 8, 10, 20, 4, 0, ten_by_ten, 0, 0, 24},
        // Angular: up 0, the centre row halfway, down the end.
        {"angular, straight up", 8, 0, 40, 5, 0, ten_by_ten, 5, 0, 1},
        {"angular, centre row", 8, 0, 40, 5, 0, ten_by_ten, 0, 5, 20},
        {"angular, the centre", 8, 0, 40, 5, 0, ten_by_ten, 5, 5, 20},
        {"angular, straight down", 8, 0, 40, 5, 0, ten_by_ten, 5, 10, 40},
        {"angular, upper diagonal", 8, 0, 40, 5, 0, ten_by_ten, 0, 0, 10},
        {"angular, lower diagonal", 8, 0, 40, 5, 0, ten_by_ten, 10, 10, 30},
        // Adjustments and clamps of palette indices.
        {"8 bits, c1 = c2 = 255", 8, 255, 255, 2, 7, ten_by_ten, 4, 0, 254},
        {"8 bits, beyond 255", 8, 0, 1000, 2, 7, ten_by_ten, 5, 0, 255},
        {"8 bits, below 0 with c1 = 0", 8, 0, -50, 2, 7, ten_by_ten, 5, 0, 1},
        {"8 bits, below 0", 8, 5, -50, 2, 7, ten_by_ten, 5, 0, 0},
        {"4 bits, c1 = c2 = 15", 4, 15, 15, 2, 7, ten_by_ten, 4, 0, 14},
        {"4 bits, beyond 15", 4, 0, 40, 2, 7, ten_by_ten, 5, 0, 15},
        {"4 bits, inside", 4, 0, 20, 2, 7, ten_by_ten, 3, 0, 6},
        // 24 bits: each channel separately, c1 itself replaced.
        {"24 bits, start", 24, 0, 0xFF, 2, 7, ten_by_ten, 0, 0, 1},
        {"24 bits, middle", 24, 0, 0xFF, 2, 7, ten_by_ten, 5, 0, 0x7F},
        {"24 bits, end", 24, 0, 0xFF, 2, 7, ten_by_ten, 10, 0, 0xFF},
        {"24 bits, c1 painted as 0", 24, 0x123456, 0x123456, 2, 7, ten_by_ten, 5, 0, 0},
        {"24 bits, channels apart", 24, 0x0000FF, 0xFF0000, 2, 7, ten_by_ten, 5, 0, 0x7F0080},
        {"24 bits, radial corner clamped", 24, 0x000080, 0x0000FF, 4, 0, ten_by_ten, 0, 0, 0xFF},
    };
    for (const colour_case &c : cases) {
        fill_colour colour(c.bits, c.c1, c.c2, c.kind, c.direction, c.box, none);
        EXPECT_EQ(colour.at(c.x, c.y), c.colour) << c.what;
    }
}

TEST(FillColours, MeasuresOfTheWorkedExamples)
{
    // The centre is (5, 5), so the corner is sqrt(50) away, cut to 7, while n is the half side 5.
    // A t above n carries the colour past c2: 10 + 10 * 7 / 5 = 24.
    fill_colour radial(8, 10, 20, 4, 0, ten_by_ten, none);
    fill_colour::measure corner = radial.gradient_measure(0, 0);
    EXPECT_EQ(corner.t, 7);
    EXPECT_EQ(corner.n, 5);
    fill_colour box(8, 0, 100, 3, 0, {0, 10, 0, 4}, none);
    fill_colour::measure edge = box.gradient_measure(0, 2);
    EXPECT_EQ(edge.t, 5);
    EXPECT_EQ(edge.n, 10);
}

TEST(FillColours, BoxOffsetsArePositionsInsideIt)
{
    // The same gradient over a box moved to (100, 50) gives the same colours at the same offsets.
    fill_colour here(8, 0, 100, 2, 0, ten_by_ten, none), there(8, 0, 100, 2, 0, {100, 110, 50, 60}, none);
    for (int v = 0; v <= 10; v += 5)
        for (int u = 0; u <= 10; u += 5)
            EXPECT_EQ(there.at(100 + u, 50 + v), here.at(u, v)) << u << "," << v;
}

TEST(FillColours, RowsOfColoursMatchSinglePixels)
{
    // The colours of a run, worked out incrementally along the row, are those of each pixel.
    const fill_bounds boxes[] = {
        {0, 10, 0, 10}, {3, 40, 7, 12}, {0, 1, 0, 1}, {5, 6, 0, 300}, {0, 2999, 0, 1999}};
    // An error carried along the row would grow with x, and the box of 3000 columns gives it the
    // most room to show.
    for (const fill_bounds &box : boxes) {
        for (int kind = 2; kind <= 6; ++kind) {
            for (int direction = -1; direction <= 8; ++direction) {
                // The ten directions are tried for the linear kind 2 alone; the other kinds run
                // once, with direction 0.
                if (kind != 2 && direction != 0)
                    continue;
                fill_colour colour(24, 0x102030, 0xF0E0D0, kind, direction, box, none);
                std::vector<uint32_t> run(size_t(box.maxx - box.minx + 1));
                // Tall boxes are sampled: with 1999 between the row bounds the step is 1 + 1999 /
                // 40 = 50.
                for (int64_t y = box.miny; y <= box.maxy; y += 1 + (box.maxy - box.miny) / 40) {
                    int64_t left = std::min(box.minx + y % 3, box.maxx); // runs start anywhere
                    colour.run(y, left, box.maxx, run.data());
                    for (int64_t x = left; x <= box.maxx; ++x)
                        ASSERT_EQ(run[size_t(x - left)], colour.at(x, y))
                            << "kind " << kind << " direction " << direction << " at " << x << "," << y;
                }
            }
        }
    }
}

TEST(FillColours, ByteRowsMatchSinglePixels)
{
    // The byte rows of 8-bit linear and radial gradients (table stretches, the single-precision
    // roots and, past their range, the double-precision ones) are the colours of each pixel.
    const fill_bounds boxes[] = {{0, 10, 0, 10},     {3, 40, 7, 12},        {0, 1, 0, 1},
                                 {5, 6, 0, 300},     {0, 4095, 0, 4095},    {0, 2999, 0, 11999},
                                 {0, 9999, 0, 3}};
    for (const fill_bounds &box : boxes) {
        for (int kind : {2, 4}) {
            for (int direction = 0; direction <= 7; ++direction) {
                if (kind != 2 && direction != 0)
                    continue;
                fill_colour colour(8, 10, 200, kind, direction, box, none);
                std::vector<BYTE> row(size_t(box.maxx - box.minx + 1));
                for (int64_t y = box.miny; y <= box.maxy; y += 1 + (box.maxy - box.miny) / 40) {
                    for (int64_t left : {box.minx, std::min(box.minx + 1 + y % 7, box.maxx)}) {
                        for (int64_t right : {box.maxx, std::max(left, box.maxx - 3)}) {
                            ASSERT_TRUE(colour.run_bytes(y, left, right, row.data()));
                            for (int64_t x = left; x <= right; ++x)
                                ASSERT_EQ(row[size_t(x - left)], colour.at(x, y))
                                    << "kind " << kind << " direction " << direction << " at " << x << "," << y;
                        }
                    }
                }
            }
        }
    }
    // Other kinds and depths take the word rows.
    BYTE byte = 0;
    EXPECT_FALSE(fill_colour(8, 10, 200, 3, 0, ten_by_ten, none).run_bytes(0, 0, 0, &byte));
    EXPECT_FALSE(fill_colour(24, 10, 200, 2, 0, ten_by_ten, none).run_bytes(0, 0, 0, &byte));
}

TEST(FillColours, RadialByteRowsOfEveryRun)
{
    // The radial byte rows are spans of one colour between the distances where it changes: every
    // run of small boxes (one side of the centre, across it, starting or ending at it, a radius
    // of 1, odd and even sizes), with colours that change at every distance, now and then, or
    // stop changing at a clamp.
    const fill_bounds boxes[] = {{0, 1, 0, 1}, {0, 2, 0, 1}, {4, 5, 0, 7}, {0, 6, 0, 2},
                                 {3, 24, 1, 4}, {0, 9, 0, 40}, {7, 46, 2, 39}};
    const int colours[][2] = {{0, 255}, {10, 12}, {200, 20}, {100, 90}, {254, 0}};
    for (const fill_bounds &box : boxes) {
        for (const auto &c : colours) {
            fill_colour colour(8, c[0], c[1], 4, 0, box, none);
            std::vector<BYTE> row(size_t(box.maxx - box.minx + 1));
            for (int64_t y = box.miny; y <= box.maxy; ++y)
                for (int64_t left = box.minx; left <= box.maxx; ++left)
                    for (int64_t right = left; right <= box.maxx; ++right) {
                        ASSERT_TRUE(colour.run_bytes(y, left, right, row.data()));
                        for (int64_t x = left; x <= right; ++x)
                            ASSERT_EQ(row[size_t(x - left)], colour.at(x, y))
                                << "colours " << c[0] << "-" << c[1] << ", run " << left << ".." << right
                                << " of row " << y << ", at " << x;
                    }
        }
    }
}

TEST(FillColours, PatternIsTiledUnchanged)
{
    dibst pattern = newdib(3, 2, 8, nullptr, 0);
    tessoran::pixel_view view(pattern);
    // Each pixel gets its own nonzero value, 1 to 3 in row 0 and 11 to 13 in row 1, so a wrong row
    // or column shows.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            view.set(x, y, 10 * y + x + 1);
    fill_colour colour(8, 7, 0, 1, 0, ten_by_ten, pattern);
    EXPECT_EQ(colour.at(4, 3), 12u); // pattern pixel (1, 1)
    EXPECT_EQ(colour.at(0, 0), 1u);
    EXPECT_EQ(colour.at(3, 2), 1u);
    // A box away from the origin anchors the pattern at its own corner.
    fill_colour moved(8, 7, 0, 1, 0, {5, 15, 5, 15}, pattern);
    EXPECT_EQ(moved.at(5, 5), 1u);
    // This is offset (2, 1) from the corner (5, 5); counted from the image origin it would be
    // pattern pixel (1, 0), value 2.
    EXPECT_EQ(moved.at(7, 6), 13u);
    deldib(pattern);
}

TEST(FillColours, LargeProductsAreExact)
{
    // (c2 - c1) * t beyond 32 bits: -10^7 + 2 * 10^7 * t / 10^5 = 200 at t = 50001.
    fill_colour colour(8, -10000000, 10000000, 2, 7, {0, 100000, 0, 1}, none);
    EXPECT_EQ(colour.at(50001, 0), 200u);
    EXPECT_EQ(colour.at(50000, 0), 0u);
    EXPECT_EQ(colour.at(50002, 0), 255u);
    // The widest colour difference over the widest box, where the product exceeds 64 bits.
    fill_colour widest(8, INT_MIN, INT_MAX, 5, 0, {0, INT_MAX - 1, 0, INT_MAX - 1}, none);
    EXPECT_EQ(widest.at(0, 0), 0u);                       // INT_MIN + (2^32 - 1) / 4
    EXPECT_EQ(widest.at(INT_MAX / 2, INT_MAX - 1), 255u); // straight down: INT_MAX
}

TEST(FillColours, ScalingIsExactBeyondSixtyFourBits)
{
    // Products of up to 2^67, their quotients worked out with arbitrary precision.
    const int64_t cases[][4] = {
        {4294967295, 34359738367, 17179869184, 8589934589},
        {-4294967295, 34359738367, 34359738367, -4294967295},
        {-4294967289, 12345678901, 9876543210, -5368709062},
        {4294967295, 8589934588, 8589934588, 4294967295},
        {-4294967295, 6442450941, 4294967294, -6442450942},
        {123456789, 8589934597, 8589934589, 123456789},
        {-7, 3, 2, -10},
        {0, 99, 1, 0},
    };
    // Truncation is towards zero, so -7 * 3 / 2 = -10.5 gives -10 and not -11.
    for (const auto &c : cases)
        EXPECT_EQ(tessoran::scale_truncated(c[0], c[1], c[2]), c[3])
            << c[0] << " * " << c[1] << " / " << c[2];
#ifdef __SIZEOF_INT128__
    std::mt19937_64 random(6);
    for (int i = 0; i < 20000; ++i) {
        int64_t d = int64_t(random() % (uint64_t(1) << 33)) - (int64_t(1) << 32);
        // Drawing the bit width as well spreads n over the sizes from 1 to 2^40 instead of
        // crowding it near the top.
        int64_t n = int64_t(random() % (uint64_t(1) << (1 + random() % 40))) + 1;
        // t runs up to 2 * n because a measure may pass n, as at a radial corner; the quotient
        // stays within 2^33 and fits 64 bits.
        int64_t t = int64_t(random() % uint64_t(2 * n + 1));
        // The product can reach 2^73, so the expected value needs 128 bits; built-in division also
        // truncates towards zero.
        __int128 exact = __int128(d) * t / n;
        ASSERT_EQ(__int128(tessoran::scale_truncated(d, t, n)), exact) << d << " * " << t << " / " << n;
    }
#endif
}

} // namespace
