// filldib against the memory limit and against OpenCV's flood fill.
//
// Cases: a whole 4096 x 4096 image at 8 and 24 bits filled flat, with the linear gradient and
// with the radial one, and a one-pixel-wide spiral corridor over 1024 x 1024 at 8 bits. Each is
// measured three ways:
//   filldib  the library's fill (it also writes a 1-bit mark image);
//   loop     a plain loop writing the same final pixels (the memory limit);
//   opencv   cv::floodFill, 4-connected with a fixed range of 0, where OpenCV is installed
//            (flat colours only: it has no gradients).
// The images are restored outside the timed part before every iteration.
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "summary.h"
#include "support/fixtures.h"
#include "tessoran.h"

#ifdef TESSORAN_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace {

enum class shape { whole, spiral };

struct fill_case {
    shape region;
    int size, bits, kind;
};

// The case's image, its pixels before and after the fill, and the fill's arguments.
struct fixture {
    dibst target, mark;
    std::vector<BYTE> before, after;
    int x = 0, y = 0, c1, c2;
    int kind;
    size_t bytes;

    explicit fixture(const fill_case &c) : kind(c.kind)
    {
        target = newdib(c.size, c.size, c.bits, nullptr, 0);
        mark = newdib(c.size, c.size, 1, nullptr, 0);
        bytes = size_t(target.stride) * c.size;
        c1 = c.bits == 24 ? 0x2040C0 : 200;
        c2 = c.bits == 24 ? 0xF08010 : 20;
        if (c.region == shape::spiral) {
            std::vector<BYTE> walls = testing_support::spiral_walls(c.size);
            for (int row = 0; row < c.size; ++row) {
                BYTE *line = target.pixels + size_t(c.size - 1 - row) * target.stride;
                for (int col = 0; col < c.size; ++col)
                    line[col] = walls[size_t(row) * c.size + col];
            }
        } else {
            x = y = c.size / 2;
        }
        before.assign(target.pixels, target.pixels + bytes);
        run_fill();
        after.assign(target.pixels, target.pixels + bytes);
    }
    ~fixture()
    {
        deldib(target);
        deldib(mark);
    }
    fixture(const fixture &) = delete;
    fixture &operator=(const fixture &) = delete;

    void restore()
    {
        std::memcpy(target.pixels, before.data(), bytes);
        std::memset(mark.pixels, 0, size_t(mark.stride) * mark.info->bmiHeader.biHeight);
    }
    void run_fill()
    {
        dibst none{};
        filldib(target, x, y, c1, c2, 0, none, 0, mark, kind, 7, none);
    }
};

void set_counters(benchmark::State &state, const fixture &f)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes));
}

void bm_filldib(benchmark::State &state, fill_case c)
{
    fixture f(c);
    for (auto _ : state) {
        state.PauseTiming();
        f.restore();
        state.ResumeTiming();
        f.run_fill();
        benchmark::ClobberMemory();
    }
    set_counters(state, f);
}

void bm_loop(benchmark::State &state, fill_case c)
{
    fixture f(c);
    // The byte offsets of the pixels the fill changes, for the spiral; whole images are written
    // row by row from the final pixels.
    std::vector<size_t> changed;
    if (c.region == shape::spiral)
        for (size_t i = 0; i < f.bytes; ++i)
            if (f.before[i] != f.after[i])
                changed.push_back(i);
    const BYTE colour = BYTE(f.c1);
    for (auto _ : state) {
        state.PauseTiming();
        f.restore();
        state.ResumeTiming();
        if (c.region == shape::spiral) {
            for (size_t offset : changed)
                f.target.pixels[offset] = colour;
        } else {
            for (size_t row = 0; row < f.bytes; row += size_t(f.target.stride))
                std::memcpy(f.target.pixels + row, f.after.data() + row, size_t(f.target.stride));
        }
        benchmark::ClobberMemory();
    }
    if (std::memcmp(f.target.pixels, f.after.data(), f.bytes) != 0)
        state.SkipWithError("the loop did not write the fill's pixels");
    set_counters(state, f);
}

