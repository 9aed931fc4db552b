// Halftone conversion of a 4096 x 4096 photo-like 24-bit image: at its own size and resampled
// to half and double size, against memcpy of the same bytes (the floor for any pass over them)
// and against ImageMagick's ordered dither "o8x8,6" (6 levels per channel on an 8 x 8 map).
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "summary.h"
#include "tessoran.h"

#ifdef TESSORAN_HAVE_MAGICKCORE
#include <magick/MagickCore.h>
#endif

namespace {

constexpr int side = 4096;

// Smooth gradients and soft bands with a little sensor noise: rests of all sizes and slowly
// varying levels, as in a photograph.
dibst make_photo()
{
    dibst dib = newdib(side, side, 24, nullptr, 0);
    std::mt19937 random(2026);
    std::uniform_int_distribution<int> noise(-6, 6);
    for (int y = 0; y < side; ++y) {
        BYTE *p = dib.pixels + size_t(y) * dib.stride;
        for (int x = 0; x < side; ++x, p += 3) {
            double u = x / double(side), v = y / double(side);
            double red = 150 + 90 * std::sin(6.0 * u + 2.0 * v) + 10 * std::sin(40.0 * v);
            double green = 120 + 80 * std::cos(4.0 * v - 3.0 * u) + 12 * std::sin(25.0 * u * v);
            double blue = 100 + 70 * std::sin(5.0 * (u + v)) + 20 * u;
            auto clamp = [&](double c) { return BYTE(std::lround(std::fmin(255.0, std::fmax(0.0, c + noise(random))))); };
            p[0] = clamp(blue), p[1] = clamp(green), p[2] = clamp(red);
        }
    }
    return dib;
}

const dibst &photo()
{
    static const dibst dib = make_photo();
    return dib;
}

size_t photo_bytes()
{
    return size_t(photo().stride) * side;
}

void memcpy_of_the_pixels(benchmark::State &state)
{
    std::vector<BYTE> copy(photo_bytes());
    for (auto _ : state) {
        std::memcpy(copy.data(), photo().pixels, copy.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(photo_bytes()));
    state.SetItemsProcessed(int64_t(state.iterations()) * side * side);
}

// Each iteration includes making and releasing the result record, as a caller pays for both.
void halftone(benchmark::State &state)
{
    for (auto _ : state) {
        dibst result = DIBHalftoneDIB(photo());
        benchmark::DoNotOptimize(result.pixels);
        deldib(result);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(photo_bytes()));
    state.SetItemsProcessed(int64_t(state.iterations()) * side * side);
}

// Resampled to a square of the given side; items are result pixels.
void halftone_resampled(benchmark::State &state)
{
    const int target = int(state.range(0));
    for (auto _ : state) {
        dibst result = DIBHalftoneDIBXY(photo(), target, target);
        if (!result.pixels) {
            state.SkipWithError("the result could not be allocated");
            break;
        }
        benchmark::DoNotOptimize(result.pixels);
        deldib(result);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * target * target);
}

#ifdef TESSORAN_HAVE_MAGICKCORE
// One thread, like the library. The image is built from the same bytes outside the timed part;
// the dither then posterizes it in place.
void magickcore_ordered_dither(benchmark::State &state)
{
    static const bool started = [] {
        MagickCoreGenesis("halftone_bench", MagickFalse);
        return SetMagickResourceLimit(ThreadResource, 1) == MagickTrue;
    }();
    benchmark::DoNotOptimize(started);
    ExceptionInfo *exception = AcquireExceptionInfo();
    std::vector<BYTE> packed(size_t(side) * side * 3);
    for (int y = 0; y < side; ++y) // top row first, as ImageMagick stores rows
        std::memcpy(&packed[size_t(y) * side * 3], photo().pixels + size_t(side - 1 - y) * photo().stride,
                    size_t(side) * 3);
    for (auto _ : state) {
        state.PauseTiming();
        Image *image = ConstituteImage(side, side, "BGR", CharPixel, packed.data(), exception);
        state.ResumeTiming();
        if (!image || !OrderedPosterizeImage(image, "o8x8,6", exception)) {
            state.SkipWithError("ImageMagick's ordered dither failed");
            if (image)
                DestroyImage(image);
            break;
        }
        state.PauseTiming();
        DestroyImage(image);
        state.ResumeTiming();
    }
    DestroyExceptionInfo(exception);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(photo_bytes()));
    state.SetItemsProcessed(int64_t(state.iterations()) * side * side);
}
#else
void magickcore_ordered_dither(benchmark::State &state)
{
    state.SkipWithError("MagickCore is not installed (libmagickcore-6.q16-dev): no peer to compare with");
}
#endif

} // namespace

BENCHMARK(memcpy_of_the_pixels)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(halftone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(halftone_resampled)->Arg(side / 2)->Arg(side * 2)->ArgName("side")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(magickcore_ordered_dither)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    const dibst &image = photo(); // made once, before any timing
    const int status = bench_summary::run(
        argc, argv,
        {
            {"DIBHalftoneDIB 4096 x 4096", "halftone/real_time", "memcpy_of_the_pixels/real_time",
             {"magickcore_ordered_dither/real_time"}, 2, 0},
            {"DIBHalftoneDIBXY 4096 x 4096 to 2048 x 2048", "halftone_resampled/side:2048/real_time", "", {}, 0, 0},
            {"DIBHalftoneDIBXY 4096 x 4096 to 8192 x 8192", "halftone_resampled/side:8192/real_time", "", {}, 0, 0},
        });
    deldib(image);
    return status;
}
