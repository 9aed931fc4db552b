// The resolution of a picture (biXPelsPerMeter, biYPelsPerMeter of the record): each writer
// whose format has a place for it stores it there, each reader reads it back, a file without
// one gives 0 (a TIFF we write without one says 72 dpi); ImageMagick reads the resolution of the
// files we write.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/fixtures.h"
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

uint32_t le(const bytes &b, size_t at, int count)
{
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | (at + i < b.size() ? b[at + i] : 0);
    return value;
}

// The (numerator, denominator) or the short value of a tag of a little-endian TIFF's first
// directory; {0, 0} when it is not there.
std::pair<uint32_t, uint32_t> tiff_tag(const bytes &file, uint16_t tag)
{
    uint32_t directory = le(file, 4, 4);
    uint32_t count = le(file, directory, 2);
    for (uint32_t i = 0; i < count; ++i) {
        size_t entry = directory + 2 + 12 * size_t(i);
        if (le(file, entry, 2) != tag)
            continue;
        if (le(file, entry + 2, 2) == 5) {
            uint32_t at = le(file, entry + 8, 4);
            return {le(file, at, 4), le(file, at + 4, 4)};
        }
        return {le(file, entry + 8, 2), 1};
    }
    return {0, 0};
}

// TIFF keeps the record's resolution in pixels per centimetre (its pixels per metre over 100,
// exact); a record without one gets 72 dots per inch, which TIFF readers expect to find.
TEST(Resolution, TiffStoresItInCentimetresAnd72DpiWithoutOne)
{
    using tag = std::pair<uint32_t, uint32_t>;
    struct {
        int32_t x, y;
        tag x_tag, y_tag, unit;
        resolution back;
    } cases[] = {{x_ppm, y_ppm, {11811, 100}, {5906, 100}, {3, 1}, {x_ppm, y_ppm}},
                 {0, 0, {72, 1}, {72, 1}, {2, 1}, {2835, 2835}}};
    for (const auto &c : cases) {
        dibst dib = picture(c.x, c.y);
        TempFile file("resolution.tif");
        ASSERT_EQ(SaveDib(dib, file.path(), TESSORAN_TYPE_TIF, nullptr), 1);
        deldib(dib);
        bytes written = testing_support::read_file(file.path());
        EXPECT_EQ(tiff_tag(written, 282), c.x_tag);
        EXPECT_EQ(tiff_tag(written, 283), c.y_tag);
        EXPECT_EQ(tiff_tag(written, 296), c.unit);
        EXPECT_EQ(reopened(file.path(), TESSORAN_TYPE_TIF), c.back);
    }
}

// Files of other writers: dots per inch (the unit's default), per centimetre, no unit, no tags;
// the own path (uncompressed) and libtiff's (a compression the own path leaves to it).
TEST(Resolution, TiffReadsEachUnit)
{
    struct {
        uint16_t unit; // 0: no ResolutionUnit entry
        bool tags;
        resolution back;
    } cases[] = {{0, true, {11811, 5906}}, {2, true, {11811, 5906}}, {3, true, {30000, 15000}},
                 {1, true, {0, 0}},        {0, false, {0, 0}}};
    for (uint16_t compression : {1, 8}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::to_string(compression) + " " + std::to_string(c.unit) + " " + std::to_string(c.tags));
            // A 1 x 1 8-bit grey picture: header, directory, the two rationals, the pixel (or
            // its Deflate stream).
            bytes pixel = compression == 1 ? bytes{0x80} : bytes{0x78, 0x9C, 0x6B, 0x00, 0x00, 0x00, 0x81, 0x00, 0x81};
            std::vector<std::array<uint32_t, 4>> entries = {
                {256, 3, 1, 1}, {257, 3, 1, 1}, {258, 3, 1, 8}, {259, 3, 1, compression}, {262, 3, 1, 1},
                {273, 4, 1, 0}, {277, 3, 1, 1}, {278, 3, 1, 1}, {279, 4, 1, uint32_t(pixel.size())}};
            if (c.tags) {
                entries.push_back({282, 5, 1, 0});
                entries.push_back({283, 5, 1, 0});
            }
            if (c.unit)
                entries.push_back({296, 3, 1, c.unit});
            uint32_t rationals = 8 + 2 + 12 * uint32_t(entries.size()) + 4, data = rationals + 16;
            bytes file = {'I', 'I', 42, 0, 8, 0, 0, 0};
            testing_support::put16(file, uint32_t(entries.size()));
            for (auto &e : entries) {
                if (e[0] == 273)
                    e[3] = data;
                if (e[0] == 282 || e[0] == 283)
                    e[3] = rationals + (e[0] == 283 ? 8 : 0);
                testing_support::put16(file, e[0]);
                testing_support::put16(file, e[1]);
                testing_support::put32(file, e[2]);
                testing_support::put32(file, e[3]);
            }
            testing_support::put32(file, 0);
            // 300 and 150 in the unit, as 600/2 and 150/1.
            for (uint32_t v : {600u, 2u, 150u, 1u})
                testing_support::put32(file, v);
            file.insert(file.end(), pixel.begin(), pixel.end());
            TempFile path("unit.tif");
            testing_support::write_file(path.path(), file);
            EXPECT_EQ(reopened(path.path(), TESSORAN_TYPE_TIF), c.back);
        }
    }
}

// The PNG suite's pHYs files: only the one in pixels per metre has a resolution; the others give
// the pixels' aspect alone.
TEST(Resolution, PngSuitePhysFiles)
{
    std::string corpus = testing_support::corpus_dir();
    if (corpus.empty())
        GTEST_SKIP() << "no corpus";
    struct {
        const char *name;
        resolution back;
    } cases[] = {{"cdun2c08.png", {1000, 1000}}, {"cdfn2c08.png", {0, 0}}, {"cdhn2c08.png", {0, 0}},
                 {"cdsn2c08.png", {0, 0}}};
    for (const auto &c : cases)
        EXPECT_EQ(reopened((corpus + "/pngsuite/" + c.name).c_str(), TESSORAN_TYPE_PNG), c.back) << c.name;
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
    std::vector<std::pair<int, std::string>> written = {{TESSORAN_TYPE_TIF, "tif"}};
    for (const stored &f : formats)
        written.push_back({f.type, f.name});
    for (const auto &[type, name] : written) {
        SCOPED_TRACE(name);
        dibst dib = picture(x_ppm, y_ppm);
        TempFile file("peer." + name);
        ASSERT_EQ(SaveDib(dib, file.path(), type, nullptr), 1);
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
