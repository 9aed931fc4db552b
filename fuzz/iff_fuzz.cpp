// Feeds arbitrary bytes to the IFF reader's core from memory, and every record it returns back
// through the writer and the reader again, which must give the same pixels and colours.
// A BMHD may declare up to 65535 x 65535 pixels that all read as 0, so run with a memory limit
// above 2 GiB (for example -rss_limit_mb=4096).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "codecs/iff/iff.h"
#include "image/dib.h"
#include "tessoran.h"

using namespace tessoran;

namespace {

const std::string &output_path()
{
    static const std::string path = [] {
        const char *folder = std::getenv("TMPDIR");
        return std::string(folder && *folder ? folder : "/tmp") + "/iff_fuzz." + std::to_string(getpid()) +
               ".iff";
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    byte_input input;
    input_from_memory(input, data, size);
    read_result result = iff_decode(input, nullptr);
    if (result.why != refusal::none) {
        if (result.dib.pixels)
            std::abort();
        return 0;
    }
    const dibst &dib = result.dib;
    const BITMAPINFOHEADER &h = dib_header(dib);
    // Small images only: the round trip writes a file.
    if (int64_t(h.biWidth) * h.biHeight <= 1 << 16 && writeiff(dib, output_path().c_str(), nullptr) == 1) {
        dibst back = readiff(output_path().c_str(), nullptr);
        if (!back.pixels || back.stride != dib.stride ||
            dib_header(back).biBitCount != h.biBitCount ||
            std::memcmp(back.pixels, dib.pixels, size_t(dib.stride) * h.biHeight) != 0 ||
            std::memcmp(back.palentries, dib.palentries, sizeof(PALETTEENTRY) << h.biBitCount) != 0)
            std::abort();
        deldib(back);
    }
    deldib(result.dib);
    return 0;
}
