// Feeds arbitrary bytes to the JPEG bridge and its codec library from memory (the file path is
// jpg_fuzz's), and saves every image that opens, which must then open again at the same size.
// The codec refuses pixel blocks of 2 GiB or more, but a few hundred bytes of arithmetic-coded or
// progressive data may validly declare a large image of zero coefficients, whose decode then
// takes seconds under the sanitizers. Inputs whose frame header declares more than 1 Mpixel are
// passed over, as libjpeg-turbo's own fuzzers do, so that the fuzzer keeps its pace.
// Run with a memory limit above 2 GiB (for example -rss_limit_mb=4096).
#include <cstdint>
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
    // /dev/shm keeps the round trip's file in memory; elsewhere TMPDIR or /tmp.
    const char *folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
    return std::string(folder && *folder ? folder : "/tmp") + "/jpeg_fuzz." + std::to_string(getpid()) +
           suffix;
}

const std::string output = temp_path(".out.jpg");

void remove_output()
{
    unlink(output.c_str());
}

// Width times height of the first frame header (start-of-frame markers C0..CF but for the
// Huffman table C4, JPG C8 and arithmetic table CC), or 0 when there is none.
int64_t declared_pixels(const uint8_t *data, size_t size)
{
    for (size_t i = 0; i + 8 < size; ++i)
        if (data[i] == 0xFF && data[i + 1] >= 0xC0 && data[i + 1] <= 0xCF && data[i + 1] != 0xC4 &&
            data[i + 1] != 0xC8 && data[i + 1] != 0xCC)
            return int64_t(data[i + 5] << 8 | data[i + 6]) * (data[i + 7] << 8 | data[i + 8]);
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    std::atexit(remove_output);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (declared_pixels(data, size) > (int64_t(1) << 20))
        return 0;
    dibst image = readjpeg_bytes(data, size, nullptr);
    if (!image.pixels)
        return 0;
    // Small images only: the round trip encodes and decodes them again.
    if (int64_t(image.info->bmiHeader.biWidth) * image.info->bmiHeader.biHeight <= 1 << 16) {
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
