// ellipse, FilledEllipse and ScreenEllipse: the generator's pixels, the colour each passes on,
// the inversions on a device context, and huge boxes.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "canvas.h"
#include "draw/ellipse.h"

#ifdef _WIN32
#include <windows.h>
#endif

using draw_test::Canvas;
using namespace tessoran::draw;

namespace {

using Picture = std::vector<std::string>;
using Points = std::vector<std::pair<int64_t, int64_t>>;

const clip_box everywhere = {INT64_MIN / 4, INT64_MIN / 4, INT64_MAX / 4, INT64_MAX / 4};

Picture outline(int w, int h, int x1, int y1, int x2, int y2)
{
    Canvas c(w, h);
    ellipse(c.dib, x1, y1, x2, y2, 1);
    return c.picture();
}

Picture filled(int w, int h, int x1, int y1, int x2, int y2)
{
    Canvas c(w, h);
    FilledEllipse(c.dib, x1, y1, x2, y2, 1);
    return c.picture();
}

} // namespace

TEST(Ellipse, OutlinesOfSmallBoxes)
{
    EXPECT_EQ(outline(7, 7, 0, 0, 6, 6), (Picture{
                                             "..###..",
                                             ".#...#.",
                                             "#.....#",
                                             "#.....#",
                                             "#.....#",
                                             ".#...#.",
                                             "..###..",
                                         }));
    // k = 26214: the scaled offset of a = 5 stays 1, so rows 0 and 4 stay empty.
    EXPECT_EQ(outline(11, 5, 10, 4, 0, 0), (Picture{
                                               "...........",
                                               ".#########.",
                                               "#.........#",
                                               ".#########.",
                                               "...........",
                                           }));
    // An even-width box: the centre is x = 4, rx = 4, and the curve reaches one column left of it.
    const Picture reaching = outline(10, 7, 1, 1, 8, 5);
    EXPECT_EQ(reaching[3][0], '#');
    EXPECT_EQ(reaching[3][8], '#');
    EXPECT_EQ(reaching[3][9], '.');
    // The 2 x 2 box: the eight neighbours of (0, 0), three of them inside.
    EXPECT_EQ(outline(3, 3, 0, 0, 1, 1), (Picture{".#.", "##.", "..."}));
}

// Wide and tall boxes drawn by hand: each of the eight octants of the walk lights its own arc,
// so an octant lost or drawn into another quadrant shows here.
TEST(Ellipse, OutlinesOfWideAndTallBoxes)
{
    EXPECT_EQ(outline(21, 9, 0, 0, 20, 8), (Picture{
                                               ".....................",
                                               "....#############....",
                                               "..##.............##..",
                                               "##.................##",
                                               "#...................#",
                                               "##.................##",
                                               "..##.............##..",
                                               "....#############....",
                                               ".....................",
                                           }));
    EXPECT_EQ(outline(9, 21, 8, 20, 0, 0), (Picture{
                                               "...###...",
                                               "...#.#...",
                                               "..#...#..",
                                               "..#...#..",
                                               ".#.....#.",
                                               ".#.....#.",
                                               ".#.....#.",
                                               ".#.....#.",
                                               ".#.....#.",
                                               ".#.....#.",
                                               ".#.....#.",
                                               ".#.....#.",
                                               ".#.....#.",
                                               ".#.....#.",
                                               ".#.....#.",
                                               ".#.....#.",
                                               ".#.....#.",
                                               "..#...#..",
                                               "..#...#..",
                                               "...#.#...",
                                               "...###...",
                                           }));
}

// A box of odd width and height has its centre on a pixel, and the outline and the filled
// ellipse are then mirror images of themselves about both centre lines.
TEST(Ellipse, OddBoxesAreSymmetricAboutBothCentreLines)
{
    for (int w = 1; w <= 41; w += 2)
        for (int h = 1; h <= 41; h += 2)
            for (const Picture &p : {outline(w, h, 0, 0, w - 1, h - 1), filled(w, h, 0, 0, w - 1, h - 1)})
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        ASSERT_TRUE(p[y][x] == p[y][w - 1 - x] && p[y][x] == p[h - 1 - y][x])
                            << w << " x " << h << " box, pixel " << x << "," << y;
}

TEST(Ellipse, FilledSmallBoxes)
{
    EXPECT_EQ(filled(7, 7, 6, 0, 0, 6), (Picture{
                                            "..###..",
                                            ".#####.",
                                            "#######",
                                            "#######",
                                            "#######",
                                            ".#####.",
                                            "..###..",
                                        }));
    EXPECT_EQ(filled(11, 5, 0, 0, 10, 4), (Picture{
                                              "...........",
                                              ".#########.",
                                              "###########",
                                              ".#########.",
                                              "...........",
                                          }));
    EXPECT_EQ(filled(3, 3, 0, 0, 1, 1), (Picture{"##.", "##.", "..."})); // the block (-1,-1)..(1,1)
}

