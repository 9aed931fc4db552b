// Every writer on a target it cannot write: it answers 0 and leaves no block, palette or file
// open behind, whatever the format and depth.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "front/codecs.h"
#include "support/support.h"
#include "tessoran.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace
{

namespace fs = std::filesystem;

struct writable {
    int type;
    int bits;
};

// The formats with a writer and the depths each takes, found by saving to a plain file.
std::vector<writable> writers_and_depths()
{
    std::vector<writable> found;
    testing_support::TempFile probe("probe.out");
    for (int type = tessoran::first_type; type <= tessoran::last_type; ++type) {
        if (!tessoran::codec_for_type(type)->write)
            continue;
        for (int bits : {1, 4, 8, 24}) {
            dibst dib = newdib(19, 7, bits, nullptr, 0);
            if (SaveDib(dib, probe.path(), type, nullptr))
                found.push_back({type, bits});
            deldib(dib);
        }
    }
    return found;
}

TEST(Writers, FailWithoutLeavingAnythingOpenWhereNothingCanBeWritten)
{
#ifndef _WIN32
    testing_support::MessageCatcher quiet;
#endif
    std::vector<writable> writers = writers_and_depths();
    ASSERT_FALSE(writers.empty());

    fs::path folder = fs::temp_directory_path() / "tessoran-writers-test";
    fs::create_directories(folder);
    std::vector<std::string> targets = {
        folder.string(),                                  // a folder
        (folder / "no such folder" / "out.img").string(), // a folder that does not exist
    };
#ifndef _WIN32
    if (access("/dev/full", W_OK) == 0)
        targets.push_back("/dev/full"); // every write fails: the disk is full
#endif
    for (const writable &w : writers)
        for (const std::string &target : targets) {
            SCOPED_TRACE(std::string(tessoran::codec_for_type(w.type)->name) + " at " +
                         std::to_string(w.bits) + " bits to " + target);
            dibst dib = newdib(301, 97, w.bits, nullptr, 0);
            ASSERT_TRUE(dib.pixels);
            testing_support::LiveResources resources;
            EXPECT_EQ(SaveDib(dib, target.c_str(), w.type, nullptr), 0);
            resources.expect_same();
            deldib(dib);
        }
    EXPECT_TRUE(fs::is_directory(folder));
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

#ifndef _WIN32
// GIF, IFF and TGA hold 16-bit sizes, PCX a window of up to 65536: a record beyond them is
// refused with the too-large box and no file, where it was once written as a smaller picture.
TEST(Writers, RefuseSizesTheirFieldsCannotHold)
{
    struct Case {
        int type, bits, width, height;
        bool written;
    } cases[] = {
        {5, 8, 65535, 1, true},  {5, 8, 65536, 1, false}, {5, 8, 1, 70000, false},
        {6, 8, 65535, 1, true},  {6, 4, 1, 65536, false},
        {10, 8, 65536, 1, true}, {10, 8, 65537, 1, false}, {10, 24, 1, 65537, false},
        {12, 8, 65535, 1, true}, {12, 24, 70000, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(tessoran::codec_for_type(c.type)->name) + " " + std::to_string(c.width) + " x " +
                     std::to_string(c.height));
        dibst dib = newdib(c.width, c.height, c.bits, nullptr, 0);
        ASSERT_TRUE(dib.pixels);
        testing_support::TempFile path("large.out");
        testing_support::MessageCatcher catcher;
        testing_support::LiveResources resources;
        EXPECT_EQ(SaveDib(dib, path.path(), c.type, nullptr), c.written ? 1 : 0);
        EXPECT_EQ(fs::exists(path.path()), c.written);
        if (!c.written) {
            ASSERT_EQ(catcher.boxes.size(), 1u);
            EXPECT_EQ(catcher.boxes[0].text, "Das Bild ist f\xFC" "r dieses Datei-Format zu gro\xDF" "!");
            EXPECT_EQ(catcher.boxes[0].caption, "Fehler beim Speichern");
        }
        resources.expect_same();
        deldib(dib);
    }
}
#endif

// A BMP file of a depth other than 1, 4, 8, 16, 24 or 32 bits is one that no reader opens: the
// writer answers 0 and makes no file.
TEST(Writers, BmpRefusesDepthsNoReaderOpens)
{
    for (int bits : {2, 7, 48, 16, 32}) {
        SCOPED_TRACE(bits);
        dibst dib = newdib(5, 3, bits, nullptr, 0);
        ASSERT_TRUE(dib.pixels);
        testing_support::TempFile path("depth.bmp");
        bool stored = bits == 16 || bits == 32;
        EXPECT_EQ(SaveDib(dib, path.path(), 3, nullptr), stored ? 1 : 0);
        EXPECT_EQ(fs::exists(path.path()), stored);
        deldib(dib);
    }
}

} // namespace
