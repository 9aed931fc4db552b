// line, rechteck and recht_filled: the pixels and their order, clipping, and huge coordinates.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "canvas.h"
#include "draw/shapes.h"

using draw_test::Canvas;
using namespace tessoran::draw;

namespace {

using Points = std::vector<std::pair<int64_t, int64_t>>;

const clip_box everywhere = {INT64_MIN / 4, INT64_MIN / 4, INT64_MAX / 4, INT64_MAX / 4};

Points traced_line(const clip_box &clip, int64_t x1, int64_t y1, int64_t x2, int64_t y2)
{
    Points out;
    trace_line(clip, x1, y1, x2, y2, [&](int64_t x, int64_t y) { out.emplace_back(x, y); });
    return out;
}

// The line rule written out step by step, without any clipping, as a reference.
Points plain_line(int x1, int y1, int x2, int y2)
{
    const bool xmajor = std::abs(x2 - x1) >= std::abs(y2 - y1);
    int u0 = xmajor ? x1 : y1, v0 = xmajor ? y1 : x1, u1 = xmajor ? x2 : y2, v1 = xmajor ? y2 : x2;
    if (u0 > u1) {
        std::swap(u0, u1);
        std::swap(v0, v1);
    }
    const int du = u1 - u0, dv = std::abs(v1 - v0), s = v1 > v0 ? 1 : -1;
    int e = 2 * dv - du, v = v0;
    Points out;
    auto put = [&](int u) { out.emplace_back(xmajor ? u : v, xmajor ? v : u); };
    put(u0);
    for (int u = u0 + 1; u <= u1; ++u) {
        if (e < 0) {
            e += 2 * dv;
        } else {
            v += s;
            e += 2 * (dv - du);
        }
        put(u);
    }
    return out;
}

} // namespace

TEST(Line, FollowsTheBresenhamStepsFromEitherEnd)
{
    struct Case {
        int x1, y1, x2, y2;
        Points pixels;
    } cases[] = {
        {0, 0, 5, 2, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}}},
        {0, 0, 4, 2, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}}, // an error term of 0 steps
        {0, 0, 6, 1, {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 1}, {6, 1}}},
        {0, 0, 2, 5, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 4}, {2, 5}}},
        {3, 0, 0, 3, {{0, 3}, {1, 2}, {2, 1}, {3, 0}}}, // a diagonal is x-major from its left end
        {4, 4, 4, 4, {{4, 4}}},
    };
    for (const Case &t : cases) {
        EXPECT_EQ(traced_line(everywhere, t.x1, t.y1, t.x2, t.y2), t.pixels) << t.x1 << "," << t.y1;
        EXPECT_EQ(traced_line(everywhere, t.x2, t.y2, t.x1, t.y1), t.pixels) << "reversed";

        Canvas c(8, 8);
        line(c.dib, t.x1, t.y1, t.x2, t.y2, 1);
        Canvas expected(8, 8);
        for (auto [x, y] : t.pixels)
            setpixel(expected.dib, int(x), int(y), 1);
        EXPECT_EQ(c.picture(), expected.picture());
    }
}

// Clipping starts the walk at the first visible step; it must write exactly the visible pixels of
// the whole walk, in its order.
TEST(Line, ClippedLinesKeepTheVisiblePixelsOfTheWholeLine)
{
    const clip_box clip = {0, 0, 22, 16};
    std::mt19937 random(5);
    std::uniform_int_distribution<int> coordinate(-60, 80);
    for (int n = 0; n < 4000; ++n) {
        int x1 = coordinate(random), y1 = coordinate(random), x2 = coordinate(random), y2 = coordinate(random);
        Points visible;
        for (auto p : plain_line(x1, y1, x2, y2))
            if (clip.contains(p.first, p.second))
                visible.push_back(p);
        ASSERT_EQ(traced_line(clip, x1, y1, x2, y2), visible) << x1 << "," << y1 << " " << x2 << "," << y2;
    }
}

TEST(Line, HugeCoordinatesDrawOnlyTheVisiblePart)
{
    Canvas c(16, 8);
    line(c.dib, INT_MIN, INT_MIN, INT_MAX, INT_MAX, 1); // passes through (k, k)
    line(c.dib, INT_MAX, 6, INT_MIN, 6, 1);
    line(c.dib, 15, INT_MIN, 15, INT_MAX, 1);
    EXPECT_EQ(c.picture(), (std::vector<std::string>{
                               "#..............#",
                               ".#.............#",
                               "..#............#",
                               "...#...........#",
                               "....#..........#",
                               ".....#.........#",
                               "################",
                               ".......#.......#",
                           }));

    // Slope exactly 1/2 through the origin: the same steps as (0, 0)-(30, 15).
    Canvas distant(16, 8), origin(16, 8);
    line(distant.dib, -2000000000, -1000000000, 2000000000, 1000000000, 1);
    line(origin.dib, 0, 0, 30, 15, 1);
    EXPECT_EQ(distant.picture(), origin.picture());
    EXPECT_EQ(std::memcmp(distant.dib.pixels, origin.dib.pixels, distant.bytes()), 0);
}