TEST(Ellipse, ZeroWidthOrHeightDrawsNothing)
{
    const Picture empty(10, std::string(10, '.'));
    for (auto [x1, y1, x2, y2] : {std::tuple{5, 5, 5, 9}, {1, 4, 8, 4}, {3, 3, 3, 3}}) {
        EXPECT_EQ(outline(10, 10, x1, y1, x2, y2), empty);
        EXPECT_EQ(filled(10, 10, x1, y1, x2, y2), empty);
    }
}

// The outline passes the colour's low byte on, the filled ellipse the whole colour.
TEST(Ellipse, ColoursPassedOn)
{
    Canvas c(7, 7, 24);
    ellipse(c.dib, 0, 0, 6, 6, 0x1234);
    FilledEllipse(c.dib, 2, 2, 4, 4, 0x1234);
    EXPECT_EQ(getpixel(c.dib, 3, 0), 0x34);
    EXPECT_EQ(getpixel(c.dib, 3, 3), 0x1234);
    EXPECT_EQ(getpixel(c.dib, 3, 1), 0);
}

// Large boxes skip the steps that cannot reach the image; the points that remain, and their
// order, must be those of the full walk.
TEST(Ellipse, JumpingOutlineEmitsTheWalksVisiblePoints)
{
    std::mt19937 random(7);
    const clip_box clip = {0, 0, 40, 30};
    for (int n = 0; n < 600; ++n) {
        const int64_t reach = n < 560 ? 60 : 300000;
        std::uniform_int_distribution<int64_t> coordinate(-reach, reach);
        const int64_t x1 = coordinate(random), y1 = coordinate(random), x2 = coordinate(random),
                      y2 = coordinate(random);
        Points walked, jumped;
        trace_outline_walk(clip, x1, y1, x2, y2, [&](int64_t x, int64_t y) { walked.emplace_back(x, y); });
        trace_outline_jump(clip, x1, y1, x2, y2, [&](int64_t x, int64_t y) { jumped.emplace_back(x, y); });
        ASSERT_EQ(jumped, walked) << x1 << "," << y1 << " " << x2 << "," << y2;
    }
    // Radii whose last step leaves a two too high (the walk lowers it once per step): entering
    // the walk at one of the last steps must give the walk's own last points.
    for (int64_t r : {6, 204, 6930}) {
        for (int64_t height : {2 * r, r + 1}) {
            const ellipse_geometry g(0, 0, 2 * r, height);
            const int64_t last = g.last_step();
            Points walked;
            trace_outline_walk(everywhere, 0, 0, 2 * r, height, [&](int64_t x, int64_t y) { walked.emplace_back(x, y); });
            for (int64_t from = last - 2; from <= last; ++from) {
                Points entered;
                walk_outline(g, everywhere, from, last, [&](int64_t x, int64_t y) { entered.emplace_back(x, y); });
                const Points tail(walked.end() - 8 * (last - from + 1), walked.end());
                ASSERT_EQ(entered, tail) << "radius " << r << ", height " << height << ", from step " << from;
            }
        }
    }
}

// Large filled boxes are filled row by row with the union of the walk's spans.
TEST(Ellipse, RowFillMatchesTheWalksSpans)
{
    struct Box {
        int64_t x1, y1, x2, y2;
    };
    std::vector<Box> boxes;
    std::mt19937 random(11);
    for (int n = 0; n < 600; ++n) {
        const int64_t reach = n < 560 ? 60 : 300000;
        std::uniform_int_distribution<int64_t> coordinate(-reach, reach);
        boxes.push_back({coordinate(random), coordinate(random), coordinate(random), coordinate(random)});
    }
    // The radii whose last step leaves a two too high, placed so that the row of that step and
    // the end of its span lie in the image.
    for (int64_t r : {6, 204, 6930}) {
        const int64_t end = r * 7071 / 10000;
        boxes.push_back({20 - r - end, 15 - r + end, 20 + r - end, 15 + r + end});
    }

    const int64_t w = 41, h = 31;
    for (const Box &b : boxes) {
        std::vector<char> walked(w * h), rows(w * h);
        auto paint = [&](std::vector<char> &image, int64_t xa, int64_t xb, int64_t y) {
            if (y < 0 || y >= h)
                return;
            for (int64_t x = std::max<int64_t>(0, std::min(xa, xb)); x <= std::min(w - 1, std::max(xa, xb)); ++x)
                image[y * w + x] = 1;
        };
        trace_filled_walk(b.x1, b.y1, b.x2, b.y2, [&](int64_t xa, int64_t xb, int64_t y) { paint(walked, xa, xb, y); });
        const ellipse_geometry g(b.x1, b.y1, b.x2, b.y2);
        trace_filled_rows(b.x1, b.y1, b.x2, b.y2, 0, h - 1,
                          [&](int64_t y, int64_t half) { paint(rows, g.cx - half, g.cx + half, y); });
        ASSERT_EQ(rows, walked) << b.x1 << "," << b.y1 << " " << b.x2 << "," << b.y2;
    }
}

