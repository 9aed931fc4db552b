// Bitmap reading and writing against ImageMagick's MagickCore on the same files: a 24-bit
// picture, an 8-bit RLE picture and a 32-bit bit-field picture of 2048 x 1536 pixels.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench.h"
#include "summary.h"
#include "support/fixtures.h"
#include "tessoran.h"

#if __has_include(<stb/stb_image.h>)
// Set here from the header's presence, not by the build; BM_StbRead further down depends on it.
// STBI_ONLY_BMP leaves the other decoders out, and the implementation macro must come before the
// include.
#define TESSORAN_HAVE_STB 1
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#include <stb/stb_image.h>
#endif

#ifdef TESSORAN_HAVE_MAGICKCORE
#include <magick/MagickCore.h>
#endif

namespace {

// The width is a multiple of 4, so the uncompressed rows need no padding bytes: 6144 bytes at 24
// bits, 8192 at 32. The generators below emit none, so another width could break the 24-bit file.
// The RLE generator also needs a multiple of 32.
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

// Bytes go in blue, green, red order, the order of the BMP format. The casts wrap at 256, so x =
// 300 gives blue 44. The pixels come to 2048 x 1536 x 3 = 9,437,184 bytes.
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
    // A colour entry is four bytes: blue, green, red and a zero. Index 200 becomes 200, 55, 100,
    // 0.
    for (int i = 0; i < 256; ++i)
        colours.insert(colours.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 0});
    bytes stream;
    for (int y = 0; y < height; ++y) {
        // One step covers 12 + 20 = 32 pixels in 2 + 2 + 20 = 24 bytes. A row is 64 steps and its
        // end mark, 1538 bytes in place of 2048.
        for (int x = 0; x < width; x += 32) {
            stream.insert(stream.end(), {12, uint8_t(x / 32 + y)});
            // A zero followed by a count of 3 or more starts an absolute run; 0, 1 and 2 in that
            // place are escapes. An odd count would need a padding byte after the indices, and 20
            // does not.
            stream.insert(stream.end(), {0, 20});
            for (int i = 0; i < 20; ++i)
                stream.push_back(uint8_t(x + i + y));
        }
        // 0, 0 ends the row; the 0, 1 after the last row ends the bitmap.
        stream.insert(stream.end(), {0, 0});
    }
    stream.insert(stream.end(), {0, 1});
    return bitmap(8, 1, colours, stream);
}

bytes rgb32_bitfields_file()
{
    // The masks go in red, green, blue order. They match the byte order below: x = 1, y = 2 gives
    // bytes 01 02 03 FF, read as 0xFF030201, so red is 3. The 0xFF byte lies outside all three
    // masks.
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

// The process id keeps two runs at once from sharing files. Within one run the same name gives the
// same path, which BM_MagickWrite24 relies on to remove its output.
std::string temp_path(const char *name)
{
    return "/tmp/tessoran_bmp_bench." + std::to_string(getpid()) + "." + name;
}

// The three input files, written once and removed at exit.
const std::string &file_for(int kind)
{
    // The order of the paths, of `contents` below and of kind_names must agree, since `kind` (0 to
    // 2) indexes them. The benchmarks call this before their loops, so making the files is not
    // timed.
    static const std::string paths[3] = {temp_path("rgb24.bmp"), temp_path("rle8.bmp"), temp_path("rgb32.bmp")};
    static bool written = [] {
        const bytes contents[3] = {rgb24_file(), rle8_file(), rgb32_bitfields_file()};
        for (int i = 0; i < 3; ++i) {
            FILE *f = std::fopen(paths[i].c_str(), "wb");
            std::fwrite(contents[i].data(), 1, contents[i].size(), f);
            std::fclose(f);
        }
        // Registered after `paths` is constructed, so at exit it runs before that array is
        // destroyed and can still read the names.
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
        // Keeps the result in use for the optimiser. The release that follows is inside the timed
        // loop, so a pass counts opening, decoding and freeing.
        benchmark::DoNotOptimize(dib.pixels);
        deldib(dib);
    }
    state.SetLabel(kind_names[state.range(0)]);
    // Items are pixels, which makes the rates of files with different sizes comparable. The
    // iteration count comes first to keep the product in its wider type: 683 passes of 3,145,728
    // pixels already exceed a 32-bit int.
    state.SetItemsProcessed(state.iterations() * width * height);
}
// The range includes both ends and yields the names /0, /1 and /2, which main uses to find the
// results.
BENCHMARK(BM_TessoranRead)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_TessoranWrite24(benchmark::State &state)
{
    // The picture is decoded once ahead of the loop, so only SaveDib is timed, writing over the
    // same output path on each pass.
    dibst dib = OpenDib(file_for(0).c_str(), 3, nullptr);
    std::string out = temp_path("out.bmp");
    for (auto _ : state)
        benchmark::DoNotOptimize(SaveDib(dib, out.c_str(), 3, nullptr));
    deldib(dib);
    std::remove(out.c_str());
    state.SetItemsProcessed(state.iterations() * width * height);
}
BENCHMARK(BM_TessoranWrite24)->Unit(benchmark::kMillisecond);

// The limits: the same bytes read from the file into a buffer with one read, written to a file
// with one write, and the decoded pixels copied with memcpy.
void BM_ReadSameBytes(benchmark::State &state)
{
    const std::string &path = file_for(int(state.range(0)));
    bytes buffer;
    for (auto _ : state) {
        int fd = open(path.c_str(), O_RDONLY);
        off_t size = lseek(fd, 0, SEEK_END);
        lseek(fd, 0, SEEK_SET);
        // Only the first pass allocates; later ones find the buffer already at this size. The seek
        // back to the start is needed because the read begins at the current offset.
        buffer.resize(size_t(size));
        if (fd < 0 || read(fd, buffer.data(), buffer.size()) != ssize_t(buffer.size()))
            state.SkipWithError("the file could not be read");
        close(fd);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetLabel(kind_names[state.range(0)]);
    state.SetItemsProcessed(state.iterations() * width * height);
}
BENCHMARK(BM_ReadSameBytes)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_WriteSameBytes24(benchmark::State &state)
{
    const bytes contents = rgb24_file();
    const std::string out = temp_path("same.bmp");
    for (auto _ : state) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // A short write counts as a failure too. Nothing here forces the data to disk, so the time
        // is that of handing the bytes to the system.
        if (fd < 0 || write(fd, contents.data(), contents.size()) != ssize_t(contents.size()))
            state.SkipWithError("the file could not be written");
        close(fd);
    }
    std::remove(out.c_str());
    state.SetItemsProcessed(state.iterations() * width * height);
}
BENCHMARK(BM_WriteSameBytes24)->Unit(benchmark::kMillisecond);

void BM_MemcpyPixels24(benchmark::State &state)
{
    const bytes source(size_t(width) * height * 3, 0x5A);
    // The vector zeroes its bytes, so the destination's memory has been touched before timing
    // starts.
    bytes copy(source.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), source.data(), copy.size());
        benchmark::DoNotOptimize(copy.data());
        // Makes the compiler assume the copy is read, so it can't drop the repeated memcpy.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * width * height);
}
BENCHMARK(BM_MemcpyPixels24)->Unit(benchmark::kMillisecond);

