// Helpers the benchmarks share: a file's bytes, a scratch path, and ImageMagick (MagickCore)
// started once, reading a file or bytes in memory, and the timed loop of its reads.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#ifdef TESSORAN_HAVE_MAGICKCORE
#include <magick/MagickCore.h>
#endif

namespace bench_support {

// Every byte of the file at `path`; empty when it cannot be opened.
inline std::vector<uint8_t> file_bytes(const std::string &path)
{
    std::vector<uint8_t> out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return out;
    int c;
    while ((c = std::fgetc(f)) != EOF)
        out.push_back(uint8_t(c));
    std::fclose(f);
    return out;
}

// A file `name` in the system's temporary folder.
inline std::string temp_path(const std::string &name)
{
    return (std::filesystem::temp_directory_path() / name).string();
}

#ifdef TESSORAN_HAVE_MAGICKCORE
// MagickCore started while it lives: a function-static one in each benchmark that uses it.
struct magick_session {
    magick_session() { MagickCoreGenesis(nullptr, MagickFalse); }
    ~magick_session() { MagickCoreTerminus(); }
};

// ImageMagick's image of the file at `path`, or null.
inline Image *magick_read(const std::string &path, ExceptionInfo *exception)
{
    ImageInfo *info = CloneImageInfo(nullptr);
    std::snprintf(info->filename, sizeof info->filename, "%s", path.c_str());
    Image *image = ReadImage(info, exception);
    DestroyImageInfo(info);
    return image;
}

// ImageMagick's image of `file` in memory, read as `format` ("PCX", "TGA", ...), or null.
inline Image *magick_read(const char *format, const std::vector<uint8_t> &file, ExceptionInfo *exception)
{
    ImageInfo *info = AcquireImageInfo();
    std::snprintf(info->magick, sizeof info->magick, "%s", format);
    Image *image = BlobToImage(info, file.data(), file.size(), exception);
    DestroyImageInfo(info);
    return image;
}

// Times `read(exception)` (one of the magick_read calls) in the benchmark's loop; the first
// failure ends it with an error.
template <class Read> void time_magick_reads(benchmark::State &state, Read read)
{
    static magick_session session;
    ExceptionInfo *exception = AcquireExceptionInfo();
    for (auto _ : state) {
        Image *image = read(exception);
        if (!image) {
            state.SkipWithError("ImageMagick failed");
            break;
        }
        DestroyImage(image);
    }
    DestroyExceptionInfo(exception);
}
#endif

} // namespace bench_support
