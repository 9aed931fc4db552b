// Bitmap reading and writing against ImageMagick's MagickCore on the same files: a 24-bit
// picture, an 8-bit RLE picture and a 32-bit bit-field picture of 2048 x 1536 pixels.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/fixtures.h"
#include "tessoran.h"

#ifdef TESSORAN_HAVE_MAGICKCORE
#include <magick/MagickCore.h>
#endif

namespace {

constexpr int width = 2048;
constexpr int height = 1536;

using bytes = std::vector<uint8_t>;

using testing_support::put32;

// A 2048 x 1536 bitmap with a 40-byte info header; `table` (colours or masks) follows it.
bytes bitmap(int bits, uint32_t compression, const bytes &table, const bytes &pixels)
{
    testing_support::bmp_builder file;
    file.width = width;
    file.height = height;
    file.bits = uint16_t(bits);
    file.compression = compression;
    file.table = table;
    file.pixels = pixels;
    return file.build();
}

bytes rgb24_file()
{
    bytes pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.insert(pixels.end(), {uint8_t(x), uint8_t(y), uint8_t(x ^ y)});
    return bitmap(24, 0, {}, pixels);
}

// Rows of encoded runs of 12 pixels and absolute runs of 20, as a paint program's output.
bytes rle8_file()
{
    bytes colours;
    for (int i = 0; i < 256; ++i)
        colours.insert(colours.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 0});
    bytes stream;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; x += 32) {
            stream.insert(stream.end(), {12, uint8_t(x / 32 + y)});
            stream.insert(stream.end(), {0, 20});
            for (int i = 0; i < 20; ++i)
                stream.push_back(uint8_t(x + i + y));
        }
        stream.insert(stream.end(), {0, 0});
    }
    stream.insert(stream.end(), {0, 1});
    return bitmap(8, 1, colours, stream);
}

bytes rgb32_bitfields_file()
{
    bytes masks;
    put32(masks, 0x00FF0000);
    put32(masks, 0x0000FF00);
    put32(masks, 0x000000FF);
    bytes pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.insert(pixels.end(), {uint8_t(x), uint8_t(y), uint8_t(x ^ y), 0xFF});
    return bitmap(32, 3, masks, pixels);
}

std::string temp_path(const char *name)
{
    return "/tmp/tessoran_bmp_bench." + std::to_string(getpid()) + "." + name;
}

// The three input files, written once and removed at exit.
const std::string &file_for(int kind)
{
    static const std::string paths[3] = {temp_path("rgb24.bmp"), temp_path("rle8.bmp"), temp_path("rgb32.bmp")};
    static bool written = [] {
        const bytes contents[3] = {rgb24_file(), rle8_file(), rgb32_bitfields_file()};
        for (int i = 0; i < 3; ++i) {
            FILE *f = std::fopen(paths[i].c_str(), "wb");
            std::fwrite(contents[i].data(), 1, contents[i].size(), f);
            std::fclose(f);
        }
        std::atexit([] {
            for (const std::string &p : paths)
                std::remove(p.c_str());
        });
        return true;
    }();
    (void)written;
    return paths[kind];
}

const char *kind_names[] = {"24-bit", "8-bit RLE", "32-bit bit fields"};

void BM_TessoranRead(benchmark::State &state)
{
    const std::string &path = file_for(int(state.range(0)));
    for (auto _ : state) {
        dibst dib = OpenDib(path.c_str(), 3, nullptr);
        if (!dib.pixels) {
            state.SkipWithError("the file did not open");
            break;
        }
        benchmark::DoNotOptimize(dib.pixels);
        deldib(dib);
    }
    state.SetLabel(kind_names[state.range(0)]);
    state.SetItemsProcessed(state.iterations() * width * height);
}
BENCHMARK(BM_TessoranRead)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_TessoranWrite24(benchmark::State &state)
{
    dibst dib = OpenDib(file_for(0).c_str(), 3, nullptr);
    std::string out = temp_path("out.bmp");
    for (auto _ : state)
        benchmark::DoNotOptimize(SaveDib(dib, out.c_str(), 3, nullptr));
    deldib(dib);
    std::remove(out.c_str());
    state.SetItemsProcessed(state.iterations() * width * height);
}
BENCHMARK(BM_TessoranWrite24)->Unit(benchmark::kMillisecond);

#ifdef TESSORAN_HAVE_MAGICKCORE
struct Magick {
    Magick() { MagickCoreGenesis("bmp_bench", MagickFalse); }
    ~Magick() { MagickCoreTerminus(); }
};

Image *magick_read(const std::string &path, ExceptionInfo *exception)
{
    ImageInfo *info = CloneImageInfo(nullptr);
    std::snprintf(info->filename, sizeof info->filename, "%s", path.c_str());
    Image *image = ReadImage(info, exception);
    DestroyImageInfo(info);
    return image;
}

void BM_MagickRead(benchmark::State &state)
{
    static Magick magick;
    const std::string &path = file_for(int(state.range(0)));
    ExceptionInfo *exception = AcquireExceptionInfo();
    for (auto _ : state) {
        Image *image = magick_read(path, exception);
        if (!image) {
            state.SkipWithError("ImageMagick did not open the file");
            break;
        }
        DestroyImage(image);
    }
    DestroyExceptionInfo(exception);
    state.SetLabel(kind_names[state.range(0)]);
    state.SetItemsProcessed(state.iterations() * width * height);
}
BENCHMARK(BM_MagickRead)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_MagickWrite24(benchmark::State &state)
{
    static Magick magick;
    ExceptionInfo *exception = AcquireExceptionInfo();
    Image *image = magick_read(file_for(0), exception);
    std::string out = "BMP3:" + temp_path("magick.bmp");
    ImageInfo *info = CloneImageInfo(nullptr);
    for (auto _ : state) {
        std::snprintf(image->filename, sizeof image->filename, "%s", out.c_str());
        benchmark::DoNotOptimize(WriteImage(info, image));
    }
    DestroyImageInfo(info);
    DestroyImage(image);
    DestroyExceptionInfo(exception);
    std::remove(temp_path("magick.bmp").c_str());
    state.SetItemsProcessed(state.iterations() * width * height);
}
BENCHMARK(BM_MagickWrite24)->Unit(benchmark::kMillisecond);
#endif

} // namespace

BENCHMARK_MAIN();
