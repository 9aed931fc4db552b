// tessoran convert keeps a picture's resolution: a 300-dpi file of each format that stores one,
// converted to each of the others, opens at 300 dpi.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/support.h"
#include "tessoran.h"

#if defined(TESSORAN_CLI_PATH) && !defined(_WIN32)
namespace {

// Each test builds a small picture in memory, stamps a resolution into its header and saves it
// with the library. It then runs the command-line program on the saved file and opens the
// program's output with the library again. Only header fields are compared, so a wrong pixel would
// pass unnoticed here. The guard above leaves these tests out on Windows and where no program path
// is defined.
TEST(CliResolution, ConvertKeeps300DpiBetweenEveryFormatThatStoresIt)
{
    // Headers count pixels per metre: 300 / 0.0254 = 11811.02, stored as 11811.
    const int32_t ppm_300_dpi = 11811;
    const struct {
        const char *name;
        int type;
    } formats[] = {{"bmp", TESSORAN_TYPE_BMP}, {"jpg", TESSORAN_TYPE_JPG}, {"pcx", TESSORAN_TYPE_PCX},
                   {"png", TESSORAN_TYPE_PNG}, {"tif", TESSORAN_TYPE_TIF}};
    dibst picture = newdib(9, 5, 24, nullptr, 0);
    // The row wraps with x % 5 to stay inside the height of 5: x = 7 lands on row 2.
    for (int x = 0; x < 9; ++x)
        setpixel(picture, x, x % 5, 0x203040 * (x + 1));
    picture.info->bmiHeader.biXPelsPerMeter = ppm_300_dpi;
    picture.info->bmiHeader.biYPelsPerMeter = ppm_300_dpi;
    for (const auto &from : formats) {
        testing_support::TempFile source(std::string("300dpi.") + from.name);
        ASSERT_EQ(SaveDib(picture, source.path(), from.type, nullptr), 1) << from.name;
        for (const auto &to : formats) {
            // Five formats without the same-format pairs leave 20 conversions, four from each
            // saved source.
            if (to.type == from.type)
                continue;
            SCOPED_TRACE(std::string(from.name) + " to " + to.name);
            testing_support::TempFile target(std::string("converted.") + to.name);
            std::vector<uint8_t> said;
            ASSERT_TRUE(testing_support::run_peer(testing_support::quoted(TESSORAN_CLI_PATH) + " convert -q " +
                                                      testing_support::quoted(source.path()) + " " +
                                                      testing_support::quoted(target.path()),
                                                  &said));
            dibst converted = OpenDib(target.path(), to.type, nullptr);
            // A failed open has null pixels, so stop here before the header is read through info.
            ASSERT_NE(converted.pixels, nullptr) << dib_error_text(converted);
            EXPECT_EQ(converted.info->bmiHeader.biXPelsPerMeter, ppm_300_dpi);
            EXPECT_EQ(converted.info->bmiHeader.biYPelsPerMeter, ppm_300_dpi);
            deldib(converted);
        }
    }
    deldib(picture);
}

// The copy the program makes for a format that needs another depth keeps the resolution: an
// 8-bit picture widened to 24 bits for JPEG.
TEST(CliResolution, AdaptedCopiesKeepTheResolution)
{
    dibst picture = newdib(9, 5, 8, nullptr, 0);
    picture.info->bmiHeader.biXPelsPerMeter = 11811;
    // 150 dpi is 5905.5 pixels per metre, rounded up. It differs from the 300 dpi across, so
    // swapped axes or one value copied to both would fail.
    picture.info->bmiHeader.biYPelsPerMeter = 5906;
    testing_support::TempFile source("palette.bmp"), target("widened.jpg");
    ASSERT_EQ(SaveDib(picture, source.path(), TESSORAN_TYPE_BMP, nullptr), 1);
    // The program works from the saved file, so the record can go before it runs.
    deldib(picture);
    std::vector<uint8_t> said;
    ASSERT_TRUE(testing_support::run_peer(testing_support::quoted(TESSORAN_CLI_PATH) + " convert -q " +
                                              testing_support::quoted(source.path()) + " " +
                                              testing_support::quoted(target.path()),
                                          &said));
    dibst converted = OpenDib(target.path(), TESSORAN_TYPE_JPG, nullptr);
    ASSERT_NE(converted.pixels, nullptr) << dib_error_text(converted);
    // Shows that the depth did change, so the two checks below bear on a widened copy.
    EXPECT_EQ(converted.info->bmiHeader.biBitCount, 24);
    EXPECT_EQ(converted.info->bmiHeader.biXPelsPerMeter, 11811);
    EXPECT_EQ(converted.info->bmiHeader.biYPelsPerMeter, 5906);
    deldib(converted);
}

} // namespace
#endif
