// JPEG decoding and encoding of a 4096 x 3072 photo-like image through OpenDib and SaveDib,
// against bare libjpeg-turbo on the same bytes with the same settings (the limit: the bridge and
// the codec library should add almost nothing), stb_image and ImageMagick. Rates are pixels per
// second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench.h"
#include "summary.h"
#include "tessoran.h"

#ifdef TESSORAN_HAVE_LIBJPEG
#include <jpeglib.h>
#endif
#if __has_include(<stb/stb_image.h>)
// Presence of the header decides whether the stb_image decoder is built and registered.
// STB_IMAGE_IMPLEMENTATION makes the include supply function bodies as well as declarations, and
// STBI_ONLY_JPEG leaves the other formats out.
#define TESSORAN_HAVE_STB 1
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#include <stb/stb_image.h>
#endif
#ifdef TESSORAN_HAVE_MAGICKCORE
#include <magick/MagickCore.h>
#endif

namespace
{

constexpr int width = 4096, height = 3072;
constexpr int quality = 75;

using bench_support::temp_path;

// Smooth colour fields with fine noise, as a photo: a 24-bit record.
dibst photo_like()
{
    dibst dib = newdib(width, height, 24, nullptr, 0);
    // A fixed seed gives the same noise in every run, so file sizes and times stay comparable.
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0, 4);
    for (int y = 0; y < height; ++y) {
        // Record rows lie bottom-up: y = 0, the top of the picture, goes to row 3071.
        BYTE *row = dib.pixels + size_t(height - 1 - y) * dib.stride;
        for (int x = 0; x < width; ++x) {
            double r = 128 + 100 * std::sin(x * 0.003 + y * 0.001) + noise(rng);
            double g = 128 + 90 * std::cos(y * 0.004 - x * 0.0007) + noise(rng);
            double b = 128 + 110 * std::sin((x + y) * 0.002 + 1.3) + noise(rng);
            // The clamp comes before the cast because converting an out-of-range double to BYTE is
            // undefined. Blue peaks at 128 + 110 = 238, so noise above 17 would pass 255.
            row[x * 3 + 0] = BYTE(std::fmin(std::fmax(b, 0), 255));
            row[x * 3 + 1] = BYTE(std::fmin(std::fmax(g, 0), 255));
            row[x * 3 + 2] = BYTE(std::fmin(std::fmax(r, 0), 255));
        }
    }
    return dib;
}

struct sample {
    dibst image;
    std::string path; // our JPEG of it at the quality, read by every decoder
    std::vector<uint8_t> file;
};

const sample &the_sample()
{
    // Built on the first call and shared afterwards. The benchmarks call this ahead of their timed
    // loops, so making and saving the picture is not measured.
    static const sample s = [] {
        sample s;
        s.image = photo_like();
        s.path = temp_path("tessoran-bench-photo.jpg");
        // SaveDib takes no quality argument, so the setting has to be in place before the call.
        SetJPEGQual(quality);
        SaveDib(s.image, s.path.c_str(), 8, nullptr);
        s.file = bench_support::file_bytes(s.path);
        return s;
    }();
    return s;
}

void label(benchmark::State &state)
{
    // The cast comes first so that the whole product is 64-bit: at 12,582,912 pixels an iteration,
    // a 32-bit int would overflow at the 171st.
    state.SetItemsProcessed(int64_t(state.iterations()) * width * height);
    state.SetLabel(std::to_string(the_sample().file.size()) + " bytes");
}

// ---- decoding ----

void decode_tessoran(benchmark::State &state)
{
    const sample &s = the_sample();
    for (auto _ : state) {
        dibst dib = OpenDib(s.path.c_str(), 8, nullptr);
        if (!dib.pixels)
            state.SkipWithError("decode failed");
        deldib(dib);
    }
    label(state);
}

