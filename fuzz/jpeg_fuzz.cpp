// Feeds arbitrary bytes to the JPEG bridge and its codec library from memory (the file path is
// jpg_fuzz's), and saves every small image that opens, which must then open again at the same
// size. Fuzz builds refuse pixel blocks of more than 64 KiB in the platform layer, before the
// decoder allocates anything for the image: a few hundred bytes of arithmetic-coded or
// progressive data may validly declare a large image of zero coefficients, whose decode would
// take seconds under the sanitizers.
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

// Images of pixel blocks up to this size are saved and read again. A 100 x 100 photograph costs
// its writing and second reading many times its own decoding; at 16 KiB (a 73 x 73 image), and
// with the input's own choice of quality (see below), the writer's flushing of full output
// buffers and its row groups are still reached.
constexpr int64_t round_trip_bytes = 16 << 10;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    std::atexit(remove_output);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    dibst image = readjpeg_bytes(data, size, nullptr);
    if (!image.pixels)
        return 0;
    if (int64_t(image.stride) * image.info->bmiHeader.biHeight <= round_trip_bytes) {
        // The quality is the input's last byte but one, 0 to 255 as 0 to 100: the end marker's
        // FF in a file that ends as it should, and the most bytes of output per pixel.
        SetJPEGQual(size > 1 ? data[size - 2] * 100 / 255 : 75);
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
