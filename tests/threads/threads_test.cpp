// Several threads opening, drawing into, halftoning and saving different files at once each get
// exactly the bytes that the same work gives on one thread.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "front/codecs.h"
#include "support/support.h"
#include "tessoran.h"

namespace
{

namespace fs = std::filesystem;
using bytes = std::vector<uint8_t>;

// A picture with something in every part: a frame, crossing lines, an ellipse and a flood fill.
void draw_picture(const dibst &dib, int salt)
{
    int w = dib.info->bmiHeader.biWidth, h = dib.info->bmiHeader.biHeight;
    bool palette = dib.info->bmiHeader.biBitCount <= 8;
    auto colour = [&](int i) {
        return palette ? (i * 37 + salt) % (dib.info->bmiHeader.biBitCount == 4 ? 16 : 256)
                       : 0x102030 * (i + 1) + salt;
    };
    rechteck(dib, 0, 0, w - 1, h - 1, colour(1));
    line(dib, 0, 0, w - 1, h - 1, colour(2));
    line(dib, w - 1, 0, 0, h - 1, colour(3));
    FilledEllipse(dib, w / 4, h / 4, 3 * w / 4, 3 * h / 4, colour(4));
    ellipse(dib, 2, 2, w / 2, h / 2, colour(5));
    recht_filled(dib, w / 2, h / 2, w - 3, h - 3, colour(6));
    filldib(dib, 1, h - 2, colour(7), colour(8), 0, dib, 0, dib, 1, 0, dib);
}

struct job {
    int type;       // the format's type code
    std::string in; // a file of that format, written before the threads start
    int bits;       // the depth the writer takes
};

// Opens the job's file, draws into it, halftones a 24-bit image to 8 bits when the format also
// takes 8 (and outside Windows chooses its adaptive palette), saves to `out` and returns the
// bytes written and made (empty when a step failed).
bytes run(const job &j, const std::string &out, int salt)
{
    dibst dib = OpenDib(j.in.c_str(), j.type, nullptr);
    if (!dib.pixels)
        return {};
    draw_picture(dib, salt);
    dibst small = DIBHalftoneDIBXY(dib, 40, 30);
    int saved = SaveDib(dib, out.c_str(), j.type, nullptr);
    bytes result = saved ? testing_support::read_file(out) : bytes{};
    if (small.pixels) {
        // The halftone's own pixels join the result, so that a race there shows too.
        size_t n = size_t(small.stride) * small.info->bmiHeader.biHeight;
        result.insert(result.end(), small.pixels, small.pixels + n);
        deldib(small);
    }
#ifndef _WIN32
    // And the adaptive palette of a 24-bit image: its colours and pixels.
    dibst chosen = tessoran_adaptive_palette(dib, 1);
    if (chosen.pixels) {
        const auto *colours = reinterpret_cast<const uint8_t *>(chosen.info->bmiColors);
        result.insert(result.end(), colours, colours + 256 * sizeof(RGBQUAD));
        result.insert(result.end(), chosen.pixels, chosen.pixels + size_t(chosen.stride) * chosen.info->bmiHeader.biHeight);
        deldib(chosen);
    }
#endif
    deldib(dib);
    return result;
}

class Threads : public testing::Test
{
  protected:
    void SetUp() override
    {
        folder_ = fs::temp_directory_path() /
                  ("tessoran-threads-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                   "-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
        fs::create_directories(folder_);
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    std::string path(const std::string &name) const { return (folder_ / name).string(); }

    // One job per format that has a writer, at the first depth its writer takes: a drawn
    // width x height picture saved as `prefix`-NAME.NAME.
    std::vector<job> jobs_for_every_writer(const std::string &prefix, int width, int height) const
    {
        std::vector<job> jobs;
        for (int type = tessoran::first_type; type <= tessoran::last_type; ++type) {
            const tessoran::codec *c = tessoran::codec_for_type(type);
            if (!c->read || !c->write)
                continue;
            for (int bits : {8, 24, 4}) {
                dibst source = newdib(width, height, bits, nullptr, 0);
                EXPECT_TRUE(source.pixels);
                if (!source.pixels)
                    break;
                draw_picture(source, type);
                std::string in = path(prefix + "-" + c->name + "." + c->name);
                int saved = SaveDib(source, in.c_str(), type, nullptr);
                deldib(source);
                if (saved) {
                    jobs.push_back({type, in, bits});
                    break;
                }
            }
        }
        return jobs;
    }

    fs::path folder_;
};

constexpr int thread_count = 8;

// Runs `rounds` passes over the jobs on each of eight threads, each thread starting at its own
// job so that different codecs overlap; `same(thread, job)` tells whether that run gave the
// single-threaded result. Returns, per thread, the names of the formats that did not.
template <typename Check>
std::vector<std::string> on_threads(const std::vector<job> &jobs, int rounds, Check same)
{
    std::vector<std::string> failures(thread_count);
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < rounds; ++round)
                for (size_t k = 0; k < jobs.size(); ++k) {
                    size_t i = (k + size_t(t)) % jobs.size();
                    if (!same(t, i))
                        failures[t] += std::string(tessoran::codec_for_type(jobs[i].type)->name) + " ";
                }
        });
    for (auto &thread : threads)
        thread.join();
    return failures;
}

