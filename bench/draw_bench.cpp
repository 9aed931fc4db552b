// Drawing speed on a 2048 x 2048 image at 8 and 24 bits: a filled ellipse over the whole image
// and 10,000 random lines, each against plain loops that write the same bytes (the memory limit)
// and, for the lines, against drawing the same lines one setpixel call per pixel.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "summary.h"
#include "tessoran.h"

namespace {

constexpr int side = 2048;

struct Image {
    dibst dib;
    explicit Image(int bits) : dib(newdib(side, side, bits, nullptr, 0)) {}
    ~Image() { deldib(dib); }
};

struct Segment {
    int x1, y1, x2, y2;
};

const std::vector<Segment> &segments()
{
    static const std::vector<Segment> all = [] {
        std::mt19937 random(2048);
        std::uniform_int_distribution<int> coordinate(0, side - 1);
        std::vector<Segment> out(10000);
        for (Segment &s : out)
            s = {coordinate(random), coordinate(random), coordinate(random), coordinate(random)};
        return out;
    }();
    return all;
}

// The line rule, one callback per pixel.
template <class Put>
void walk_line(const Segment &s, Put &&put)
{
    const bool xmajor = std::abs(s.x2 - s.x1) >= std::abs(s.y2 - s.y1);
    int u0 = xmajor ? s.x1 : s.y1, v0 = xmajor ? s.y1 : s.x1, u1 = xmajor ? s.x2 : s.y2, v1 = xmajor ? s.y2 : s.x2;
    if (u0 > u1) {
        std::swap(u0, u1);
        std::swap(v0, v1);
    }
    const int du = u1 - u0, dv = std::abs(v1 - v0), step = v1 > v0 ? 1 : -1;
    int e = 2 * dv - du, v = v0;
    for (int u = u0;; ++u) {
        xmajor ? put(u, v) : put(v, u);
        if (u == u1)
            break;
        if (e < 0) {
            e += 2 * dv;
        } else {
            v += step;
            e += 2 * (dv - du);
        }
    }
}

// Byte offsets of every pixel of the 10,000 lines, in drawing order.
const std::vector<uint32_t> &line_offsets(int bits)
{
    static std::vector<uint32_t> cache[2];
    std::vector<uint32_t> &out = cache[bits == 24];
    if (out.empty()) {
        const int64_t stride = (int64_t(side) * bits + 31) / 32 * 4;
        for (const Segment &s : segments())
            walk_line(s, [&](int x, int y) { out.push_back(uint32_t((side - 1 - y) * stride + x * (bits / 8))); });
    }
    return out;
}

// Bytes the filled ellipse covers.
int64_t ellipse_bytes(int bits)
{
    Image image(8);
    FilledEllipse(image.dib, 0, 0, side - 1, side - 1, 1);
    int64_t pixels = 0;
    for (int64_t i = 0; i < int64_t(image.dib.stride) * side; ++i)
        pixels += image.dib.pixels[i];
    return pixels * (bits / 8);
}

void filled_ellipse(benchmark::State &state)
{
    const int bits = int(state.range(0));
    Image image(bits);
    int colour = 0;
    for (auto _ : state) {
        FilledEllipse(image.dib, 0, 0, side - 1, side - 1, ++colour);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * ellipse_bytes(bits));
}

// A plain loop writing `bytes` bytes from the start of the image's pixel block: the memory limit.
void write_bytes(benchmark::State &state, const Image &image, int64_t bytes)
{
    BYTE value = 0;
    for (auto _ : state) {
        BYTE *p = image.dib.pixels;
        ++value;
        for (int64_t i = 0; i < bytes; ++i)
            p[i] = value;
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

void plain_fill(benchmark::State &state)
{
    const int bits = int(state.range(0));
    Image image(bits);
    write_bytes(state, image, ellipse_bytes(bits));
}

// recht_filled over the whole image (column by column, as its order is), against plain_fill of
// the whole pixel block.
void filled_rectangle(benchmark::State &state)
{
    const int bits = int(state.range(0));
    Image image(bits);
    int colour = 0;
    for (auto _ : state) {
        recht_filled(image.dib, 0, 0, side - 1, side - 1, ++colour);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(side) * side * (bits / 8));
}

void plain_block(benchmark::State &state)
{
    const int bits = int(state.range(0));
    Image image(bits);
    write_bytes(state, image, int64_t(image.dib.stride) * side);
}

void lines(benchmark::State &state)
{
    const int bits = int(state.range(0));
    Image image(bits);
    int colour = 0;
    for (auto _ : state) {
        ++colour;
        for (const Segment &s : segments())
            line(image.dib, s.x1, s.y1, s.x2, s.y2, colour);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(line_offsets(bits).size()) * (bits / 8));
}

// The same pixels written from precomputed offsets: the cost of the memory traffic alone.
void plain_line_pixels(benchmark::State &state)
{
    const int bits = int(state.range(0));
    Image image(bits);
    const std::vector<uint32_t> &offsets = line_offsets(bits);
    BYTE value = 0;
    for (auto _ : state) {
        BYTE *p = image.dib.pixels;
        ++value;
        if (bits == 8) {
            for (uint32_t o : offsets)
                p[o] = value;
        } else {
            for (uint32_t o : offsets) {
                p[o] = value;
                p[o + 1] = value;
                p[o + 2] = value;
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(offsets.size()) * (bits / 8));
}

// The same number of bytes written in runs over the whole image (the lines write it about
// three times over at 8 bits).
void plain_line_bytes(benchmark::State &state)
{
    const int bits = int(state.range(0));
    Image image(bits);
    const int64_t bytes = int64_t(line_offsets(bits).size()) * (bits / 8);
    const int64_t block = int64_t(image.dib.stride) * side;
    BYTE value = 0;
    for (auto _ : state) {
        BYTE *p = image.dib.pixels;
        ++value;
        for (int64_t left = bytes; left > 0; left -= block)
            for (int64_t i = 0, n = std::min(left, block); i < n; ++i)
                p[i] = value;
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

// The lines drawn as one exported setpixel call per pixel, the record passed by value each time.
void lines_through_setpixel(benchmark::State &state)
{
    const int bits = int(state.range(0));
    Image image(bits);
    int colour = 0;
    for (auto _ : state) {
        ++colour;
        for (const Segment &s : segments())
            walk_line(s, [&](int x, int y) { setpixel(image.dib, x, y, colour); });
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(line_offsets(bits).size()) * (bits / 8));
}

} // namespace

BENCHMARK(filled_ellipse)->Arg(8)->Arg(24)->Unit(benchmark::kMicrosecond);
BENCHMARK(plain_fill)->Arg(8)->Arg(24)->Unit(benchmark::kMicrosecond);
BENCHMARK(filled_rectangle)->Arg(8)->Arg(24)->Unit(benchmark::kMicrosecond);
BENCHMARK(plain_block)->Arg(8)->Arg(24)->Unit(benchmark::kMicrosecond);
BENCHMARK(lines)->Arg(8)->Arg(24)->Unit(benchmark::kMicrosecond);
BENCHMARK(plain_line_pixels)->Arg(8)->Arg(24)->Unit(benchmark::kMicrosecond);
BENCHMARK(plain_line_bytes)->Arg(8)->Arg(24)->Unit(benchmark::kMicrosecond);
BENCHMARK(lines_through_setpixel)->Arg(8)->Arg(24)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    return bench_summary::run(
        argc, argv,
        {
            {"recht_filled whole 2048 x 2048, 8-bit", "filled_rectangle/8", "plain_block/8", {}, 1.5, 0},
            {"recht_filled whole 2048 x 2048, 24-bit", "filled_rectangle/24", "plain_block/24", {}, 1.5, 0},
            {"FilledEllipse 2048 x 2048, 8-bit", "filled_ellipse/8", "plain_fill/8", {}, 0, 0},
            {"FilledEllipse 2048 x 2048, 24-bit", "filled_ellipse/24", "plain_fill/24", {}, 0, 0},
            {"line x 10,000 on 2048 x 2048, 8-bit",
             "lines/8",
             "plain_line_pixels/8",
             {"lines_through_setpixel/8"},
             0,
             0},
            {"line x 10,000 on 2048 x 2048, 24-bit",
             "lines/24",
             "plain_line_pixels/24",
             {"lines_through_setpixel/24"},
             0,
             0},
        });
}
