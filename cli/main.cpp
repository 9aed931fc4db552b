// tessoran: the command-line program on the library.
#include <cstdio>
#include <cstring>
#include <string>

#include "tessoran.h"

namespace {

int demo()
{
    std::printf("%-6s %7s %7s %5s %8s %7s\n", "bits", "width", "height", "stride", "colours", "result");
    for (int bits : {1, 4, 8, 24}) {
        dibst dib = newdib(97, 33, bits, nullptr, 0);
        if (!dib.pixels) {
            std::printf("%-6d could not be created\n", bits);
            return 1;
        }
        std::printf("%-6d %7ld %7ld %5d %8d %7s\n", bits, long(dib.info->bmiHeader.biWidth),
                    long(dib.info->bmiHeader.biHeight), dib.stride, dib.haspalette ? dib.palcount : 0, "blank");
        deldib(dib);
    }
    return 0;
}

void usage(FILE *out)
{
    std::fputs("usage: tessoran demo\n", out);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "demo") == 0)
        return demo();
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return 0;
    }
    usage(stderr);
    return 2;
}
