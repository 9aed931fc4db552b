// PNG decoding and encoding against libpng's simplified API, stb_image and ImageMagick, on the
// same bytes in the same run.
//
// Two generated RGB images: a 4096 x 3072 photo-like one (smooth colour fields with fine noise)
// and a flat 2048 x 2048 screenshot-like one (large areas of one colour, title bars, thin
// strokes of text). Every decoder reads libpng's file of each (its defaults: adaptive filters,
// zlib level 6) from memory: ours into a record (rows bottom-up, blue-green-red), libpng and
// stb_image into one buffer of red, green, blue. Encoding writes a file at level 6: ours through
// SaveDib, libpng's simplified writer at its default level (6); the labels give the sizes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench.h"
#include "summary.h"
#include "codecs/png/png.h"
#include "image/dib.h"

#include <png.h>
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

namespace {

using namespace tessoran;
using bench_support::temp_path;

// The rgb bytes lie top row first, red before green before blue, with no padding between rows, so
// pixel (x, y) starts at (y * width + x) * 3. The libpng calls here pass a row stride of 0, which
// means exactly this packing.
struct picture {
    int width, height;
    std::vector<uint8_t> rgb;
};

// The fixed seed repeats the noise from run to run, so file sizes can be compared between runs
// made with the same standard library. The buffer takes 4096 * 3072 * 3 = 37,748,736 bytes.
picture photo_like()
{
    picture p{4096, 3072, {}};
    p.rgb.resize(size_t(p.width) * p.height * 3);
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0, 4);
    uint8_t *out = p.rgb.data();
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            double v[3] = {128 + 100 * std::sin(x * 0.003 + y * 0.001), 128 + 90 * std::cos(y * 0.004 - x * 0.0007),
                           128 + 110 * std::sin((x + y) * 0.002 + 1.3)};
            // The order of v gives the byte order red, green, blue, and each channel draws its own
            // noise. The clamp has to come before the cast: the normal distribution has no bounds,
            // and turning a double outside 0..255 into uint8_t is undefined.
            for (double c : v)
                *out++ = uint8_t(std::fmin(std::fmax(c + noise(rng), 0), 255));
        }
    return p;
}

// Paints twelve windows over a grey ground; a later window covers what it overlaps of the earlier
// ones, text included.
picture flat_like()
{
    picture p{2048, 2048, {}};
    p.rgb.assign(size_t(p.width) * p.height * 3, 0xE0);
    std::mt19937 rng(2);
    // Clips the rectangle to the picture, which the windows rely on: one at x = 1499 with w = 799
    // would end at 2298, past the 2048 columns, and spill into the next row.
    auto fill = [&](int x0, int y0, int w, int h, uint32_t rgb) {
        for (int y = std::max(0, y0); y < std::min(p.height, y0 + h); ++y)
            for (int x = std::max(0, x0); x < std::min(p.width, x0 + w); ++x) {
                uint8_t *q = &p.rgb[(size_t(y) * p.width + x) * 3];
                q[0] = uint8_t(rgb >> 16), q[1] = uint8_t(rgb >> 8), q[2] = uint8_t(rgb);
            }
    };
    for (int i = 0; i < 12; ++i) {
        int x = int(rng() % 1500), y = int(rng() % 1500), w = 300 + int(rng() % 500), h = 200 + int(rng() % 500);
        fill(x, y, w, h, 0xF0F0F0);
        fill(x, y, w, 24, 0x2050A0);
        // Text starts 12 rows below the 24-row title bar. A stroke is 7 rows high and shifted down
        // by at most 2, so it stays within its 16-row line, and at 1 to 4 pixels wide it never
        // touches the next one 8 columns on. About one cell in five stays blank, like the gaps
        // between words.
        for (int line = y + 36; line < y + h - 12; line += 16)
            for (int cx = x + 8; cx < x + w - 12; cx += 8)
                if (rng() % 5)
                    fill(cx, line + int(rng() % 3), 1 + int(rng() % 4), 7, 0x101010);
    }
    return p;
}