TEST(Rectangle, OutlineAndFillVisitInTheirOrder)
{
    auto outline = [](int x1, int y1, int x2, int y2) {
        Points out;
        trace_rect_outline(everywhere, x1, y1, x2, y2, [&](int64_t x, int64_t y) { out.emplace_back(x, y); });
        return out;
    };
    auto filled = [](int x1, int y1, int x2, int y2) {
        Points out;
        trace_rect_fill(everywhere, x1, y1, x2, y2, [&](int64_t x, int64_t y) { out.emplace_back(x, y); });
        return out;
    };
    EXPECT_EQ(outline(3, 2, 1, 1),
              (Points{{1, 1}, {2, 1}, {3, 1}, {1, 2}, {2, 2}, {3, 2}, {1, 1}, {1, 2}, {3, 1}, {3, 2}}));
    EXPECT_EQ(filled(3, 2, 1, 1), (Points{{1, 1}, {1, 2}, {2, 1}, {2, 2}, {3, 1}, {3, 2}}));
    EXPECT_EQ(outline(4, 4, 4, 4), (Points{{4, 4}, {4, 4}, {4, 4}, {4, 4}}));
    EXPECT_EQ(filled(4, 4, 4, 4), (Points{{4, 4}}));

    // Clipped, the order of the pixels that remain is kept.
    Points clipped;
    trace_rect_outline({2, 0, 9, 9}, 0, 1, 3, 2, [&](int64_t x, int64_t y) { clipped.emplace_back(x, y); });
    EXPECT_EQ(clipped, (Points{{2, 1}, {3, 1}, {2, 2}, {3, 2}, {3, 1}, {3, 2}}));
}

TEST(Rectangle, DrawsIntoTheImageClippedToIt)
{
    Canvas c(6, 5);
    rechteck(c.dib, 4, 3, 1, 1, 1);
    recht_filled(c.dib, 0, INT_MAX, 1, 4, 1);
    rechteck(c.dib, -1, -1, 8, 8, 1); // every edge outside: nothing
    EXPECT_EQ(c.picture(), (std::vector<std::string>{
                               "......",
                               ".####.",
                               ".#..#.",
                               ".####.",
                               "##....",
                           }));

    // A rectangle over all of int covers every byte of every row, fill bytes included, except at
    // 24 bits the bytes after the last whole pixel (5 pixels: stride 16, pixels end at 15).
    for (int bits : {1, 4, 8, 24}) {
        Canvas all(5, 3, bits);
        recht_filled(all.dib, INT_MIN, INT_MIN, INT_MAX, INT_MAX, 0xFFFFFF);
        for (size_t i = 0; i < all.bytes(); ++i)
            ASSERT_EQ(all.dib.pixels[i], bits == 24 && i % 16 == 15 ? 0 : 0xFF) << bits << " bits, byte " << i;
        Canvas edges(5, 3, bits);
        rechteck(edges.dib, 0, 0, INT_MAX, INT_MAX, 0xFFFFFF); // top row and left column only
        EXPECT_EQ(edges.picture(), (std::vector<std::string>{"#####", "#....", "#...."})) << bits;
    }
}

// Spans of one row are filled a byte at a time; the pixels around them must keep their values.
TEST(Rectangle, RowFillsMatchPixelByPixelWrites)
{
    for (int bits : {1, 4, 8, 24}) {
        for (int x0 = -2; x0 < 20; ++x0) {
            for (int x1 = x0; x1 < 22; ++x1) {
                Canvas fast(19, 2, bits), slow(19, 2, bits);
                for (size_t i = 0; i < fast.bytes(); ++i)
                    fast.dib.pixels[i] = slow.dib.pixels[i] = BYTE(i * 37 + 11);
                recht_filled(fast.dib, x1, 1, x0, 1, 0x5A5A5B);
                for (int x = x0; x <= x1; ++x)
                    setpixel(slow.dib, x, 1, 0x5A5A5B);
                ASSERT_EQ(std::memcmp(fast.dib.pixels, slow.dib.pixels, fast.bytes()), 0)
                    << bits << " bits, " << x0 << ".." << x1;
            }
        }
    }
}

// recht_filled writes a row at a time; the pixels must equal the column walk's through setpixel
// for boxes inside, across and outside the image, corners in any order, on every depth and on
// widths whose rows end in fill bytes.
TEST(Rectangle, WholeFillsMatchTheColumnWalkThroughSetpixel)
{
    std::mt19937 random(17);
    std::uniform_int_distribution<int> coordinate(-6, 30);
    for (int bits : {1, 4, 8, 16, 24, 32}) {
        for (int width : {1, 7, 13, 25}) {
            for (int round = 0; round < 60; ++round) {
                const int height = 1 + round % 9;
                int x1 = coordinate(random), y1 = coordinate(random), x2 = coordinate(random),
                    y2 = coordinate(random);
                if (round == 0)
                    x1 = y1 = INT_MIN, x2 = y2 = INT_MAX;
                const int colour = int(random());
                Canvas fast(width, height, bits), slow(width, height, bits);
                for (size_t i = 0; i < fast.bytes(); ++i)
                    fast.dib.pixels[i] = slow.dib.pixels[i] = BYTE(i * 53 + round);
                recht_filled(fast.dib, x1, y1, x2, y2, colour);
                if (round != 0)
                    for (int x = std::min(x1, x2); x <= std::max(x1, x2); ++x)
                        for (int y = std::min(y1, y2); y <= std::max(y1, y2); ++y)
                            setpixel(slow.dib, x, y, colour);
                else
                    for (int x = -1; x <= fast.dib.stride * 8; ++x)
                        for (int y = -1; y <= height; ++y)
                            setpixel(slow.dib, x, y, colour);
                ASSERT_EQ(std::memcmp(fast.dib.pixels, slow.dib.pixels, fast.bytes()), 0)
                    << bits << " bits, " << width << " x " << height << ", (" << x1 << ", " << y1 << ") to ("
                    << x2 << ", " << y2 << ")";
            }
        }
    }
}
