// PCX and TGA decoding and encoding of a 2048 x 2048 image at each depth, against memcpy of the
// decoded bytes (the limit), ImageMagick (MagickCore) for both formats and stb_image for TGA
// decoding, on the same bytes in the same run. Rates are pixels per second.
//
// The picture is smooth colour fields with a little noise and flat bands, so that the
// run-length codes meet both short and long runs. Each file is written once by our writer (and
// the run-length TGA once by ImageMagick, when it is there); every decoder reads those bytes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench.h"
#include "summary.h"
#include "codecs/pcx/pcx.h"
#include "codecs/tga/tga.h"
#include "image/dib.h"
#include "support/records.h"

#ifdef TESSORAN_HAVE_MAGICKCORE
#include <magick/MagickCore.h>
#endif
#if __has_include(<stb/stb_image.h>)
#define TESSORAN_HAVE_STB 1
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_TGA
#include <stb/stb_image.h>
#endif

namespace
{

using namespace tessoran;

constexpr int size = 2048;

// Case numbers: 0 PCX 4 bits, 1 PCX 8 bits, 2 PCX 24 bits, 3 TGA 8 bits, 4 TGA 24 bits.
struct sample {
    const char *format; // "PCX" or "TGA"
    int type;           // 10 or 12
    int bits;
    dibst dib; // the picture as a record
    std::vector<uint8_t> file;
    std::string path;
};

std::vector<uint8_t> picture(int bits)
{
    std::mt19937 rng(static_cast<uint32_t>(bits));
    std::vector<uint8_t> values;
    values.reserve(size_t(size) * size * 3);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            bool band = (y / 64) % 4 == 0; // flat: long runs
            int noise = band ? 0 : int(rng() % 4);
            double r = 128 + 100 * std::sin(x * 0.003 + y * 0.001), g = 128 + 90 * std::cos(y * 0.004),
                   b = 128 + 110 * std::sin((x + y) * 0.002);
            if (bits == 24) {
                values.push_back(uint8_t(b + noise));
                values.push_back(uint8_t(g + noise));
                values.push_back(uint8_t(r + noise));
            } else {
                int levels = 1 << bits;
                values.push_back(uint8_t((int(r + g) / 2 + noise) * levels / 256 % levels));
            }
        }
    return values;
}

using bench_support::file_bytes;

// A file of this run in the temporary folder, removed at the end: runs of this benchmark side by
// side (one in each worktree) neither read each other's half-written samples nor write over
// each other's output.
std::vector<std::string> own_files;

std::string own_path(const std::string &name)
{
    std::string path = bench_support::temp_path("tessoran-bench-" + std::to_string(getpid()) + "-" + name);
    own_files.push_back(path);
    return path;
}

const sample &pick(const benchmark::State &state)
{
    static std::map<int, sample> samples;
    int which = int(state.range(0));
    auto found = samples.find(which);
    if (found != samples.end())
        return found->second;
    static const struct {
        const char *format;
        int type, bits;
    } kinds[] = {{"PCX", 10, 4}, {"PCX", 10, 8}, {"PCX", 10, 24}, {"TGA", 12, 8}, {"TGA", 12, 24}};
    sample s{kinds[which].format, kinds[which].type, kinds[which].bits, {}, {}, {}};
    s.dib = testing_support::make_record(size, size, s.bits, picture(s.bits));
    s.path = own_path(std::to_string(which) + "." + std::string(s.format));
    SaveDib(s.dib, s.path.c_str(), s.type, nullptr);
    s.file = file_bytes(s.path);
    return samples.emplace(which, std::move(s)).first->second;
}

void label(benchmark::State &state)
{
    const sample &s = pick(state);
    state.SetItemsProcessed(int64_t(state.iterations()) * size * size);
    state.SetLabel(std::string(s.format) + " " + std::to_string(s.bits) + " bits, " +
                   std::to_string(s.file.size()) + " bytes");
}

// ---- decoding ----

void decode_tessoran(benchmark::State &state)
{
    const sample &s = pick(state);
    static byte_input input;
    for (auto _ : state) {
        input_from_memory(input, s.file.data(), s.file.size());
        read_result r = s.type == 10 ? pcx_decode(input, nullptr) : tga_decode(input, nullptr);
        if (!r.dib.pixels)
            state.SkipWithError("decode failed");
        deldib(r.dib);
    }
    label(state);
}

// The limit: copying the decoded record's bytes once.
void decode_memcpy(benchmark::State &state)
{
    const sample &s = pick(state);
    size_t bytes = size_t(s.dib.stride) * size;
    std::vector<uint8_t> target(bytes);
    for (auto _ : state) {
        std::memcpy(target.data(), s.dib.pixels, bytes);
        benchmark::ClobberMemory();
    }
    label(state);
}