// The first call builds both pictures, whichever kind it asks for. The references stay valid until
// the program ends, so callers may hold them across their timed loops.
const picture &picture_of(int kind)
{
    static const picture photo = photo_like(), flat = flat_like();
    return kind == 0 ? photo : flat;
}

// Indexed by the same kind as picture_of: 0 is the photo, 1 the flat picture.
const char *const names[] = {"photo 4096 x 3072", "flat 2048 x 2048"};

// libpng's file of a picture, at its defaults.
const std::vector<uint8_t> &file_of(int kind)
{
    // Each file is made on first request and kept, so the decoders of one kind share the same
    // bytes. The benchmarks call this before their loops, which keeps the making of it out of the
    // times.
    static std::vector<uint8_t> files[2];
    std::vector<uint8_t> &f = files[kind];
    if (f.empty()) {
        const picture &p = picture_of(kind);
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = png_uint_32(p.width);
        image.height = png_uint_32(p.height);
        image.format = PNG_FORMAT_RGB;
        png_alloc_size_t size = 0;
        // With no memory given, libpng only reports the size needed; the second call then writes
        // into a buffer of that size and sets size to the bytes it used.
        png_image_write_to_memory(&image, nullptr, &size, 0, p.rgb.data(), 0, nullptr);
        f.resize(size);
        if (!png_image_write_to_memory(&image, f.data(), &size, 0, p.rgb.data(), 0, nullptr))
            f.clear();
        f.resize(size);
    }
    return f;
}

// Called after the timed loop, when the iteration count is final. The item count makes the
// reported rate pixels per second; bytes is the size of the PNG, read or written.
void label(benchmark::State &state, size_t bytes)
{
    const picture &p = picture_of(int(state.range(0)));
    state.SetItemsProcessed(int64_t(state.iterations()) * p.width * p.height);
    std::string text = names[state.range(0)];
    text += ", ";
    text += std::to_string(bytes);
    text += " bytes";
    state.SetLabel(text);
}

// ---- decoding ----

