// GIF decoding and encoding against giflib and stb_image, on the same bytes in the same run.
//
// Two generated 1024 x 768 images on a 6 x 7 x 6 colour cube: a photo-like one (smooth colour
// fields with noise, ordered-dithered, so strings are short) and a screenshot-like one (flat
// windows, bars and text-like strokes, so strings are long). Each is written once by our
// encoder; every decoder reads those bytes. Rates are pixels per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench.h"
#include "codecs/gif/gif.h"
#include "image/dib.h"
#include "image/dib.h"
#include "summary.h"

#ifdef TESSORAN_HAVE_GIFLIB
#include <gif_lib.h>
#endif
#if __has_include(<stb/stb_image.h>)
// Presence of the header alone turns the stb benchmark on. STB_IMAGE_IMPLEMENTATION has to come
// before the include, because that is what makes the header emit its function bodies here.
#define TESSORAN_HAVE_STB 1
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_GIF
#include <stb/stb_image.h>
#endif

namespace {

using namespace tessoran;

constexpr int width = 1024, height = 768;

// One test image in three forms: the memcpy limit and giflib's encoder use the raw indices, the
// in-memory decoders use the file bytes, and OpenDib uses the path.
struct sample {
    std::vector<uint8_t> pixels; // indices, top row first
    std::vector<uint8_t> file;   // our GIF of them
    std::string path;            // the same bytes on disk
};

// Takes r and b in 0 to 5 and g in 0 to 6. The largest index is (5 * 7 + 6) * 6 + 5 = 251, so the
// result fits a byte. palette() places its colours with this same function, which keeps indices
// and colours in step.
uint8_t cube_colour(int r, int g, int b)
{
    return uint8_t((r * 7 + g) * 6 + b);
}

// Channel levels of the cube: 6 for red and blue, 7 for green.
void palette(uint8_t (*colours)[3])
{
    // The loops below fill entries 0 to 251 only; clearing first gives the last four a defined
    // value, as callers pass on all 256.
    std::memset(colours, 0, 256 * 3);
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 7; ++g)
            for (int b = 0; b < 6; ++b) {
                uint8_t *c = colours[cube_colour(r, g, b)];
                c[0] = uint8_t(r * 51);
                // Multiplied before dividing to keep the precision: level 1 gives 42 and level 6
                // exactly 255. Red and blue need no division, since 5 * 51 is already 255.
                c[1] = uint8_t(g * 255 / 6);
                c[2] = uint8_t(b * 51);
            }
}

std::vector<uint8_t> photo_like()
{
    static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    // The fixed seed gives the same image on every run of one build, so its rates can be compared
    // between runs.
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0, 6);
    std::vector<uint8_t> out(size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double r = 128 + 100 * std::sin(x * 0.011 + y * 0.004) + noise(rng);
            double g = 128 + 90 * std::cos(y * 0.013 - x * 0.002) + noise(rng);
            double b = 128 + 110 * std::sin((x + y) * 0.007 + 1.3) + noise(rng);
            // The threshold runs from 0.03125 to 0.96875, strictly between 0 and 1, so a value
            // that lies exactly on a level is never raised.
            double t = (bayer[y & 3][x & 3] + 0.5) / 16.0;
            // Scales v to the channel's levels and rounds up where the remainder exceeds this
            // pixel's threshold. For v = 128 and 6 levels, s is about 2.51: 8 of the 16 matrix
            // cells lie below 0.51 and give 3, the other 8 give 2, so the average stays close to
            // s. Clamping comes first because the noise can push v outside 0 to 255.
            auto level = [t](double v, int levels) {
                double s = std::fmin(std::fmax(v, 0.0), 255.0) * (levels - 1) / 255.0;
                int l = int(s);
                return std::min(levels - 1, l + (s - l > t ? 1 : 0));
            };
            out[size_t(y) * width + x] = cube_colour(level(r, 6), level(g, 7), level(b, 6));
        }
    return out;
}

