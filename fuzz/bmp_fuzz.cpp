// Feeds arbitrary bytes to the bitmap reader's core from memory.
#include <cstdint>
#include <cstdlib>

#include "codecs/bmp/bmp.h"
#include "image/dib.h"
#include "tessoran.h"

using namespace tessoran;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    byte_input input;
    input_from_memory(input, data, size);
    read_result result = bmp_decode(input, nullptr);
    // A record comes back exactly when no reason does.
    if ((result.dib.pixels != nullptr) != (result.why == refusal::none))
        std::abort();
    if (result.dib.pixels)
        deldib(result.dib);
    return 0;
}
