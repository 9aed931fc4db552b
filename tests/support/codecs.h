// Checks that every codec's tests make in the same way, for the codec's type code and a file
// name extension: a reader's core fed from memory, files opened and saved through OpenDib and
// SaveDib, a refused file, the writer's progress and depth refusal, and round trips from
// several threads at once.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "image/dib.h"
#include "io/reader.h"
#include "io/texts.h"
#include "support/peers.h"
#include "support/records.h"
#include "support/support.h"
#include "tessoran.h"

namespace testing_support {

// The reader's core over `file` in memory. The input lives on the heap, as read_file's does.
inline tessoran::read_result read_memory_with(tessoran::read_core core, const std::vector<uint8_t> &file,
                                              HWND window = nullptr)
{
    auto input = std::make_unique<tessoran::byte_input>();
    tessoran::input_from_memory(*input, file.data(), file.size());
    return core(*input, window);
}

// The reason the core gives for `file` read from memory: a record comes exactly when there is
// no reason, and it is released here.
inline tessoran::refusal reason_for(tessoran::read_core core, const std::vector<uint8_t> &file)
{
    tessoran::read_result r = read_memory_with(core, file);
    EXPECT_EQ(r.dib.pixels != nullptr, r.why == tessoran::refusal::none) << tessoran::refusal_name(r.why);
    if (r.dib.pixels)
        deldib(r.dib);
    return r.why;
}

// OpenDib of `file`, first written to a temporary file "in.<extension>".
inline dibst open_bytes(const std::vector<uint8_t> &file, int type, const std::string &extension,
                        HWND window = nullptr)
{
    TempFile path("in." + extension);
    write_file(path.path(), file);
    return OpenDib(path.path(), type, window);
}

// The bytes SaveDib writes for `dib` into a temporary file "out.<extension>"; the save must succeed.
inline std::vector<uint8_t> save_bytes(const dibst &dib, int type, const std::string &extension,
                                       HWND window = nullptr)
{
    TempFile path("out." + extension);
    EXPECT_EQ(SaveDib(dib, path.path(), type, window), 1);
    return read_file(path.path());
}

// A record opened through OpenDib, released when it goes: from bytes (first written to a
// temporary file "in.<extension>") or from a path.
class opened_record {
public:
    opened_record(const std::vector<uint8_t> &file, int type, const std::string &extension, HWND window = nullptr)
        : dib(open_bytes(file, type, extension, window))
    {
    }
    opened_record(const std::string &path, int type) : dib(OpenDib(path.c_str(), type, nullptr)) {}
    ~opened_record()
    {
        if (dib.pixels)
            deldib(dib);
    }
    opened_record(const opened_record &) = delete;
    opened_record &operator=(const opened_record &) = delete;

    bool ok() const { return dib.pixels != nullptr; }
    const BITMAPINFOHEADER &header() const { return dib.info->bmiHeader; }
    int width() const { return header().biWidth; }
    int height() const { return header().biHeight; }
    int bits() const { return header().biBitCount; }
    // Row y of the pixel block (0 is the bottom row).
    const uint8_t *row(int y) const { return dib.pixels + size_t(y) * size_t(dib.stride); }
    std::vector<uint8_t> row_bytes(int y) const { return std::vector<uint8_t>(row(y), row(y) + dib.stride); }
    const RGBQUAD &colour(int i) const { return dib.info->bmiColors[i]; }

