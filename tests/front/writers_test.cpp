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

} // namespace