#ifdef TESSORAN_HAVE_LIBJPEG
// The same work as the codec library: the file through stdio, blue-green-red rows bottom-up
// into one block of the 24-bit stride, 16 rows per call, default decoder settings.
void decode_libjpeg(benchmark::State &state)
{
    const sample &s = the_sample();
    // Rows rounded up to whole 32-bit words: (4096 * 24 + 31) / 32 * 4 = 12288 bytes, here without
    // padding.
    size_t stride = (size_t(width) * 24 + 31) / 32 * 4;
    for (auto _ : state) {
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr jerr;
        // The error manager must be attached before the create call, which may already report
        // through it.
        cinfo.err = jpeg_std_error(&jerr);
        jpeg_create_decompress(&cinfo);
        FILE *f = std::fopen(s.path.c_str(), "rb");
        jpeg_stdio_src(&cinfo, f);
        jpeg_read_header(&cinfo, TRUE);
        // Must stand between reading the header, which sets a default output format, and starting
        // decompression, which fixes it. JCS_EXT_BGR is a libjpeg-turbo extension that matches the
        // record's byte order.
        cinfo.out_color_space = JCS_EXT_BGR;
        jpeg_start_decompress(&cinfo);
        auto *pixels = static_cast<uint8_t *>(std::malloc(stride * cinfo.output_height));
        while (cinfo.output_scanline < cinfo.output_height) {
            // Row pointers run backwards through the block: scanline 0 lands in row 3071, scanline
            // 16 in row 3055. The minimum keeps the last batch inside the image.
            JSAMPROW rows[16];
            JDIMENSION n = std::min<JDIMENSION>(16, cinfo.output_height - cinfo.output_scanline);
            for (JDIMENSION i = 0; i < n; ++i)
                rows[i] = pixels + (cinfo.output_height - 1 - cinfo.output_scanline - i) * stride;
            // The library may deliver fewer rows than asked for. It advances output_scanline by
            // the number delivered, and the next pass computes its pointers from that.
            jpeg_read_scanlines(&cinfo, rows, n);
        }
        jpeg_destroy_decompress(&cinfo);
        // The stdio source does not close the file, so that is left to the caller.
        std::fclose(f);
        benchmark::DoNotOptimize(pixels[0]);
        std::free(pixels);
    }
    label(state);
}
#endif

#ifdef TESSORAN_HAVE_STB
void decode_stb(benchmark::State &state)
{
    const sample &s = the_sample();
    for (auto _ : state) {
        int w, h, n;
        // The final 3 asks for three channels whatever the file holds. The pixels come back
        // red-green-blue and top-down, without the reordering the other two decoders do.
        stbi_uc *pixels = stbi_load(s.path.c_str(), &w, &h, &n, 3);
        if (!pixels)
            state.SkipWithError("stb_image failed");
        stbi_image_free(pixels);
    }
    label(state);
}
#endif

#ifdef TESSORAN_HAVE_MAGICKCORE
using bench_support::magick_read;
using Magick = bench_support::magick_session;

void decode_magick(benchmark::State &state)
{
    const sample &s = the_sample();
    bench_support::time_magick_reads(
        state, [&](ExceptionInfo *exception) { return magick_read(s.path, exception); });
    label(state);
}
#endif

// ---- encoding ----

void encode_tessoran(benchmark::State &state)
{
    const sample &s = the_sample();
    std::string path = temp_path("tessoran-bench-out.jpg");
    // Set again here, so the encoder's quality does not depend on what ran since the sample was
    // built.
    SetJPEGQual(quality);
    for (auto _ : state)
        if (SaveDib(s.image, path.c_str(), 8, nullptr) != 1)
            state.SkipWithError("encode failed");
    std::remove(path.c_str());
    label(state);
}

