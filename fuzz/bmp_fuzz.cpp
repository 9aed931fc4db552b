// Feeds arbitrary bytes to the bitmap reader through a file, as a host would open it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "tessoran.h"

namespace {

// One file per process, rewritten for every input.
const std::string &input_path()
{
    static const std::string path = [] {
        const char *folder = std::getenv("TMPDIR");
        std::string name = std::string(folder && *folder ? folder : "/tmp") + "/bmp_fuzz." +
                           std::to_string(getpid()) + ".bmp";
        return name;
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FILE *file = std::fopen(input_path().c_str(), "wb");
    if (!file)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    dibst dib = OpenDib(input_path().c_str(), 3, nullptr);
    if (dib.pixels)
        deldib(dib);
    return 0;
}
