// Every reader and writer when memory runs short: each GlobalAlloc and each CreatePalette that
// opening or saving a file makes is failed in turn. A reader then gives its format's memory text,
// a writer answers 0 and leaves no file, and neither leaves a block, palette or file open.
// The fault hook is the Linux platform layer's (the Windows build calls the system's own).
#include <gtest/gtest.h>

#ifndef _WIN32

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "front/codecs.h"
#include "io/texts.h"
#include "platform/platform.h"
#include "support/support.h"
#include "tessoran.h"

namespace
{

namespace fs = std::filesystem;
using testing_support::LiveResources;
using testing_support::MessageCatcher;
using testing_support::TempFile;

struct format_case {
    int type;
    int bits;
    const char *memory_text; // the reader's text when a block cannot be had
};

// The JPEG codec library's own text when the pixel block it decodes into cannot be had (the
// reader's text covers the record's other block).
const char jpeg_pixel_block_text[] = "Not enough memory for the pixel block of 37 x 23 pixels";

// Every type at each depth its writer takes (1-bit where the writer has it, so that the
// readers' 1-bit paths allocate too).
const format_case cases[] = {
    {3, 1, tessoran::texts::load_failed},  {3, 4, tessoran::texts::load_failed},
    {3, 8, tessoran::texts::load_failed},  {3, 24, tessoran::texts::load_failed},
    {4, 8, tessoran::texts::load_failed},  {4, 24, tessoran::texts::load_failed},
    {11, 4, tessoran::texts::load_failed}, {11, 8, tessoran::texts::load_failed},
    {5, 4, tessoran::texts::load_failed},  {5, 8, tessoran::texts::load_failed},
    {6, 4, tessoran::texts::no_memory},    {6, 8, tessoran::texts::no_memory},
    {9, 8, tessoran::texts::no_memory},    {7, 24, tessoran::texts::no_memory},
    {8, 24, tessoran::texts::no_memory},   {10, 4, tessoran::texts::no_memory},
    {10, 8, tessoran::texts::no_memory},   {10, 24, tessoran::texts::no_memory},
    {12, 8, tessoran::texts::no_memory},   {12, 24, tessoran::texts::no_memory},
    {13, 4, tessoran::texts::no_memory},   {13, 8, tessoran::texts::no_memory},
    {13, 24, tessoran::texts::no_memory},
};

// A record of random pixels and colours.
dibst random_record(int bits, std::mt19937 &random)
{
    dibst dib = newdib(37, 23, bits, nullptr, 0);
    auto *bytes = static_cast<uint8_t *>(dib.pixels);
    for (size_t n = 0; n < size_t(dib.stride) * 23; ++n)
        bytes[n] = uint8_t(random() % 4 * 85); // few values: the run-length writers make runs
    if (bits <= 8)
        for (int n = 0; n < (1 << bits); ++n)
            dib.palentries[n] = {uint8_t(random()), uint8_t(random()), uint8_t(random()), 0};
    return dib;
}

std::string name_of(const format_case &c)
{
    return std::string(tessoran::codec_for_type(c.type)->name) + " at " + std::to_string(c.bits) + " bits";
}

// The calls of each kind that `run` makes when nothing fails.
tessoran_platform::fault_counts calls_made(const std::function<void()> &run)
{
    tessoran_platform::plan_faults(0, 0);
    run();
    return tessoran_platform::faults_counted();
}

enum fault_kind { block_fault, palette_fault };

// `check` run once with each call of each kind that `run` makes failed in turn.
void each_fault(const tessoran_platform::fault_counts &counts,
                const std::function<void(fault_kind, const std::string &)> &check)
{
    for (long n = 1; n <= counts.blocks; ++n) {
        tessoran_platform::plan_faults(n, 0);
        check(block_fault, "GlobalAlloc " + std::to_string(n) + " of " + std::to_string(counts.blocks));
    }
    for (long n = 1; n <= counts.palettes; ++n) {
        tessoran_platform::plan_faults(0, n);
        check(palette_fault, "CreatePalette " + std::to_string(n) + " of " + std::to_string(counts.palettes));
    }
    tessoran_platform::plan_faults(0, 0);
}

TEST(MemoryFaults, ReadersGiveTheirMemoryTextAndLeakNothing)
{
    std::mt19937 random(25);
    MessageCatcher quiet;
    for (const format_case &c : cases) {
        SCOPED_TRACE(name_of(c));
        const std::string extension = tessoran::codec_for_type(c.type)->name;
        TempFile file("faults." + extension);
        dibst dib = random_record(c.bits, random);
        ASSERT_EQ(SaveDib(dib, file.path(), c.type, nullptr), 1);
        deldib(dib);

        const auto counts = calls_made([&] {
            dibst opened = OpenDib(file.path(), c.type, nullptr);
            ASSERT_NE(opened.pixels, nullptr);
            deldib(opened);
        });
        EXPECT_GT(counts.blocks, 0);
        each_fault(counts, [&](fault_kind kind, const std::string &fault) {
            SCOPED_TRACE(fault);
            LiveResources resources;
            dibst opened = OpenDib(file.path(), c.type, nullptr);
            if (kind == block_fault) {
                EXPECT_EQ(opened.pixels, nullptr);
                EXPECT_EQ(opened.hinfo, nullptr);
                EXPECT_EQ(opened.hpalette, nullptr);
                const std::string text = dib_error_text(opened);
                const bool jpeg = c.type == 7 || c.type == 8;
                if (!(jpeg && text == jpeg_pixel_block_text)) {
                    EXPECT_EQ(text, c.memory_text);
                }
            } else {
                // As from newdib: the record is whole, its pixels and colour table read, and only
                // a palette handle is missing; the host can make one from the colour table.
                EXPECT_NE(opened.pixels, nullptr);
            }
            deldib(opened);
            resources.expect_same();
        });
    }
}

TEST(MemoryFaults, WritersFailLeavingNoFileAndLeakNothing)
{
    std::mt19937 random(30);
    MessageCatcher quiet;
    for (const format_case &c : cases) {
        SCOPED_TRACE(name_of(c));
        const std::string extension = tessoran::codec_for_type(c.type)->name;
        dibst dib = random_record(c.bits, random);
        TempFile file("faults." + extension);
        const auto counts = calls_made([&] {
            ASSERT_EQ(SaveDib(dib, file.path(), c.type, nullptr), 1);
            fs::remove(file.path());
        });
        each_fault(counts, [&](fault_kind, const std::string &fault) {
            SCOPED_TRACE(fault);
            LiveResources resources;
            EXPECT_EQ(SaveDib(dib, file.path(), c.type, nullptr), 0);
            EXPECT_FALSE(fs::exists(file.path()));
            resources.expect_same();
            fs::remove(file.path());
        });
        deldib(dib);
    }
}

} // namespace

#endif