std::vector<uint8_t> screenshot_like()
{
    std::mt19937 rng(2);
    std::vector<uint8_t> out(size_t(width) * height, cube_colour(4, 5, 4));
    // Clips to the image, which the windows need: x can reach 599 and w 549, far past the 1024
    // columns. Without the clipping the writes would leave the row or the vector.
    auto fill = [&](int x0, int y0, int w, int h, uint8_t c) {
        for (int y = std::max(0, y0); y < std::min(height, y0 + h); ++y)
            for (int x = std::max(0, x0); x < std::min(width, x0 + w); ++x)
                out[size_t(y) * width + x] = c;
    };
    // Drawn before the windows, so a window that reaches below row 738 covers part of it.
    fill(0, height - 30, width, 30, cube_colour(1, 1, 2)); // task bar
    for (int i = 0; i < 6; ++i) {
        int x = int(rng() % 600), y = int(rng() % 400), w = 250 + int(rng() % 300),
            h = 150 + int(rng() % 250);
        fill(x, y, w, h, cube_colour(5, 6, 5));                // window
        fill(x, y, w, 22, cube_colour(0, 2, 4));               // title bar
        for (int line = y + 34; line < y + h - 12; line += 14) // lines of text-like strokes
            for (int cx = x + 8; cx < x + w - 12; cx += 7)
                if (rng() % 5)
                    fill(cx, line + int(rng() % 3), 1 + int(rng() % 4), 6 + int(rng() % 3),
                         cube_colour(0, 0, 0));
    }
    return out;
}

sample make_sample(std::vector<uint8_t> pixels, const char *name)
{
    // Writes the GIF to disk, then reads it back, so the in-memory decoders and OpenDib work on
    // identical bytes. The file name is fixed per sample, so a later run reuses it.
    sample s;
    s.pixels = std::move(pixels);
    uint8_t colours[256][3];
    palette(colours);
    dibst dib = newdib(width, height, 8, nullptr, 0);
    for (int i = 0; i < 256; ++i)
        dib_set_colour(dib, i, colours[i][0], colours[i][1], colours[i][2]);
    // Rows are stored bottom-up.
    for (int y = 0; y < height; ++y)
        std::memcpy(dib.pixels + size_t(height - 1 - y) * size_t(dib.stride), &s.pixels[size_t(y) * width], width);
    s.path =
        (std::filesystem::temp_directory_path() / (std::string("tessoran-bench-") + name + ".gif")).string();
    writegif(dib, s.path.c_str(), nullptr);
    deldib(dib);
    // Must follow writegif, which creates the file. The dib can already be gone, since the sample
    // keeps its own indices.
    s.file = bench_support::file_bytes(s.path);
    return s;
}

const sample &photo()
{
    // Built on the first call and kept until the program ends. The benchmarks call pick() ahead of
    // their loops, so generating and writing the image is never timed.
    static const sample s = make_sample(photo_like(), "photo");
    return s;
}

const sample &screenshot()
{
    static const sample s = make_sample(screenshot_like(), "screenshot");
    return s;
}

const sample &pick(const benchmark::State &state)
{
    // The argument 0 or 1 comes from arguments() and is also the "/0" or "/1" suffix that main()
    // looks for.
    return state.range(0) == 0 ? photo() : screenshot();
}

void label(benchmark::State &state)
{
    // Call it after the timed loop, when state.iterations() holds the final count. One item is one
    // pixel, 786,432 per iteration, which makes the reported item rate pixels per second.
    const sample &s = pick(state);
    state.SetItemsProcessed(int64_t(state.iterations()) * width * height);
    state.SetLabel(std::string(state.range(0) == 0 ? "photo" : "screenshot") + ", " +
                   std::to_string(s.file.size()) + " bytes");
}

// ---- decoding ----

