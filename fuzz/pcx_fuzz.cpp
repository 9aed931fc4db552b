// Feeds arbitrary bytes to the PCX reader's core from memory, and every image it returns that
// the writer takes (all but 1-bit ones) through the writer and the reader again, which must
// give the same pixels and colours.
// A file may declare up to 65536 x 65536 pixels that all decode to 0, so run with a memory
// limit above 2 GiB (for example -rss_limit_mb=4096).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "codecs/pcx/pcx.h"
#include "image/dib.h"
#include "tessoran.h"

using namespace tessoran;

namespace
{

byte_input input;

const std::string &output_path()
{
    static const std::string path = [] {
        const char *folder = std::getenv("TMPDIR");
        return std::string(folder && *folder ? folder : "/tmp") + "/pcx_fuzz." + std::to_string(getpid()) +
               ".pcx";
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    input_from_memory(input, data, size);
    read_result result = readpcx_from(input, nullptr);
    if (result.why != refusal::none) {
        if (result.dib.pixels)
            std::abort();
        return 0;
    }
    dibst &dib = result.dib;
    const BITMAPINFOHEADER &h = dib_header(dib);
    // Small images only: the round trip writes a file.
    if (h.biBitCount != 1 && int64_t(h.biWidth) * h.biHeight <= 1 << 16 &&
        writepcx(dib, output_path().c_str(), nullptr) == 1) {
        dibst back = readpcx(output_path().c_str(), nullptr);
        if (!back.pixels || back.stride != dib.stride || dib_header(back).biBitCount != h.biBitCount ||
            std::memcmp(back.pixels, dib.pixels, size_t(dib.stride) * h.biHeight) != 0 ||
            back.palcount != dib.palcount ||
            std::memcmp(back.palentries, dib.palentries, dib.palcount * sizeof(PALETTEENTRY)) != 0)
            std::abort();
        deldib(back);
    }
    deldib(dib);
    return 0;
}
