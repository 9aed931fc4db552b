// Feeds arbitrary bytes to the JPEG bridge and its codec library from a file of the input, and
// saves every image that opens, which must then open again at the same size.
// The codec refuses pixel blocks of 2 GiB or more; run with a memory limit above that (for
// example -rss_limit_mb=4096).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "codecs/jpeg/jpeg.h"
#include "tessoran.h"

using namespace tessoran;

namespace
{

std::string temp_path(const char *suffix)
{
    const char *folder = std::getenv("TMPDIR");
    return std::string(folder && *folder ? folder : "/tmp") + "/jpeg_fuzz." + std::to_string(getpid()) +
           suffix;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string input = temp_path(".in.jpg"), output = temp_path(".out.jpg");
    FILE *file = std::fopen(input.c_str(), "wb");
    if (!file)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    dibst image = readjpeg(input.c_str(), nullptr);
    if (!image.pixels)
        return 0;
    // Small images only: the round trip encodes and decodes them again.
    if (int64_t(image.info->bmiHeader.biWidth) * image.info->bmiHeader.biHeight <= 1 << 18) {
        if (writejpeg(image, output.c_str(), nullptr) != 1)
            std::abort();
        dibst back = readjpeg(output.c_str(), nullptr);
        if (!back.pixels || back.info->bmiHeader.biWidth != image.info->bmiHeader.biWidth ||
            back.info->bmiHeader.biHeight != image.info->bmiHeader.biHeight || back.stride != image.stride)
            std::abort();
        deldib(back);
    }
    deldib(image);
    return 0;
}