void decode_tessoran_memory(benchmark::State &state)
{
    const sample &s = pick(state);
    static byte_input input;
    for (auto _ : state) {
        // The input is set up afresh for each decode, inside the timed part, as is the release of
        // the result.
        input_from_memory(input, s.file.data(), s.file.size());
        read_result r = gif_decode(input, nullptr);
        if (r.why != refusal::none)
            state.SkipWithError("decode failed");
        deldib(r.dib);
    }
    label(state);
}

void decode_tessoran_opendib(benchmark::State &state)
{
    const sample &s = pick(state);
    for (auto _ : state) {
        // Opening and reading the file is timed here too, unlike in the in-memory decoders. A null
        // pixels pointer marks failure.
        dibst dib = OpenDib(s.path.c_str(), 5, nullptr);
        if (!dib.pixels)
            state.SkipWithError("decode failed");
        deldib(dib);
    }
    label(state);
}

#ifdef TESSORAN_HAVE_GIFLIB
// Borrows the sample's bytes and remembers how far giflib has read.
struct memory_reader {
    const std::vector<uint8_t> *bytes;
    size_t position;
};

int read_memory(GifFileType *gif, GifByteType *out, int n)
{
    auto *reader = static_cast<memory_reader *>(gif->UserData);
    // Near the end fewer bytes are delivered than asked for: with 10 left and 256 wanted, 10 are
    // copied and 10 returned, then 0 on the next call. giflib takes a short count as a read error.
    size_t left = reader->bytes->size() - reader->position;
    size_t take = std::min(left, size_t(n));
    std::memcpy(out, reader->bytes->data() + reader->position, take);
    reader->position += take;
    return int(take);
}

void decode_giflib(benchmark::State &state)
{
    const sample &s = pick(state);
    for (auto _ : state) {
        // A new reader per iteration starts again at byte 0. giflib keeps its address in UserData,
        // so it has to outlive the close below.
        memory_reader reader{&s.file, 0};
        int error = 0;
        GifFileType *gif = DGifOpen(&reader, read_memory, &error);
        if (!gif || DGifSlurp(gif) != GIF_OK)
            state.SkipWithError("giflib failed");
        benchmark::DoNotOptimize(gif->SavedImages[0].RasterBits);
        DGifCloseFile(gif, &error);
    }
    label(state);
}
#endif

#ifdef TESSORAN_HAVE_STB
// stb_image delivers red, green, blue, alpha: its decoding includes that expansion.
void decode_stb(benchmark::State &state)
{
    const sample &s = pick(state);
    for (auto _ : state) {
        int w, h, channels;
        // The last argument, 0, asks for no conversion to another channel count.
        stbi_uc *rgba = stbi_load_from_memory(s.file.data(), int(s.file.size()), &w, &h, &channels, 0);
        if (!rgba)
            state.SkipWithError("stb_image failed");
        benchmark::DoNotOptimize(rgba);
        stbi_image_free(rgba);
    }
    label(state);
}
#endif

// The limit of a decoder: a copy of the decoded pixel bytes.
void memcpy_of_the_pixels(benchmark::State &state)
{
    const sample &s = pick(state);
    // Allocated once outside the loop, so that only the copying is timed.
    std::vector<uint8_t> copy(s.pixels.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), s.pixels.data(), copy.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    label(state);
}

// ---- encoding ----

using bench_support::temp_path;

void encode_tessoran(benchmark::State &state)
{
    const sample &s = pick(state);
    // The source image is decoded once, untimed. Each iteration then saves over the same file, so
    // file writing is part of the measured time.
    dibst dib = OpenDib(s.path.c_str(), 5, nullptr);
    std::string path = temp_path("tessoran-bench-out.gif");
    for (auto _ : state)
        if (SaveDib(dib, path.c_str(), 5, nullptr) != 1)
            state.SkipWithError("encode failed");
    deldib(dib);
    label(state);
}