// Boxes as large as int allows draw what the rule gives, at once.
TEST(Ellipse, HugeBoxesFinish)
{
    // A circle of radius 2^31 about (-1, -1) covers the image; its outline lies far outside.
    EXPECT_EQ(filled(6, 4, INT_MIN, INT_MIN, INT_MAX, INT_MAX), Picture(4, std::string(6, '#')));
    EXPECT_EQ(outline(6, 4, INT_MIN, INT_MIN, INT_MAX, INT_MAX), Picture(4, std::string(6, '.')));
    // So flat that k = 0: every step lies in the centre row.
    const Picture centre_row = {"......", "######", "......", "......"};
    EXPECT_EQ(filled(6, 4, INT_MIN, 0, INT_MAX, 2), centre_row);
    EXPECT_EQ(outline(6, 4, INT_MIN, 0, INT_MAX, 2), centre_row);
    EXPECT_EQ(filled(6, 4, 0, INT_MIN, 2, INT_MAX), (Picture{".#....", ".#....", ".#....", ".#...."}));
    // A circle of radius 10^9 centred at x = 32 whose top is row 1: there a stays at R for the
    // first tens of thousands of steps, so row 1 is lit across the image and nothing else is.
    const Picture top_row = {std::string(64, '.'), std::string(64, '#'), std::string(64, '.'), std::string(64, '.')};
    EXPECT_EQ(outline(64, 4, 32 - 1000000000, 1, 32 + 1000000000, 2000000001), top_row);
}

// A device context to invert on: the host API's memory surface on Linux, a DIB section in a
// memory device context on Windows.
class Screen {
public:
    Screen(int w, int h) : width_(w), height_(h)
    {
#ifdef _WIN32
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = w;
        info.bmiHeader.biHeight = -h; // top-down, so row y is at y * w
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        dc_ = CreateCompatibleDC(nullptr);
        bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, reinterpret_cast<void **>(&bits_), nullptr, 0);
        old_ = SelectObject(dc_, bitmap_);
#else
        dc_ = tessoran_create_memory_dc(w, h);
#endif
    }
    ~Screen()
    {
#ifdef _WIN32
        SelectObject(dc_, old_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
#else
        tessoran_delete_dc(dc_);
#endif
    }
    HDC dc() const { return dc_; }
    void set(int x, int y, uint32_t v)
    {
#ifdef _WIN32
        GdiFlush();
        bits_[y * width_ + x] = v;
#else
        tessoran_dc_set_pixel(dc_, x, y, v);
#endif
    }
    uint32_t get(int x, int y) const
    {
#ifdef _WIN32
        GdiFlush();
        return bits_[y * width_ + x] & 0x00FFFFFF;
#else
        return tessoran_dc_pixel(dc_, x, y);
#endif
    }
    std::vector<uint32_t> all() const
    {
        std::vector<uint32_t> out;
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x)
                out.push_back(get(x, y));
        return out;
    }

private:
    int width_, height_;
    HDC dc_;
#ifdef _WIN32
    HBITMAP bitmap_;
    HGDIOBJ old_;
    uint32_t *bits_ = nullptr;
#endif
};

TEST(ScreenEllipse, InvertsEachEmittedPointOnceAndUndoesItself)
{
    Screen screen(9, 9);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x)
            screen.set(x, y, uint32_t(x * 0x1F0000 + y * 0x3E00 + 0x51));
    const std::vector<uint32_t> before = screen.all();

    // Axis and diagonal points of the 7 x 7 circle are emitted twice: eight pixels remain.
    ScreenEllipse(screen.dc(), 0, 0, 6, 6);
    std::vector<std::pair<int, int>> changed;
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x)
            if (screen.get(x, y) != before[y * 9 + x]) {
                changed.emplace_back(x, y);
                EXPECT_EQ(screen.get(x, y), before[y * 9 + x] ^ 0xFFFFFF);
            }
    EXPECT_EQ(changed, (std::vector<std::pair<int, int>>{
                           {2, 0}, {4, 0}, {0, 2}, {6, 2}, {0, 4}, {6, 4}, {2, 6}, {4, 6}}));
    ScreenEllipse(screen.dc(), 6, 6, 0, 0);
    EXPECT_EQ(screen.all(), before);

    // Every point of the 2 x 2 box is emitted twice.
    ScreenEllipse(screen.dc(), 0, 0, 1, 1);
    EXPECT_EQ(screen.all(), before);

    // Huge boxes finish and still undo themselves: the circle of radius 10^9 whose top is row 1
    // inverts that row once, where every point lies twice in a box so flat that k = 0.
    ScreenEllipse(screen.dc(), 32 - 1000000000, 1, 32 + 1000000000, 2000000001);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x)
            EXPECT_EQ(screen.get(x, y), before[y * 9 + x] ^ (y == 1 ? 0xFFFFFF : 0)) << x << "," << y;
    ScreenEllipse(screen.dc(), 32 - 1000000000, 1, 32 + 1000000000, 2000000001);
    ScreenEllipse(screen.dc(), INT_MIN, -3, INT_MAX, 8);
    EXPECT_EQ(screen.all(), before);

    ScreenEllipse(nullptr, 0, 0, 6, 6); // no device context: nothing to invert, no crash
}
