// Feeds arbitrary bytes to the GIF reader's core from memory, and every image it returns back
// through the writer's encoder and the reader again, which must give the same pixels.
// A file may declare up to 65535 x 65535 pixels that all decode to 0, so run with a memory
// limit above 2 GiB (for example -rss_limit_mb=4096).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "codecs/gif/gif.h"
#include "tessoran.h"

using namespace tessoran;

namespace {

const std::string &output_path()
{
    static const std::string path = [] {
        const char *folder = std::getenv("TMPDIR");
        return std::string(folder && *folder ? folder : "/tmp") + "/gif_fuzz." + std::to_string(getpid()) +
               ".gif";
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    byte_input input;
    input_from_memory(input, data, size);
    gif_picture image;
    global_block pixels;
    if (gif_decode(input, image, pixels, nullptr) != refusal::none)
        return 0;
    // Small images only: the round trip writes a file.
    if (int64_t(image.width) * image.height <= 1 << 16 &&
        gif_encode(output_path().c_str(), image, nullptr) == 1) {
        dibst back = readgif(output_path().c_str(), nullptr);
        if (!back.pixels || back.stride != image.stride ||
            std::memcmp(back.pixels, image.pixels, size_t(image.stride) * image.height) != 0)
            std::abort();
        deldib(back);
    }
    return 0;
}