#ifdef TESSORAN_HAVE_GIFLIB
// EGifSpew of one saved image; the raster copy it takes over costs one memcpy per run.
void encode_giflib(benchmark::State &state)
{
    const sample &s = pick(state);
    uint8_t table[256][3];
    palette(table);
    GifColorType colours[256];
    for (int i = 0; i < 256; ++i)
        colours[i] = GifColorType{table[i][0], table[i][1], table[i][2]};
    std::string path = temp_path("tessoran-bench-giflib.gif");
    for (auto _ : state) {
        int error = 0;
        // false lets giflib overwrite an existing file; otherwise the second iteration would be
        // refused.
        GifFileType *gif = EGifOpenFileName(path.c_str(), false, &error);
        gif->SWidth = width;
        gif->SHeight = height;
        gif->SColorResolution = 8;
        gif->SBackGroundColor = 0;
        gif->SColorMap = GifMakeMapObject(256, colours);
        SavedImage *saved = GifMakeSavedImage(gif, nullptr);
        // The null colour map makes the image use the global map set above.
        saved->ImageDesc = GifImageDesc{0, 0, width, height, false, nullptr};
        // giflib manages its memory with the C heap, so the raster has to come from malloc, not
        // new.
        saved->RasterBits = static_cast<GifByteType *>(std::malloc(s.pixels.size()));
        std::memcpy(saved->RasterBits, s.pixels.data(), s.pixels.size());
        // On success EGifSpew also closes the file and frees gif, so there is no close call and
        // gif must not be used afterwards.
        if (EGifSpew(gif) != GIF_OK)
            state.SkipWithError("giflib failed");
    }
    label(state);
}
#endif

void arguments(benchmark::internal::Benchmark *b)
{
    b->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
}

BENCHMARK(memcpy_of_the_pixels)->Apply(arguments);
BENCHMARK(decode_tessoran_memory)->Apply(arguments);
BENCHMARK(decode_tessoran_opendib)->Apply(arguments);
#ifdef TESSORAN_HAVE_GIFLIB
BENCHMARK(decode_giflib)->Apply(arguments);
#endif
#ifdef TESSORAN_HAVE_STB
BENCHMARK(decode_stb)->Apply(arguments);
#endif
BENCHMARK(encode_tessoran)->Apply(arguments);
#ifdef TESSORAN_HAVE_GIFLIB
BENCHMARK(encode_giflib)->Apply(arguments);
#endif

} // namespace

int main(int argc, char **argv)
{
    std::vector<bench_summary::line> lines;
    // Benchmark names are the function name plus "/0" or "/1", so renaming a function or changing
    // arguments() means changing these strings too.
    for (const char *which : {"0", "1"}) {
        const std::string image = which[0] == '0' ? "photo-like" : "screenshot-like";
        const std::string arg = std::string("/") + which;
        // Written with 1.0 because 1 / 3 and 1 / 10 in integers would both be 0.
        const double peer_goal = which[0] == '0' ? 1.0 / 3 : 1.0 / 10;
        // The peers are named even when giflib or stb_image was not built in, so a name here may
        // have no registered benchmark.
        lines.push_back({"GIF decode " + image + " 1024 x 768, through OpenDib",
                         "decode_tessoran_opendib" + arg,
                         "memcpy_of_the_pixels" + arg,
                         {"decode_giflib" + arg, "decode_stb" + arg},
                         0,
                         peer_goal});
        lines.push_back({"GIF decode " + image + " 1024 x 768, from memory",
                         "decode_tessoran_memory" + arg,
                         "memcpy_of_the_pixels" + arg,
                         {"decode_giflib" + arg, "decode_stb" + arg},
                         0,
                         peer_goal});
        // The limit name is empty: the copy of the decoded pixels serves as a limit for the
        // decoders only.
        lines.push_back({"GIF encode " + image + " 1024 x 768",
                         "encode_tessoran" + arg,
                         "",
                         {"encode_giflib" + arg},
                         0,
                         0});
    }
    return bench_summary::run(argc, argv, lines);
}
