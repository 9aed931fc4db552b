// The resolution of a picture (biXPelsPerMeter, biYPelsPerMeter of the record): each writer
// whose format has a place for it stores it there, each reader reads it back, a file without
// one gives 0; ImageMagick reads the resolution of the files we write.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/support.h"
#include "tessoran.h"

namespace {

using bytes = std::vector<uint8_t>;
using testing_support::TempFile;

// 300 dpi across and 150 down, so that a swap shows.
constexpr int32_t x_ppm = 11811, y_ppm = 5906;

dibst picture(int32_t x, int32_t y)
{
    dibst dib = newdib(6, 4, 24, nullptr, 0);
    for (int i = 0; i < 6; ++i)
        setpixel(dib, i, i % 4, 0x102030 * (i + 1));
    dib.info->bmiHeader.biXPelsPerMeter = x;
    dib.info->bmiHeader.biYPelsPerMeter = y;
    return dib;
}

struct resolution {
    int32_t x = -1, y = -1;
    bool operator==(const resolution &) const = default;
};

std::ostream &operator<<(std::ostream &out, const resolution &r)
{
    return out << r.x << " x " << r.y << " pixels per metre";
}

resolution reopened(const char *path, int type)
{
    dibst dib = OpenDib(path, type, nullptr);
    if (!dib.pixels)
        return {};
    resolution r{dib.info->bmiHeader.biXPelsPerMeter, dib.info->bmiHeader.biYPelsPerMeter};
    deldib(dib);
    return r;
}

// The `count` bytes at `at`, counted from the end of the first `tag` when there is one; empty
// when the file has no such bytes.
bytes slice(const bytes &file, size_t at, size_t count, const char *tag = nullptr)
{
    if (tag) {
        std::string text(file.begin(), file.end());
        size_t found = text.find(tag);
        if (found == std::string::npos)
            return {};
        at += found + std::strlen(tag);
    }
    return file.size() >= at + count ? bytes(file.begin() + at, file.begin() + at + count) : bytes();
}

// Where each format keeps the resolution (after a tag where it has one), and the bytes there
// with 300 x 150 dpi and with none (empty: the tag is not there).
struct stored {
    int type;
    const char *name;
    size_t at;
    bytes with, without;
    const char *tag = nullptr;
} const formats[] = {
    // biXPelsPerMeter, biYPelsPerMeter of the info header: the record's own values.
    {TESSORAN_TYPE_BMP, "bmp", 38, {0x23, 0x2E, 0, 0, 0x12, 0x17, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
    // The header's dots per inch; without a resolution, the picture's size, as always.
    {TESSORAN_TYPE_PCX, "pcx", 12, {0x2C, 0x01, 0x96, 0x00}, {6, 0, 4, 0}},
    // The JFIF marker's unit (dots per inch) and densities; without, a 1:1 aspect.
    {TESSORAN_TYPE_JPG, "jpg", 13, {1, 0x01, 0x2C, 0x00, 0x96}, {0, 0, 1, 0, 1}},
    // The pHYs chunk in pixels per metre (unit 1); without, no such chunk.
    {TESSORAN_TYPE_PNG, "png", 0, {0, 0, 0x2E, 0x23, 0, 0, 0x17, 0x12, 1}, {}, "pHYs"},
};

TEST(Resolution, EachWriterStoresItAndEachReaderReadsItBack)
{
    for (const stored &f : formats) {
        SCOPED_TRACE(f.name);
        for (bool with : {true, false}) {
            dibst dib = with ? picture(x_ppm, y_ppm) : picture(0, 0);
            TempFile file(std::string("resolution.") + f.name);
            ASSERT_EQ(SaveDib(dib, file.path(), f.type, nullptr), 1);
            deldib(dib);
            bytes expected = with ? f.with : f.without;
            size_t count = expected.empty() ? 1 : expected.size();
            EXPECT_EQ(slice(testing_support::read_file(file.path()), f.at, count, f.tag), expected) << with;
            resolution want = with ? resolution{x_ppm, y_ppm} : resolution{0, 0};
            EXPECT_EQ(reopened(file.path(), f.type), want);
        }
    }
}

// A whole number of dots per centimetre is kept in that unit, where JFIF has it.
TEST(Resolution, JpegKeepsDotsPerCentimetre)
{
    dibst dib = picture(11800, 5900);
    TempFile file("centimetres.jpg");
    ASSERT_EQ(SaveDib(dib, file.path(), TESSORAN_TYPE_JPG, nullptr), 1);
    deldib(dib);
    EXPECT_EQ(slice(testing_support::read_file(file.path()), 13, 5), (bytes{2, 0, 118, 0, 59}));
    EXPECT_EQ(reopened(file.path(), TESSORAN_TYPE_JPG), (resolution{11800, 5900}));
}

// Resolutions that the 16-bit fields cannot hold are kept at their largest value; values too
// small to be a whole dot per inch leave none.
TEST(Resolution, PcxAndJpegKeepWhatTheirFieldsHold)
{
    struct {
        int type;
        const char *name;
        int32_t ppm;
        resolution back;
    } cases[] = {{TESSORAN_TYPE_PCX, "pcx", 2147483647, {2580118, 2580118}},
                 {TESSORAN_TYPE_JPG, "jpg", 2147483647, {2580118, 2580118}},
                 {TESSORAN_TYPE_PCX, "pcx", 10, {0, 0}},
                 {TESSORAN_TYPE_JPG, "jpg", 10, {0, 0}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.ppm));
        dibst dib = picture(c.ppm, c.ppm);
        TempFile file(std::string("extreme.") + c.name);
        ASSERT_EQ(SaveDib(dib, file.path(), c.type, nullptr), 1);
        deldib(dib);
        EXPECT_EQ(reopened(file.path(), c.type), c.back);
    }
}

#ifndef _WIN32
// ImageMagick's reading of the files we write: 300 x 150 dpi, in its units (which it prints to
// two decimals).
TEST(Resolution, ImageMagickReadsWhatWeWrite)
{
    if (!testing_support::peer_installed("identify"))
        GTEST_SKIP() << "ImageMagick's identify is not installed";
    for (const stored &f : formats) {
        SCOPED_TRACE(f.name);
        dibst dib = picture(x_ppm, y_ppm);
        TempFile file(std::string("peer.") + f.name);
        ASSERT_EQ(SaveDib(dib, file.path(), f.type, nullptr), 1);
        deldib(dib);
        std::vector<uint8_t> said;
        ASSERT_TRUE(testing_support::run_peer("identify -format '%x %y %U' " + testing_support::quoted(file.path()), &said));
        std::string text(said.begin(), said.end());
        double x = 0, y = 0;
        char unit[32] = "";
        ASSERT_EQ(std::sscanf(text.c_str(), "%lf %lf %31s", &x, &y, unit), 3) << text;
        double to_dpi = std::string(unit) == "PixelsPerCentimeter" ? 2.54 : 1;
        EXPECT_NEAR(x * to_dpi, 300, 0.02) << text;
        EXPECT_NEAR(y * to_dpi, 150, 0.02) << text;
    }
}
#endif

} // namespace
