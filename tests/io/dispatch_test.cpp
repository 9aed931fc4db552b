// OpenDib and SaveDib: the start message, type codes, the extension rule and the filter texts.
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "front/codecs.h"
#include "support/support.h"

using testing_support::ProgressWindow;
using testing_support::TempFile;

namespace {

// Every null case breaks one condition. ".bmp" has nothing before its dot, "photo.jpeg" has no dot
// in front of its last three letters, and "photo.tf" has only two letters after it. "a.b.c" does
// have a dot fourth from the end, but the three characters after it, "b.c", name no codec.
TEST(ExtensionRule, OnlyAThreeLetterExtensionAfterADotSelects)
{
    struct Case {
        const char *path;
        const char *codec; // null: no reader
    };
    const Case cases[] = {
        {"photo.bmp", "BMP"},  {"A.Tif", "TIF"},   {"x.y.JPG", "JPG"}, {"C:\\BILDER\\FOTO.Jif", "JIF"},
        {"a.rle", "RLE"},      {"b.lbm", "LBM"},   {"c.Gif", "GIF"},   {"photo.jpeg", nullptr},
        {"photo.tf", nullptr}, {"noext", nullptr}, {".bmp", nullptr},  {"a.b.c", nullptr},
        {"x.tf", nullptr},     {"a.png", "PNG"},   {"B.PnG", "PNG"}, {"", nullptr},      {"bmp", nullptr},
        {"a.\xE4mp", nullptr}, // only a to z are upper-cased
    };
    for (const Case &c : cases) {
        const tessoran::codec *found = tessoran::codec_for_path(c.path);
        if (c.codec) {
            // ASSERT rather than EXPECT, because the next line dereferences found and a null must
            // end the test first.
            ASSERT_NE(found, nullptr) << c.path;
            EXPECT_STREQ(found->name, c.codec) << c.path;
        } else {
            EXPECT_EQ(found, nullptr) << c.path;
        }
    }
    EXPECT_EQ(tessoran::codec_for_path(nullptr), nullptr);
}

// Type codes are offset by 3 into the names, so code 5 is names[2], "GIF". The lookup must agree
// in both directions, from code to name and from name back to code.
TEST(TypeCodes, ThreeToThirteenInTableOrder)
{
    const char *names[] = {"BMP", "DIB", "GIF", "IFF", "JIF", "JPG", "LBM", "PCX", "RLE", "TGA", "TIF"};
    for (int type = 3; type <= 13; ++type) {
        ASSERT_NE(tessoran::codec_for_type(type), nullptr);
        EXPECT_STREQ(tessoran::codec_for_type(type)->name, names[type - 3]);
        EXPECT_EQ(tessoran::type_for_name(names[type - 3]), type);
    }
    // Both edges of the run 3 to 13, the gap at 14, the first code after PNG's 15, and the
    // extremes that an unchecked table index would turn into a stray read.
    for (int type : {-1, 0, 2, 14, 16, 0x7FFFFFFF})
        EXPECT_EQ(tessoran::codec_for_type(type), nullptr) << type;
    // PNG, after the eleven.
    ASSERT_NE(tessoran::codec_for_type(15), nullptr);
    EXPECT_STREQ(tessoran::codec_for_type(15)->name, "PNG");
    EXPECT_EQ(tessoran::type_for_name("png"), 15);
    EXPECT_EQ(tessoran::type_for_name("gif"), 5);
    // 0 doubles as the answer for an unknown name, which works because code 0 itself has no codec.
    EXPECT_EQ(tessoran::type_for_name("jpeg"), 0);
    // Codes that share a codec reach the same functions.
    auto same = [](int a, int b) {
        // The function pointers are compared, not the entries, since entries that share a codec
        // still differ in name.
        return tessoran::codec_for_type(a)->read == tessoran::codec_for_type(b)->read &&
               tessoran::codec_for_type(a)->write == tessoran::codec_for_type(b)->write;
    };
    EXPECT_TRUE(same(3, 4) && same(3, 11) && same(6, 9) && same(7, 8));
}

// None of these codes is known, so the choice falls to the extension, and that selects nothing
// either.
TEST(OpenDib, WithoutAReaderSendsOnlyTheStartMessageAndAnEmptyErrorForm)
{
    for (const char *path : {"foto.jpeg", "a.b.c", "x.tf", "noext", "picture.pnj"}) {
        for (int type : {0, -1, 14}) {
            ProgressWindow window;
            dibst dib = OpenDib(path, type, window.handle());
            EXPECT_EQ(dib.pixels, nullptr);
            EXPECT_EQ(dib.hpixels, nullptr);
            EXPECT_EQ(dib_error_text(dib)[0], '\0');
            dibst zero;
            // memset also clears any padding, which the memcmp below compares along with the
            // fields.
            std::memset(&zero, 0, sizeof zero);
            EXPECT_EQ(std::memcmp(&dib, &zero, sizeof dib), 0) << path;
            // Exactly one 0: a reader that had been started would add messages of its own.
            EXPECT_EQ(window.percents, std::vector<int>{0}) << path << " type " << type;
        }
    }
}

// Saving and opening with a null window works and sends no message anywhere: another live
// window hears nothing.
TEST(OpenDib, NullWindowReceivesNothing)
{
    ProgressWindow bystander;
    dibst dib = newdib(3, 5, 8, nullptr, 0);
    // The file is named .img, which selects no codec, so the type code alone must pick both writer
    // and reader.
    for (int type : {3, 4, 5, 11}) {
        TempFile file("null-window.img");
        ASSERT_EQ(SaveDib(dib, file.path(), type, nullptr), 1) << type;
        dibst back = OpenDib(file.path(), type, nullptr);
        ASSERT_NE(back.pixels, nullptr) << type;
        deldib(back);
    }
    dibst none = OpenDib("nothing.xyz", 0, nullptr);
    EXPECT_EQ(none.pixels, nullptr);
    EXPECT_TRUE(bystander.percents.empty());
    deldib(dib);
}

TEST(SaveDib, UnknownTypeSendsStartMessageAndTouchesNoFile)
{
    dibst dib = newdib(4, 4, 8, nullptr, 0);
    // Type 0 fails although the path ends in .bmp: unlike OpenDib, SaveDib does not fall back on
    // the extension.
    for (int type : {0, 2, 14, -1}) {
        TempFile out("never.bmp");
        ProgressWindow window;
        EXPECT_EQ(SaveDib(dib, out.path(), type, window.handle()), 0);
        EXPECT_EQ(window.percents, std::vector<int>{0});
        EXPECT_FALSE(std::filesystem::exists(out.path())) << type;
    }
    deldib(dib);
}

TEST(Filters, ExactTexts)
{
    const std::string open = GetDIBOpenFilter();
    const std::string save = GetDIBSaveFilter();
    // The lengths add up: 80 characters for the "Alle Grafiken" entry with its closing bar, 335
    // for the format list and 22 for "Alle Dateien (*.*)|*.*" give 437.
    EXPECT_EQ(open.size(), 437u);
    EXPECT_EQ(save.size(), 335u);
    // rfind from position 0 can match only at the very start, so 0 means "begins with". The
    // pattern list names the eleven formats of codes 3 to 13 and leaves out PNG, though it has a
    // codec.
    EXPECT_EQ(
        open.rfind("Alle Grafiken|*.BMP;*.DIB;*.GIF;*.IFF;*.JIF;*.JPG;*.LBM;*.PCX;*.RLE;*.TGA;*.TIF|", 0),
        0u);
    EXPECT_TRUE(open.ends_with("TIF - Tagged Image File Format|*.TIF|Alle Dateien (*.*)|*.*"));
    EXPECT_EQ(save.rfind("BMP - Windows,OS/2 Bitmap|*.BMP|DIB - Windows,OS/2 DIB|*.DIB|", 0), 0u);
    // The save text ends in a bar, whereas the open text ends without one after its last pattern.
    EXPECT_TRUE(save.ends_with("TGA - Truevision Targa|*.TGA|TIF - Tagged Image File Format|*.TIF|"));
    // The save filter is the open filter's format list.
    EXPECT_NE(open.find(save), std::string::npos);
    EXPECT_EQ(GetDIBOpenFilter(), GetDIBOpenFilter()); // the library's own text, stable
}

} // namespace

namespace {

// A known type code wins over the extension: type 11 reads a bitmap named x.gif.
TEST(OpenDib, KnownCodeWinsOverTheExtension)
{
    dibst dib = newdib(3, 2, 8, nullptr, 0);
    TempFile file("x.gif");
    ASSERT_EQ(SaveDib(dib, file.path(), 3, nullptr), 1);
    deldib(dib);
    ProgressWindow window;
    // Code 11 shares its reader with code 3, which wrote the file; choosing by extension would
    // hand these bitmap bytes to the GIF reader.
    dibst back = OpenDib(file.path(), 11, window.handle());
    ASSERT_NE(back.pixels, nullptr);
    EXPECT_EQ(back.info->bmiHeader.biWidth, 3);
    // Only the first message is pinned here, as the reader that runs may send more after it.
    EXPECT_EQ(window.percents.front(), 0);
    deldib(back);
}

} // namespace
