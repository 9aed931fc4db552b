// Every input that once crashed, leaked or hung a reader, kept under
// tests/data/fuzz-regressions/<type name>/, opened again as the fuzz driver opens it: through
// OpenDib with the type of its folder, the writer run on what opens, and nothing left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "front/codecs.h"
#include "support/support.h"
#include "tessoran.h"

namespace
{

namespace fs = std::filesystem;

TEST(FuzzRegressions, EveryKeptInputOpensOrFailsAndReleasesEverything)
{
    fs::path root = fs::path(TESSORAN_TEST_DATA) / "fuzz-regressions";
    ASSERT_TRUE(fs::is_directory(root)) << root;
#ifndef _WIN32
    testing_support::MessageCatcher quiet;
#endif
    testing_support::TempFile out("replay.out");
    int replayed = 0;
    for (const auto &folder : fs::directory_iterator(root)) {
        if (!folder.is_directory())
            continue;
        std::string name = folder.path().filename().string();
        int type = tessoran::type_for_name(name.c_str());
        ASSERT_NE(type, 0) << "folder " << name << " names no type";
        if (!tessoran::codec_for_type(type)->read)
            continue;
        for (const auto &input : fs::directory_iterator(folder.path())) {
            SCOPED_TRACE(input.path().string());
            testing_support::LiveResources resources;
            dibst dib = OpenDib(input.path().string().c_str(), type, nullptr);
            if (dib.pixels) {
                if (int64_t(dib.stride) * dib.info->bmiHeader.biHeight <= (1 << 10))
                    SaveDib(dib, out.path(), type, nullptr);
                deldib(dib);
            }
            resources.expect_same();
            ++replayed;
        }
    }
    if (replayed == 0)
        GTEST_SKIP() << "no kept input has a reader in this build";
}

} // namespace