void decode_tessoran(benchmark::State &state)
{
    const std::vector<uint8_t> &file = file_of(int(state.range(0)));
    static byte_input input;
    for (auto _ : state) {
        // The input is set up again for each decode, inside the timed loop, as is the release of
        // the record below.
        input_from_memory(input, file.data(), file.size());
        read_result r = png_decode(input, nullptr);
        if (r.why != refusal::none) {
            // SkipWithError does not leave a range-for loop by itself, hence the break.
            state.SkipWithError("decode failed");
            break;
        }
        deldib(r.dib);
    }
    label(state, file.size());
}
// The range registers the names decode_tessoran/0 and decode_tessoran/1, which main spells out
// again in its lines; the two must agree.
BENCHMARK(decode_tessoran)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void decode_libpng(benchmark::State &state)
{
    const std::vector<uint8_t> &file = file_of(int(state.range(0)));
    const picture &p = picture_of(int(state.range(0)));
    for (auto _ : state) {
        // A new buffer for each pass, so its allocation, zero fill and release count in libpng's
        // time.
        std::vector<uint8_t> out(p.rgb.size());
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
            state.SkipWithError("libpng failed");
            break;
        }
        // The begin call fills in the format found in the file; overwriting it before the finish
        // call asks for 8-bit red, green, blue, which is what the size of out allows for.
        image.format = PNG_FORMAT_RGB;
        if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) {
            state.SkipWithError("libpng failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    label(state, file.size());
}
BENCHMARK(decode_libpng)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void decode_stb(benchmark::State &state)
{
    const std::vector<uint8_t> &file = file_of(int(state.range(0)));
    for (auto _ : state) {
        int w = 0, h = 0, n = 0;
        // The last argument asks for three channels whatever the file holds; n only receives the
        // file's own count.
        stbi_uc *pixels = stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &n, 3);
        if (!pixels) {
            state.SkipWithError("stb_image failed");
            break;
        }
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
    label(state, file.size());
}
BENCHMARK(decode_stb)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

#ifdef TESSORAN_HAVE_MAGICKCORE
void decode_magick(benchmark::State &state)
{
    const std::vector<uint8_t> &file = file_of(int(state.range(0)));
    bench_support::time_magick_reads(
        state, [&](ExceptionInfo *exception) { return bench_support::magick_read("PNG", file, exception); });
    label(state, file.size());
}
BENCHMARK(decode_magick)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
#endif

// ---- encoding ----

dibst record_of(int kind)
{
    const picture &p = picture_of(kind);
    dibst dib = newdib(p.width, p.height, 24, nullptr, 0);
    for (int y = 0; y < p.height; ++y) {
        // Turns the rows over: for the photo, row 0 goes to record row 3071. The step is the
        // record's stride, which need not equal width * 3.
        uint8_t *row = dib.pixels + size_t(p.height - 1 - y) * size_t(dib.stride);
        const uint8_t *from = p.rgb.data() + size_t(y) * p.width * 3;
        // Index 2 - c swaps red and blue: c = 0 stores the source's byte 2, blue, first.
        for (int x = 0; x < p.width; ++x)
            for (int c = 0; c < 3; ++c)
                row[3 * x + c] = from[3 * x + 2 - c];
    }
    return dib;
}

void encode_tessoran(benchmark::State &state)
{
    // The record is built before the loop, so turning the picture into its layout is not timed.
    // This function owns it and frees it after the last write.
    dibst dib = record_of(int(state.range(0)));
    std::string path = temp_path("tessoran-bench-ours.png");
    for (auto _ : state)
        if (SaveDib(dib, path.c_str(), 15, nullptr) != 1) {
            state.SkipWithError("write failed");
            break;
        }
    // The size has to be read before the file is removed; the label needs it later.
    size_t bytes = size_t(std::filesystem::file_size(path));
    std::filesystem::remove(path);
    deldib(dib);
    label(state, bytes);
}
BENCHMARK(encode_tessoran)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void encode_libpng(benchmark::State &state)
{
    const picture &p = picture_of(int(state.range(0)));
    std::string path = temp_path("tessoran-bench-libpng.png");
    for (auto _ : state) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = png_uint_32(p.width);
        image.height = png_uint_32(p.height);
        image.format = PNG_FORMAT_RGB;
        // The first 0 says that no conversion to 8 bits is wanted, the second that rows are
        // packed. The picture goes in as it is, with no reordering by the caller.
        if (!png_image_write_to_file(&image, path.c_str(), 0, p.rgb.data(), 0, nullptr)) {
            state.SkipWithError("libpng failed");
            break;
        }
    }
    size_t bytes = size_t(std::filesystem::file_size(path));
    std::filesystem::remove(path);
    label(state, bytes);
}
BENCHMARK(encode_libpng)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    std::vector<bench_summary::line> lines;
    for (int kind = 0; kind < 2; ++kind) {
        std::string arg = "/" + std::to_string(kind);
        // Decoding at most 1 / 1.2 of libpng's time; encoding no slower than libpng.
        std::string work = "PNG decode ";
        work += names[kind];
        // The empty limit and the 0 leave these lines without a limit goal. The peer goal is held
        // against the first peer, so decode_libpng must stay in front: if it takes 120 ms, ours
        // may take 100 ms.
        lines.push_back({work, "decode_tessoran" + arg, "",
                         {"decode_libpng" + arg, "decode_stb" + arg, "decode_magick" + arg}, 0, 1 / 1.2});
    }
    for (int kind = 0; kind < 2; ++kind) {
        std::string arg = "/" + std::to_string(kind);
        std::string work = "PNG encode ";
        work += names[kind];
        // A fraction of 1.0 lets ours take as long as libpng, but no longer.
        lines.push_back({work, "encode_tessoran" + arg, "", {"encode_libpng" + arg},
                         0, 1.0});
    }
    return bench_summary::run(argc, argv, lines);
}
