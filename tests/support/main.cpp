// The main of every test program. On the project's own platform layer a listener checks after
// each test that the test released every global block, palette and file it took.
#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/support.h"
#include "tessoran.h"

#ifndef _WIN32
namespace {

// A failure found after a test has ended cannot fail that test any more, so the listener
// reports it and makes the program's exit status fail.
bool leaked = false;

class LeakListener : public ::testing::EmptyTestEventListener {
    tessoran_resources before_{};

    void OnTestStart(const ::testing::TestInfo &) override { before_ = tessoran_resource_counts(); }

    void OnTestEnd(const ::testing::TestInfo &test) override
    {
        tessoran_resources after = tessoran_resource_counts();
        if (after.global_blocks != before_.global_blocks || after.palettes != before_.palettes ||
            after.files != before_.files) {
            std::fprintf(stderr, "LEAK in %s.%s: global blocks %+d, palettes %+d, files %+d\n",
                         test.test_suite_name(), test.name(), after.global_blocks - before_.global_blocks,
                         after.palettes - before_.palettes, after.files - before_.files);
            leaked = true;
        }
    }
};

} // namespace
#endif

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
#ifndef _WIN32
    ::testing::UnitTest::GetInstance()->listeners().Append(new LeakListener);
#endif
    int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(testing_support::scratch_folder(), ignored);
#ifndef _WIN32
    if (leaked)
        result = 1;
#endif
    return result;
}