    dibst dib;
};

// A row of a refusal table: what is wrong with the file, the file, and the reason and text
// the reader must refuse it with.
struct refused_file {
    const char *name;
    std::vector<uint8_t> file;
    tessoran::refusal why;
    const char *text;
};

// A file that the reader refuses for `why` with `text`: the core gives the error form and the
// reason, OpenDib the error form with the text, OpenDib sends its 0 and the reader's two (or the
// `percents` a reader with other steps sends), and nothing is left live.
inline void expect_refused(tessoran::read_core core, int type, const std::string &extension,
                           const std::vector<uint8_t> &file, tessoran::refusal why, const char *text,
                           const std::vector<int> &percents = {0, 0, 0})
{
    LiveResources resources;
    tessoran::read_result r = read_memory_with(core, file);
    EXPECT_EQ(r.why, why) << tessoran::refusal_name(r.why);
    EXPECT_EQ(r.dib.pixels, nullptr);
    EXPECT_EQ(r.dib.hinfo, nullptr);

    ProgressWindow window;
    dibst dib = open_bytes(file, type, extension, window.handle());
    EXPECT_EQ(dib.pixels, nullptr);
    EXPECT_EQ(dib.hinfo, nullptr);
    EXPECT_EQ(dib.hpalette, nullptr);
    EXPECT_STREQ(dib_error_text(dib), text);
    EXPECT_EQ(dib.haspalette, 0);
    EXPECT_EQ(window.percents, percents);
    resources.expect_same();
}

// A path in a folder that does not exist: the open text, and OpenDib's 0 and the reader's two.
inline void expect_missing_file_refused(const char *path)
{
    ProgressWindow window;
    dibst missing = OpenDib(path, 0, window.handle());
    EXPECT_EQ(missing.pixels, nullptr);
    EXPECT_STREQ(dib_error_text(missing), tessoran::texts::cannot_open);
    EXPECT_EQ(window.percents, (std::vector<int>{0, 0, 0}));
}

// The writer's progress: SaveDib's 0, the writer's 0, a percentage before each row and the
// writer's 0 for records of `bits` of 1 and 3 rows; SaveDib's 0 and the writer's two for a file
// that cannot be created; and no file for the error form.
inline void expect_writer_progress(int type, int bits, const std::string &extension)
{
    struct Case {
        int height;
        std::vector<int> percents;
    } cases[] = {{1, {0, 0, 100, 0}}, {3, {0, 0, 0, 50, 100, 0}}};
    for (const Case &c : cases) {
        dibst dib = newdib(3, c.height, bits, nullptr, 0);
        ProgressWindow window;
        save_bytes(dib, type, extension, window.handle());
        EXPECT_EQ(window.percents, c.percents);
        deldib(dib);
    }
    dibst dib = newdib(3, 2, 8, nullptr, 0);
    ProgressWindow window;
    EXPECT_EQ(SaveDib(dib, ("/nonexistent-folder/x." + extension).c_str(), type, window.handle()), 0);
    EXPECT_EQ(window.percents, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(SaveDib(tessoran::dib_error("x"), ("/nonexistent-folder/y." + extension).c_str(), type, nullptr), 0);
    deldib(dib);
}

#ifndef _WIN32
// A record of `bits` that the writer of `type` does not store: one message box with `text`
// under the colour format caption, no file, SaveDib's 0 and the writer's (no closing message),
// and nothing left live.
inline void expect_depth_refused(int type, int bits, const std::string &extension, const std::string &text)
{
    SCOPED_TRACE(bits);
    dibst dib = newdib(4, 4, bits, nullptr, 0);
    ASSERT_NE(dib.pixels, nullptr);
    TempFile path("refused." + extension);
    MessageCatcher catcher;
    ProgressWindow window;
    LiveResources resources;
    EXPECT_EQ(SaveDib(dib, path.path(), type, window.handle()), 0);
    EXPECT_EQ(catcher.boxes.size(), 1u);
    if (!catcher.boxes.empty()) {
        EXPECT_EQ(catcher.boxes[0].text, text);
        EXPECT_EQ(catcher.boxes[0].caption, "Falsches Farbformat");
        EXPECT_EQ(catcher.boxes[0].flags, 0x2040u);
    }
    EXPECT_FALSE(std::filesystem::exists(path.path()));
    EXPECT_EQ(window.percents, (std::vector<int>{0, 0}));
    resources.expect_same();
    deldib(dib);
}
#endif

#ifndef _WIN32
// Our files of random records at each of `depths` and a few sizes, read by ImageMagick's convert
// and by netpbm's `netpbm_tool` (pcxtoppm, tgatoppm, ...), where they are installed: both see
// the pixels of the record.
inline void expect_peers_read_our_files(int type, const std::string &extension,
                                        const std::vector<int> &depths, uint32_t seed,
                                        const std::string &netpbm_tool)
{
    bool magick = peer_installed("convert"), netpbm = peer_installed(netpbm_tool);
    if (!magick && !netpbm)
        GTEST_SKIP() << "neither ImageMagick's convert nor netpbm's " << netpbm_tool << " is installed";
    std::mt19937 rng(seed);
    for (int bits : depths)
        for (auto [width, height] : {std::pair{1, 1}, {17, 3}, {40, 9}}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, width " + std::to_string(width));
            dibst dib = make_record(width, height, bits, random_values(rng, width, height, bits, 3));
            TempFile path("ours." + extension);
            ASSERT_EQ(SaveDib(dib, path.path(), type, nullptr), 1);
            std::vector<uint8_t> peer;
            if (magick) {
                ASSERT_TRUE(magick_rgb(path.path(), &peer));
                EXPECT_TRUE(peer == rgb_of(dib)) << "ImageMagick reads other pixels";
            }
            if (netpbm) {
                ppm_image image;
                ASSERT_TRUE(run_peer(netpbm_tool + " " + quoted(path.path()), &peer));
                ASSERT_TRUE(parse_ppm(peer, &image));
                EXPECT_TRUE(image.rgb == rgb_of(dib)) << netpbm_tool << " reads other pixels";
            }
            deldib(dib);
        }
}
#endif

// Four threads, each saving and opening again ten random records of the `depths` in turn, each
// in a file of its own: every record comes back with its colours.
inline void expect_threaded_round_trips(int type, const std::string &extension, const std::vector<int> &depths)
{
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, type, &extension, &depths, &failures] {
            std::mt19937 rng(uint32_t(100 + t));
            for (int round = 0; round < 10; ++round) {
                int bits = depths[size_t(round) % depths.size()];
                int width = 5 + t * 7 + round, height = 3 + round % 4;
                dibst dib = make_record(width, height, bits, random_values(rng, width, height, bits, 4));
                TempFile path("thread." + std::to_string(t) + "." + extension);
                dibst back = SaveDib(dib, path.path(), type, nullptr) == 1 ? OpenDib(path.path(), type, nullptr)
                                                                           : tessoran::dib_error(nullptr);
                if (!back.pixels || rgb_of(back) != rgb_of(dib))
                    ++failures[size_t(t)];
                deldib(back);
                deldib(dib);
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

} // namespace testing_support