TEST_F(Threads, EachThreadGetsTheResultOfASingleThread)
{
#ifndef _WIN32
    testing_support::MessageCatcher quiet; // writers that refuse a depth say so in a box
#endif
    std::vector<job> jobs = jobs_for_every_writer("in", 57, 43);
    ASSERT_GE(jobs.size(), 2u);
    testing_support::LiveResources resources;

    // The single-threaded results.
    std::vector<bytes> expected;
    for (size_t i = 0; i < jobs.size(); ++i) {
        expected.push_back(run(jobs[i], path("alone-" + std::to_string(i)), int(i)));
        ASSERT_FALSE(expected.back().empty()) << tessoran::codec_for_type(jobs[i].type)->name;
    }

    std::atomic<int> mismatches{0};
    std::vector<std::string> failures = on_threads(jobs, 6, [&](int t, size_t i) {
        std::string out = path("t" + std::to_string(t) + "-" + std::to_string(i));
        bool same = run(jobs[i], out, int(i)) == expected[i];
        if (!same)
            ++mismatches;
        return same;
    });
    for (int t = 0; t < thread_count; ++t)
        EXPECT_EQ(failures[t], "") << "thread " << t;
    EXPECT_EQ(mismatches.load(), 0);
    resources.expect_same();
}

#ifndef _WIN32
// The percentages a window received, in order.
intptr_t record_progress(HWND window, unsigned message, uintptr_t wparam, intptr_t)
{
    if (message == 0x0400)
        static_cast<std::vector<int> *>(tessoran_window_user(window))->push_back(int(wparam));
    return 0;
}

// A host that gives each thread its own progress window, as a batch converter does: every
// window hears exactly the messages of its own thread's reads and saves, in the order that one
// thread alone gives them.
TEST_F(Threads, ProgressReachesEachThreadsOwnWindow)
{
    testing_support::MessageCatcher quiet;
    std::vector<job> jobs = jobs_for_every_writer("p", 31, 67);
    ASSERT_GE(jobs.size(), 2u);
    // Read and save with a window; the messages of both.
    auto heard = [&](const job &j, const std::string &out) {
        std::vector<int> percentages;
        HWND window = tessoran_create_window(record_progress, &percentages);
        dibst dib = OpenDib(j.in.c_str(), j.type, window);
        if (dib.pixels)
            SaveDib(dib, out.c_str(), j.type, window);
        deldib(dib);
        tessoran_destroy_window(window);
        return percentages;
    };
    std::vector<std::vector<int>> expected;
    for (size_t i = 0; i < jobs.size(); ++i) {
        expected.push_back(heard(jobs[i], path("p-alone-" + std::to_string(i))));
        EXPECT_FALSE(expected.back().empty()) << tessoran::codec_for_type(jobs[i].type)->name;
    }
    std::vector<std::string> failures = on_threads(jobs, 4, [&](int t, size_t i) {
        return heard(jobs[i], path("p-t" + std::to_string(t) + "-" + std::to_string(i))) == expected[i];
    });
    for (int t = 0; t < thread_count; ++t)
        EXPECT_EQ(failures[t], "") << "thread " << t;
}
#endif

} // namespace
