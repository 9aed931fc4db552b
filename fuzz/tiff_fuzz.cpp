// Feeds arbitrary bytes to the TIFF reader's core from memory, and every image it returns back
// through the writer and the reader again, which must give the same pixels.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "codecs/tiff/tiff.h"
#include "image/dib.h"
#include "tessoran.h"

using namespace tessoran;

namespace {

byte_input input;

const std::string &output_path()
{
    static const std::string path = [] {
        const char *folder = std::getenv("TMPDIR");
        return std::string(folder && *folder ? folder : "/tmp") + "/tiff_fuzz." + std::to_string(getpid()) +
               ".tif";
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    input_from_memory(input, data, size);
    tiff_read_result result = read_tiff(input, nullptr);
    if (result.read.why != refusal::none)
        return 0;
    dibst &image = result.read.dib;
    const BITMAPINFOHEADER &header = dib_header(image);
    // Small images of the depths the writer takes: the round trip writes a file.
    if (header.biBitCount != 1 && int64_t(header.biWidth) * header.biHeight <= 1 << 16 &&
        writetiff(image, output_path().c_str(), nullptr) == 1) {
        dibst back = readtiff(output_path().c_str(), nullptr);
        if (!back.pixels || back.stride != image.stride ||
            std::memcmp(back.pixels, image.pixels, size_t(image.stride) * header.biHeight) != 0)
            std::abort();
        deldib(back);
    }
    deldib(image);
    return 0;
}
