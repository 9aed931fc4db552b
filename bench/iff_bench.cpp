// IFF decoding (plain and ByteRun1) and encoding of a 2048 x 2048 8-bit image, against memcpy
// of the same 4 MiB of pixels in the same run. The cost is the turn from bit planes to pixels
// and back. After the runs a summary gives each one's time as a multiple of its limit (goals:
// plain decoding within 4x memcpy, ByteRun1 decoding within 10x, encoding within 2x a write of
// the same bytes); a fresh record filled by memcpy is shown beside it, as the least that any
// reader costs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench.h"
#include "summary.h"
#include "codecs/iff/iff.h"
#include "image/dib.h"
#include "support/fixtures.h"

namespace {

using namespace tessoran;

constexpr int side = 2048;

using bench_support::file_bytes;

struct sample {
    dibst dib;                     // the picture: runs of a few colours over noise
    std::vector<uint8_t> plain;    // our uncompressed ILBM of it
    std::vector<uint8_t> byterun1; // the same with every plane row in ByteRun1
    std::string path;
};

const sample &picture()
{
    static const sample s = [] {
        sample s;
        s.dib = newdib(side, side, 8, nullptr, 0);
        std::mt19937 rng(7);
        for (int y = 0; y < side; ++y) {
            BYTE *row = s.dib.pixels + size_t(y) * s.dib.stride;
            for (int x = 0; x < side;) {
                uint8_t v = uint8_t(rng());
                for (int n = int(rng() % 24) + 1; n > 0 && x < side; --n)
                    row[x++] = v;
            }
        }
        s.path = (std::filesystem::temp_directory_path() / "tessoran-bench-iff.iff").string();
        writeiff(s.dib, s.path.c_str(), nullptr);
        s.plain = file_bytes(s.path);
        // The header up to the BODY (48 + 768 bytes after FORM's 8), then compressed plane rows.
        const size_t head = 8 + 48 + 768 - 8, plane = side / 8;
        std::vector<uint8_t> body;
        for (size_t at = head + 8; at < s.plain.size(); at += plane) {
            std::vector<uint8_t> packed = testing_support::iff_byterun1(s.plain.data() + at, plane);
            body.insert(body.end(), packed.begin(), packed.end());
        }
        s.byterun1.assign(s.plain.begin(), s.plain.begin() + head);
        s.byterun1[12 + 8 + 10] = 1; // the BMHD's compression byte
        const uint8_t id[4] = {'B', 'O', 'D', 'Y'};
        s.byterun1.insert(s.byterun1.end(), id, id + 4);
        for (int shift = 24; shift >= 0; shift -= 8)
            s.byterun1.push_back(uint8_t(body.size() >> shift));
        s.byterun1.insert(s.byterun1.end(), body.begin(), body.end());
        if (body.size() & 1)
            s.byterun1.push_back(0);
        for (int i = 0; i < 4; ++i)
            s.byterun1[4 + i] = uint8_t((s.byterun1.size() - 8) >> (24 - 8 * i));
        return s;
    }();
    return s;
}

void pixels_processed(benchmark::State &state)
{
    state.SetItemsProcessed(int64_t(state.iterations()) * side * side);
}

void decode(benchmark::State &state, const std::vector<uint8_t> &file)
{
    byte_input input;
    for (auto _ : state) {
        input_from_memory(input, file.data(), file.size());
        read_result r = iff_decode(input, nullptr);
        if (r.why != refusal::none)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(r.dib.pixels);
        deldib(r.dib);
    }
    pixels_processed(state);
    state.SetLabel(std::to_string(file.size()) + " bytes");
}

void iff_decode_plain(benchmark::State &state)
{
    decode(state, picture().plain);
}

void iff_decode_byterun1(benchmark::State &state)
{
    decode(state, picture().byterun1);
}

void iff_encode(benchmark::State &state)
{
    std::string path = (std::filesystem::temp_directory_path() / "tessoran-bench-iff-out.iff").string();
    for (auto _ : state)
        if (writeiff(picture().dib, path.c_str(), nullptr) != 1)
            state.SkipWithError("encode failed");
    pixels_processed(state);
    std::filesystem::remove(path);
}

// The limit: the pixel bytes copied once.
void memcpy_pixels(benchmark::State &state)
{
    const sample &s = picture();
    std::vector<uint8_t> target(size_t(s.dib.stride) * side);
    for (auto _ : state) {
        std::memcpy(target.data(), s.dib.pixels, target.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    pixels_processed(state);
}

// What any reader spends at least: a fresh record, the pixels copied into it, the record freed.
void record_and_memcpy(benchmark::State &state)
{
    const sample &s = picture();
    for (auto _ : state) {
        dibst dib = newdib(side, side, 8, nullptr, 0);
        std::memcpy(dib.pixels, s.dib.pixels, size_t(s.dib.stride) * side);
        benchmark::DoNotOptimize(dib.pixels);
        deldib(dib);
    }
    pixels_processed(state);
}

// The encoder's limit on a file: the same file's bytes written in one _lwrite.
void write_same_bytes(benchmark::State &state)
{
    const sample &s = picture();
    std::string path = (std::filesystem::temp_directory_path() / "tessoran-bench-iff-copy.iff").string();
    for (auto _ : state) {
        HFILE file = _lcreat(path.c_str(), 0);
        if (file == HFILE_ERROR || _lwrite(file, reinterpret_cast<const char *>(s.plain.data()),
                                           UINT(s.plain.size())) != s.plain.size())
            state.SkipWithError("write failed");
        _lclose(file);
    }
    pixels_processed(state);
    std::filesystem::remove(path);
}

BENCHMARK(memcpy_pixels)->Unit(benchmark::kMillisecond);
BENCHMARK(write_same_bytes)->Unit(benchmark::kMillisecond);
BENCHMARK(record_and_memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(iff_decode_plain)->Unit(benchmark::kMillisecond);
BENCHMARK(iff_decode_byterun1)->Unit(benchmark::kMillisecond);
BENCHMARK(iff_encode)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Decoding against copying the pixels, encoding against writing the same bytes.
    int status = bench_summary::run(
        argc, argv,
        {{"IFF decode plain 2048 x 2048 x 8", "iff_decode_plain", "memcpy_pixels", {}, 4, 0},
         {"IFF decode ByteRun1 2048 x 2048 x 8", "iff_decode_byterun1", "memcpy_pixels", {}, 10, 0},
         {"IFF encode 2048 x 2048 x 8", "iff_encode", "write_same_bytes", {}, 2, 0}});
    std::filesystem::remove(picture().path);
    deldib(picture().dib);
    return status;
}