#ifdef TESSORAN_HAVE_LIBJPEG
void encode_libjpeg(benchmark::State &state)
{
    const sample &s = the_sample();
    std::string path = temp_path("tessoran-bench-libjpeg.jpg");
    for (auto _ : state) {
        jpeg_compress_struct cinfo;
        jpeg_error_mgr jerr;
        cinfo.err = jpeg_std_error(&jerr);
        jpeg_create_compress(&cinfo);
        FILE *f = std::fopen(path.c_str(), "wb");
        jpeg_stdio_dest(&cinfo, f);
        cinfo.image_width = width;
        cinfo.image_height = height;
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_EXT_BGR;
        // The defaults depend on in_color_space, so the input description above must be complete
        // first. They also reset the quality, which is why jpeg_set_quality follows.
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, quality, TRUE);
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height) {
            JSAMPROW rows[16];
            JDIMENSION n = std::min<JDIMENSION>(16, cinfo.image_height - cinfo.next_scanline);
            // Bottom-up record rows are handed over in top-down order by pointer, without copying
            // pixels.
            for (JDIMENSION i = 0; i < n; ++i)
                rows[i] = s.image.pixels + size_t(height - 1 - cinfo.next_scanline - i) * s.image.stride;
            jpeg_write_scanlines(&cinfo, rows, n);
        }
        // Writes out what is still buffered and the end marker, so it must precede fclose.
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
        std::fclose(f);
    }
    std::remove(path.c_str());
    label(state);
}
#endif

#ifdef TESSORAN_HAVE_MAGICKCORE
void encode_magick(benchmark::State &state)
{
    // Static because the benchmark library may call this function several times while it settles
    // the iteration count.
    static Magick magick;
    const sample &s = the_sample();
    ExceptionInfo *exception = AcquireExceptionInfo();
    // The source is the decoded sample JPEG, so these pixels differ slightly from those the other
    // two encoders receive.
    Image *image = magick_read(s.path, exception);
    std::string path = temp_path("tessoran-bench-magick.jpg");
    ImageInfo *info = CloneImageInfo(nullptr);
    // Set in both structures, so the writer finds 75 in whichever it consults.
    info->quality = quality;
    image->quality = quality;
    for (auto _ : state) {
        // WriteImage takes its destination from the image's own fixed-size filename array, hence
        // the bounded copy.
        std::snprintf(image->filename, sizeof image->filename, "%s", path.c_str());
        benchmark::DoNotOptimize(WriteImage(info, image));
    }
    DestroyImageInfo(info);
    DestroyImage(image);
    DestroyExceptionInfo(exception);
    std::remove(path.c_str());
    label(state);
}
#endif

BENCHMARK(decode_tessoran)->Unit(benchmark::kMillisecond);
#ifdef TESSORAN_HAVE_LIBJPEG
BENCHMARK(decode_libjpeg)->Unit(benchmark::kMillisecond);
#endif
#ifdef TESSORAN_HAVE_STB
BENCHMARK(decode_stb)->Unit(benchmark::kMillisecond);
#endif
#ifdef TESSORAN_HAVE_MAGICKCORE
BENCHMARK(decode_magick)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(encode_tessoran)->Unit(benchmark::kMillisecond);
#ifdef TESSORAN_HAVE_LIBJPEG
BENCHMARK(encode_libjpeg)->Unit(benchmark::kMillisecond);
#endif
#ifdef TESSORAN_HAVE_MAGICKCORE
BENCHMARK(encode_magick)->Unit(benchmark::kMillisecond);
#endif

} // namespace

// The summary finds runs by their registered names, so these strings must change along with the
// functions. They carry no suffix, as no benchmark here has arguments or real-time mode.
int main(int argc, char **argv)
{
    // Bare libjpeg-turbo is the limit: the bridge and the codec library may add 5 % at most.
    return bench_summary::run(argc, argv,
                              {{"JPEG decode 4096 x 3072", "decode_tessoran", "decode_libjpeg",
                                {"decode_stb", "decode_magick"}, 1.05, 0},
                               {"JPEG encode 4096 x 3072", "encode_tessoran", "encode_libjpeg", {"encode_magick"},
                                1.05, 0}});
}