#ifdef TESSORAN_HAVE_STB
// stb_image from the file's bytes in memory, the bytes read once outside the timed part.
void BM_StbRead(benchmark::State &state)
{
    const std::string &path = file_for(int(state.range(0)));
    bytes file = bench_support::file_bytes(path);
    for (auto _ : state) {
        int w, h, channels;
        // The final 0 keeps the channel count stb_image finds in the file. It does not support RLE
        // bitmaps, so kind 1 ends in the error below.
        stbi_uc *pixels = stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &channels, 0);
        if (!pixels) {
            state.SkipWithError("stb_image did not decode the file");
            break;
        }
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
    state.SetLabel(kind_names[state.range(0)]);
    state.SetItemsProcessed(state.iterations() * width * height);
}
BENCHMARK(BM_StbRead)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
#endif

#ifdef TESSORAN_HAVE_MAGICKCORE
using bench_support::magick_read;
using Magick = bench_support::magick_session;

void BM_MagickRead(benchmark::State &state)
{
    const std::string &path = file_for(int(state.range(0)));
    bench_support::time_magick_reads(state,
                                     [&](ExceptionInfo *exception) { return magick_read(path, exception); });
    state.SetLabel(kind_names[state.range(0)]);
    state.SetItemsProcessed(state.iterations() * width * height);
}
BENCHMARK(BM_MagickRead)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_MagickWrite24(benchmark::State &state)
{
    // Must come before the first MagickCore call; being static, it lasts until the program exits.
    static Magick magick;
    ExceptionInfo *exception = AcquireExceptionInfo();
    Image *image = magick_read(file_for(0), exception);
    // The BMP3: prefix tells ImageMagick which format to write and is not part of the file's name,
    // so the removal below leaves it out.
    std::string out = "BMP3:" + temp_path("magick.bmp");
    ImageInfo *info = CloneImageInfo(nullptr);
    for (auto _ : state) {
        // The name is set again on each pass so that WriteImage starts from the prefixed form
        // whatever it left in the image.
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

int main(int argc, char **argv)
{
    // The names must match the registered benchmarks, argument suffix included. The peers are
    // listed even in a build without their libraries. The last two values are the goals against
    // the limit and against the peers.
    std::vector<bench_summary::line> lines;
    for (int kind = 0; kind < 3; ++kind) {
        const std::string arg = std::string("/").append(std::to_string(kind));
        lines.push_back({std::string("BMP read ") + kind_names[kind] + " 2048 x 1536",
                         "BM_TessoranRead" + arg,
                         "BM_ReadSameBytes" + arg,
                         {"BM_MagickRead" + arg, "BM_StbRead" + arg},
                         kind == 0 ? 1.5 : 0,
                         0});
    }
    // The same read measured a second time against a plain memory copy of 9,437,184 bytes, without
    // file access on that side.
    lines.push_back({"BMP read 24-bit 2048 x 1536, against a copy of its pixels",
                     "BM_TessoranRead/0",
                     "BM_MemcpyPixels24",
                     {},
                     0,
                     0});
    lines.push_back({"BMP write 24-bit 2048 x 1536",
                     "BM_TessoranWrite24",
                     "BM_WriteSameBytes24",
                     {"BM_MagickWrite24"},
                     1.5,
                     1});
    return bench_summary::run(argc, argv, lines);
}