#ifdef TESSORAN_HAVE_STB
void decode_stb(benchmark::State &state)
{
    const sample &s = pick(state);
    for (auto _ : state) {
        int w, h, channels;
        stbi_uc *pixels = stbi_load_from_memory(s.file.data(), int(s.file.size()), &w, &h, &channels, 0);
        if (!pixels)
            state.SkipWithError("stb_image failed");
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
    label(state);
}
#endif

#ifdef TESSORAN_HAVE_MAGICKCORE
using magick = bench_support::magick_session;

Image *magick_read(const sample &s, ExceptionInfo *exception)
{
    return bench_support::magick_read(s.format, s.file, exception);
}

void decode_magick(benchmark::State &state)
{
    const sample &s = pick(state);
    bench_support::time_magick_reads(state,
                                     [&](ExceptionInfo *exception) { return magick_read(s, exception); });
    label(state);
}

void encode_magick(benchmark::State &state)
{
    static magick started;
    const sample &s = pick(state);
    ExceptionInfo *exception = AcquireExceptionInfo();
    Image *image = magick_read(s, exception);
    ImageInfo *info = AcquireImageInfo();
    std::strcpy(info->magick, s.format);
    std::strcpy(image->magick, s.format);
    for (auto _ : state) {
        size_t length = 0;
        void *blob = ImageToBlob(info, image, &length, exception);
        if (!blob)
            state.SkipWithError("ImageMagick failed");
        RelinquishMagickMemory(blob);
    }
    DestroyImageInfo(info);
    DestroyImage(image);
    DestroyExceptionInfo(exception);
    label(state);
}
#endif

// ---- encoding ----

void encode_tessoran(benchmark::State &state)
{
    const sample &s = pick(state);
    std::string path = own_path("out.img");
    for (auto _ : state)
        if (SaveDib(s.dib, path.c_str(), s.type, nullptr) != 1)
            state.SkipWithError("encode failed");
    label(state);
}

// The limit of encoding: writing the file's bytes as they are.
void encode_write(benchmark::State &state)
{
    const sample &s = pick(state);
    std::string path = own_path("write.img");
    for (auto _ : state) {
        FILE *f = std::fopen(path.c_str(), "wb");
        std::fwrite(s.file.data(), 1, s.file.size(), f);
        std::fclose(f);
    }
    label(state);
}

void all_cases(benchmark::internal::Benchmark *b)
{
    b->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
}

void tga_cases(benchmark::internal::Benchmark *b)
{
    b->DenseRange(3, 4)->Unit(benchmark::kMillisecond);
}

BENCHMARK(decode_memcpy)->Apply(all_cases);
BENCHMARK(decode_tessoran)->Apply(all_cases);
#ifdef TESSORAN_HAVE_STB
BENCHMARK(decode_stb)->Apply(tga_cases);
#endif
#ifdef TESSORAN_HAVE_MAGICKCORE
BENCHMARK(decode_magick)->Apply(all_cases);
#endif
BENCHMARK(encode_write)->Apply(all_cases);
BENCHMARK(encode_tessoran)->Apply(all_cases);
#ifdef TESSORAN_HAVE_MAGICKCORE
BENCHMARK(encode_magick)->Apply(all_cases);
#endif

} // namespace

int main(int argc, char **argv)
{
    // The cases of all_cases, in order: PCX at 4, 8 and 24 bits, TGA at 8 and 24 bits.
    const char *names[] = {"PCX 4-bit", "PCX 8-bit", "PCX 24-bit", "TGA 8-bit", "TGA 24-bit"};
    std::vector<bench_summary::line> lines;
    for (int i = 0; i < 5; ++i) {
        std::string arg = "/";
        arg += std::to_string(i);
        std::vector<std::string> decode_peers = {"decode_magick" + arg};
        if (i >= 3)
            decode_peers.insert(decode_peers.begin(), "decode_stb" + arg);
        // Appended, not summed: GCC 12 warns wrongly about `string + "text"` here.
        std::string decode = names[i], encode = names[i];
        decode += " decode 2048 x 2048";
        encode += " encode 2048 x 2048";
        // Goals: PCX's run-length decoding within 10x memcpy, its encoding within 2.5x a write
        // of the same bytes and faster than ImageMagick; TGA's encoding within 1.5x the write.
        const bool pcx = i < 3;
        lines.push_back({decode, "decode_tessoran" + arg, "decode_memcpy" + arg, decode_peers, pcx ? 10.0 : 0.0, 0});
        lines.push_back({encode, "encode_tessoran" + arg, "encode_write" + arg, {"encode_magick" + arg},
                         pcx ? 2.5 : 1.5, pcx ? 1.0 : 0.0});
    }
    const int result = bench_summary::run(argc, argv, lines);
    for (const std::string &path : own_files)
        std::remove(path.c_str());
    return result;
}