#ifdef TESSORAN_HAVE_OPENCV
void bm_opencv(benchmark::State &state, fill_case c)
{
    fixture f(c);
    int type = c.bits == 24 ? CV_8UC3 : CV_8UC1;
    // OpenCV's rows run top-down; its own copy of the image, filled in place.
    cv::Mat pristine(c.size, c.size, type), image(c.size, c.size, type);
    for (int row = 0; row < c.size; ++row)
        std::memcpy(pristine.ptr(row), f.before.data() + size_t(c.size - 1 - row) * f.target.stride,
                    size_t(c.size) * (c.bits / 8));
    cv::Scalar colour =
        c.bits == 24 ? cv::Scalar(f.c1 >> 16 & 0xFF, f.c1 >> 8 & 0xFF, f.c1 & 0xFF) : cv::Scalar(f.c1);
    for (auto _ : state) {
        state.PauseTiming();
        pristine.copyTo(image);
        state.ResumeTiming();
        cv::floodFill(image, cv::Point(f.x, f.y), colour, nullptr, cv::Scalar::all(0), cv::Scalar::all(0),
                      4 | cv::FLOODFILL_FIXED_RANGE);
        benchmark::ClobberMemory();
    }
    set_counters(state, f);
}
#else
void bm_opencv_missing(benchmark::State &state, fill_case)
{
    state.SkipWithError("OpenCV is not installed (libopencv-imgproc-dev): no peer row");
    for (auto _ : state)
        break;
}
#endif

void register_cases()
{
    struct named {
        const char *name;
        fill_case c;
        bool peer;
    } cases[] = {
        {"whole4096/8bit/flat", {shape::whole, 4096, 8, 0}, true},
        {"whole4096/8bit/linear", {shape::whole, 4096, 8, 2}, false},
        {"whole4096/8bit/radial", {shape::whole, 4096, 8, 4}, false},
        {"whole4096/24bit/flat", {shape::whole, 4096, 24, 0}, true},
        {"whole4096/24bit/linear", {shape::whole, 4096, 24, 2}, false},
        {"whole4096/24bit/radial", {shape::whole, 4096, 24, 4}, false},
        {"spiral1024/8bit/flat", {shape::spiral, 1024, 8, 0}, true},
    };
    for (const named &n : cases) {
        std::string name = n.name;
        benchmark::RegisterBenchmark(("filldib/" + name).c_str(), bm_filldib, n.c)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("loop/" + name).c_str(), bm_loop, n.c)->Unit(benchmark::kMillisecond);
        if (!n.peer)
            continue;
#ifdef TESSORAN_HAVE_OPENCV
        benchmark::RegisterBenchmark(("opencv/" + name).c_str(), bm_opencv, n.c)
            ->Unit(benchmark::kMillisecond);
#else
        benchmark::RegisterBenchmark(("opencv/" + name).c_str(), bm_opencv_missing, n.c);
#endif
    }
}

} // namespace

int main(int argc, char **argv)
{
    register_cases();
    std::vector<bench_summary::line> lines;
    struct goal {
        const char *name, *work;
        bool peer;
        double limit_goal, peer_goal;
    } goals[] = {
        {"whole4096/8bit/flat", "filldib flat 4096 x 4096, 8-bit", true, 3, 1},
        {"whole4096/8bit/linear", "filldib linear gradient 4096 x 4096, 8-bit", false, 4, 0},
        {"whole4096/8bit/radial", "filldib radial gradient 4096 x 4096, 8-bit", false, 4, 0},
        {"whole4096/24bit/flat", "filldib flat 4096 x 4096, 24-bit", true, 0, 0},
        {"whole4096/24bit/linear", "filldib linear gradient 4096 x 4096, 24-bit", false, 0, 0},
        {"whole4096/24bit/radial", "filldib radial gradient 4096 x 4096, 24-bit", false, 0, 0},
        {"spiral1024/8bit/flat", "filldib one-pixel spiral 1024 x 1024, 8-bit", true, 0, 1},
    };
    for (const goal &g : goals) {
        std::string name = g.name;
        lines.push_back({g.work, "filldib/" + name, "loop/" + name,
                         g.peer ? std::vector<std::string>{"opencv/" + name} : std::vector<std::string>{},
                         g.limit_goal, g.peer_goal});
    }
    return bench_summary::run(argc, argv, lines);
}
