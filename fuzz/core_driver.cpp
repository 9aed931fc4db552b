// Feeds arbitrary bytes to one reader's core from memory, and every image it returns that the
// writer takes (all depths but 1 bit) through the writer and the reader again, which must give
// the same pixels (and, where TESSORAN_CORE_COLOURS is 1, the same depth and the record's
// colours). A refused input must come back as the error form.
// Built once per format by fuzz/CMakeLists.txt as <folder>_fuzz_core, with the format's header
// (TESSORAN_CORE_HEADER), core (TESSORAN_CORE_DECODE), writer and reader, and the extension of
// the file it writes.
// A file may declare up to 65536 x 65536 pixels; the fuzz build's platform layer refuses blocks
// of more than 64 KiB (TESSORAN_FUZZ_BLOCK_LIMIT bytes where the target sets it), and such a file
// is refused as if memory had run out.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include TESSORAN_CORE_HEADER
#include "image/dib.h"
#include "platform/platform.h"
#include "tessoran.h"

using namespace tessoran;

namespace
{

const std::string &output_path()
{
    static const std::string path = [] {
        // /dev/shm keeps the round trip's file in memory; elsewhere TMPDIR or /tmp.
        const char *folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
        return std::string(folder && *folder ? folder : "/tmp") + "/" TESSORAN_CORE_NAME "_fuzz." +
               std::to_string(getpid()) + "." TESSORAN_CORE_EXTENSION;
    }();
    return path;
}

void remove_output()
{
    unlink(output_path().c_str());
}

bool same_image(const dibst &back, const dibst &dib)
{
    const BITMAPINFOHEADER &h = dib_header(dib);
    if (!back.pixels || back.stride != dib.stride ||
        std::memcmp(back.pixels, dib.pixels, size_t(dib.stride) * h.biHeight) != 0)
        return false;
    // The record's colours come back first; a writer may store the depth's whole table after
    // them (a 4-bit record of the four colours of a 2-bit file is written with sixteen).
    return !TESSORAN_CORE_COLOURS ||
           (dib_header(back).biBitCount == h.biBitCount && back.palcount >= dib.palcount &&
            std::memcmp(back.palentries, dib.palentries, dib.palcount * sizeof(PALETTEENTRY)) == 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Each process's round-trip file would otherwise stay in /dev/shm, holding memory. The path is
    // made first, so that it outlives the handler at exit.
    output_path();
    std::atexit(remove_output);
#ifdef TESSORAN_FUZZ_BLOCK_LIMIT
    tessoran_platform::set_fuzz_block_limit(TESSORAN_FUZZ_BLOCK_LIMIT);
#endif
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    byte_input input;
    input_from_memory(input, data, size);
    const read_result result = TESSORAN_CORE_DECODE(input, nullptr);
    if (result.why != refusal::none) {
        if (result.dib.pixels)
            std::abort();
        return 0;
    }
    const dibst &dib = result.dib;
    const BITMAPINFOHEADER &h = dib_header(dib);
    // Small images only (a pixel block of up to 4 KiB, as much as an input holds): the round trip
    // writes a file and reads it again, and the second reading's row buffers must fit the fuzz
    // build's cap on a block as the first reading's did.
    if (h.biBitCount != 1 && int64_t(dib.stride) * h.biHeight <= 4 << 10 &&
        TESSORAN_CORE_WRITE(dib, output_path().c_str(), nullptr) == 1) {
        dibst back = TESSORAN_CORE_READ(output_path().c_str(), nullptr);
        if (!same_image(back, dib))
            std::abort();
        deldib(back);
    }
    deldib(dib);
    return 0;
}
