// TIFF decoding and writing against libtiff, on the same bytes in the same run.
//
// Two generated 2048 x 2048 RGB images: a photo-like one (smooth colour fields with noise) and a
// flat one (large areas of one colour with thin strokes). libtiff writes each compressed
// variant (LZW with and without the horizontal predictor, PackBits) in strips of 8 rows; our
// writer gives the uncompressed file; libtiff also writes a Deflate variant, which our reader
// hands to its libtiff path. Both decoders read the bytes from memory into the record's layout:
// ours into a record (rows bottom-up, blue-green-red); libtiff's TIFFReadEncodedStrip into a
// buffer of strips, turned into the same layout as a caller of libtiff must (that time counts).
// The limit of uncompressed reading is a copy of its pixels. Writing: both writers give one
// uncompressed strip of the photo to a file in the same folder, libtiff from the record turned
// into its rows; the limit is one write of our file's bytes there. Rates are pixels per second.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench.h"
#include "summary.h"
#include "codecs/tiff/tiff.h"
#include "image/dib.h"
#include "image/pixels.h"

#ifdef TESSORAN_HAVE_LIBTIFF
#include <tiffio.h>
#endif

namespace {

using namespace tessoran;

// libtiff_write cuts the image into height / 8 strips, so the height must stay a multiple of 8 or
// the last rows would be left out.
constexpr int width = 2048, height = 2048;

// The fixed seed gives the same pixels on each run, so times and file sizes can be compared
// between runs.
std::vector<uint8_t> photo_like()
{
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0, 6);
    std::vector<uint8_t> out(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double v[3] = {128 + 100 * std::sin(x * 0.006 + y * 0.002),
                           128 + 90 * std::cos(y * 0.007 - x * 0.001),
                           128 + 110 * std::sin((x + y) * 0.004 + 1.3)};
            // Each channel draws its own noise. The third field alone reaches 238, and noise can
            // push it past 255, so the value is clamped first: converting a double outside the
            // range of uint8_t is undefined.
            for (int c = 0; c < 3; ++c)
                out[(size_t(y) * width + x) * 3 + c] =
                    uint8_t(std::fmin(std::fmax(v[c] + noise(rng), 0), 255));
        }
    return out;
}

// Twelve light panels on a grey ground, each with a coloured bar on top and rows of dark strokes
// below; later panels may cover earlier ones.
std::vector<uint8_t> flat_like()
{
    std::mt19937 rng(2);
    std::vector<uint8_t> out(size_t(width) * height * 3, 0xE0);
    // Clips the rectangle to the image. This is needed because a panel can start at x = 1499 and
    // be 799 wide, ending at 2298, beyond the 2048 columns.
    auto fill = [&](int x0, int y0, int w, int h, uint32_t rgb) {
        for (int y = std::max(0, y0); y < std::min(height, y0 + h); ++y)
            for (int x = std::max(0, x0); x < std::min(width, x0 + w); ++x) {
                uint8_t *p = &out[(size_t(y) * width + x) * 3];
                p[0] = uint8_t(rgb >> 16), p[1] = uint8_t(rgb >> 8), p[2] = uint8_t(rgb);
            }
    };
    for (int i = 0; i < 12; ++i) {
        int x = int(rng() % 1500), y = int(rng() % 1500), w = 300 + int(rng() % 500),
            h = 200 + int(rng() % 500);
        fill(x, y, w, h, 0xF0F0F0);
        fill(x, y, w, 24, 0x2050A0);
        // About four in five positions get a stroke. Strokes are 1 to 4 wide on a step of 8 and 7
        // high on a step of 16, so background remains between them and the rows keep long runs of
        // one colour.
        for (int line = y + 36; line < y + h - 12; line += 16)
            for (int cx = x + 8; cx < x + w - 12; cx += 8)
                if (rng() % 5)
                    fill(cx, line + int(rng() % 3), 1 + int(rng() % 4), 7, 0x101010);
    }
    return out;
}

// The first call builds both images, whichever is asked for; later calls return references to the
// same two, valid until the program ends. Callers fetch them before their timed loops.
const std::vector<uint8_t> &pixels(int kind)
{
    static const std::vector<uint8_t> photo = photo_like(), flat = flat_like();
    return kind == 0 ? photo : flat;
}

struct variant {
    const char *name;
    int image;       // 0 photo, 1 flat
    int compression; // 1, 5, 8 or 32773
    int predictor;   // 1 or 2
};

const variant variants[] = {
    {"uncompressed photo", 0, 1, 1},   {"LZW photo", 0, 5, 1},           {"LZW flat", 1, 5, 1},
    {"LZW photo, predictor", 0, 5, 2}, {"LZW flat, predictor", 1, 5, 2}, {"PackBits flat", 1, 32773, 1},
    {"Deflate photo (libtiff path)", 0, 8, 1},
};
constexpr int libtiff_path = int(std::size(variants)) - 1;

using bench_support::file_bytes;

// Files in memory (/dev/shm) where there is one, so that the writers' times are theirs and not
// the disk's; the temporary folder otherwise.
std::string temp_path(const std::string &name)
{
    std::error_code ec;
    std::filesystem::path folder =
        std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : std::filesystem::temp_directory_path();
    return (folder / ("tessoran-bench-" + name + ".tif")).string();
}

// A record of one of the images, for the writer.
dibst record_of(int kind)
{
    // The caller frees the record with deldib.
    dibst dib = newdib(width, height, 24, nullptr, 0);
    const std::vector<uint8_t> &p = pixels(kind);
    for (int y = 0; y < height; ++y) {
        // Image row 0 goes to the last row of memory, row 2047. Stepping by the record's stride
        // leaves room for any padding at the end of a row.
        uint8_t *row = dib.pixels + size_t(height - 1 - y) * dib.stride;
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                row[3 * x + c] = p[(size_t(y) * width + x) * 3 + 2 - c];
    }
    return dib;
}

#ifdef TESSORAN_HAVE_LIBTIFF
// The fields of every libtiff file here: the image's size, 8-bit red, green, blue, contiguous.
void set_rgb_fields(TIFF *t)
{
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
}

// libtiff's file of a variant: strips of 8 rows.
bool libtiff_write(const variant &v, const std::string &path)
{
    TIFF *t = TIFFOpen(path.c_str(), "w");
    if (!t)
        return false;
    set_rgb_fields(t);
    TIFFSetField(t, TIFFTAG_COMPRESSION, v.compression);
    if (v.compression == COMPRESSION_LZW || v.compression == COMPRESSION_ADOBE_DEFLATE)
        TIFFSetField(t, TIFFTAG_PREDICTOR, v.predictor);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8);
    const std::vector<uint8_t> &p = pixels(v.image);
    const tmsize_t strip = tmsize_t(width) * 3 * 8;
    bool ok = true;
    for (int s = 0; s < height / 8 && ok; ++s) {
        std::vector<uint8_t> copy(p.begin() + s * strip,
                                  p.begin() + (s + 1) * strip); // libtiff may change it
        ok = TIFFWriteEncodedStrip(t, uint32_t(s), copy.data(), strip) == strip;
    }
    TIFFClose(t);
    return ok;
}

// libtiff over a block of memory.
struct memory_file {
    // Borrowed: the vector must outlive the TIFF handle that reads through it.
    const std::vector<uint8_t> *bytes;
    toff_t position;
};
// Reads at most what is left: at position 90 of 100 bytes, a request for 20 returns 10, and at the
// end it returns 0.
tsize_t memory_read(thandle_t h, tdata_t out, tsize_t n)
{
    auto *m = static_cast<memory_file *>(h);
    toff_t left = m->position < m->bytes->size() ? m->bytes->size() - m->position : 0;
    tsize_t take = tsize_t(std::min<toff_t>(left, toff_t(n)));
    std::memcpy(out, m->bytes->data() + m->position, size_t(take));
    m->position += toff_t(take);
    return take;
}
// The handle is opened for reading only, so there is nothing to store.
tsize_t memory_write(thandle_t, tdata_t, tsize_t)
{
    return 0;
}
// toff_t is unsigned, so a negative offset arrives wrapped and the addition wraps it back. A
// position beyond the end is accepted; memory_read then finds nothing left.
toff_t memory_seek(thandle_t h, toff_t offset, int whence)
{
    auto *m = static_cast<memory_file *>(h);
    m->position = whence == SEEK_SET   ? offset
                  : whence == SEEK_CUR ? m->position + offset
                                       : m->bytes->size() + offset;
    return m->position;
}
// Nothing to release, as the bytes belong to the cache in file_of.
int memory_close(thandle_t)
{
    return 0;
}
toff_t memory_size(thandle_t h)
{
    return static_cast<memory_file *>(h)->bytes->size();
}
// Zero tells libtiff that no mapping is available, so it goes through memory_read.
int memory_map(thandle_t, tdata_t *, toff_t *)
{
    return 0;
}
void memory_unmap(thandle_t, tdata_t, toff_t) {}
#endif

// Makes a variant's file on first use and keeps its bytes. An empty entry means "not made yet", so
// a variant that came out empty is tried again on the next call.
const std::vector<uint8_t> &file_of(int index)
{
    static std::vector<uint8_t> files[std::size(variants)];
    std::vector<uint8_t> &f = files[index];
    if (!f.empty())
        return f;
    const variant &v = variants[index];
    std::string path = temp_path(std::to_string(index));
    if (v.compression == 1) {
        dibst dib = record_of(v.image);
        writetiff(dib, path.c_str(), nullptr);
        deldib(dib);
    } else {
#ifdef TESSORAN_HAVE_LIBTIFF
        libtiff_write(v, path);
#endif
    }
    // The disk is only a stop on the way: the decoders work from these bytes, and the temporary
    // file goes at once.
    f = file_bytes(path);
    std::filesystem::remove(path);
    return f;
}

// Call it after the timed loop, when the iteration count is final. One iteration counts 2048 *
// 2048 = 4194304 items, so the reported item rate is pixels per second.
void label(benchmark::State &state)
{
    state.SetItemsProcessed(int64_t(state.iterations()) * width * height);
    state.SetLabel(std::string(variants[state.range(0)].name) + ", " +
                   std::to_string(file_of(int(state.range(0))).size()) + " bytes");
}

void decode_tessoran(benchmark::State &state)
{
    const std::vector<uint8_t> &file = file_of(int(state.range(0)));
    if (file.empty()) {
        state.SkipWithError("no file (libtiff is not there to write it)");
        return;
    }
    static byte_input input;
    for (auto _ : state) {
        input_from_memory(input, file.data(), file.size());
        read_result r = tiff_decode(input, nullptr);
        if (r.why != refusal::none) {
            state.SkipWithError("decode failed");
            break;
        }
        deldib(r.dib);
    }
    label(state);
}
BENCHMARK(decode_tessoran)->DenseRange(0, int(std::size(variants)) - 1)->Unit(benchmark::kMillisecond);

#ifdef TESSORAN_HAVE_LIBTIFF
void decode_libtiff(benchmark::State &state)
{
    const std::vector<uint8_t> &file = file_of(int(state.range(0)));
    std::vector<uint8_t> out(size_t(width) * height * 3);
    // The record's layout: rows of blue, green, red, bottom row first (the width is a multiple
    // of 4 pixels, so rows have no padding).
    std::vector<uint8_t> record(size_t(width) * height * 3);
    const size_t row_bytes = size_t(width) * 3;
    TIFFSetWarningHandler(nullptr);
    for (auto _ : state) {
        memory_file m{&file, 0};
        TIFF *t = TIFFClientOpen("memory", "rm", &m, memory_read, memory_write, memory_seek, memory_close,
                                 memory_size, memory_map, memory_unmap);
        if (!t) {
            state.SkipWithError("libtiff failed");
            break;
        }
        tmsize_t at = 0;
        for (uint32_t s = 0, n = TIFFNumberOfStrips(t); s < n; ++s) {
            tmsize_t got = TIFFReadEncodedStrip(t, s, out.data() + at, tmsize_t(out.size()) - at);
            if (got < 0) {
                state.SkipWithError("libtiff failed");
                break;
            }
            at += got;
        }
        for (int y = 0; y < height; ++y)
            swap_red_blue(out.data() + size_t(y) * row_bytes, record.data() + size_t(height - 1 - y) * row_bytes,
                          width);
        benchmark::DoNotOptimize(record.data());
        TIFFClose(t);
    }
    label(state);
}
BENCHMARK(decode_libtiff)->DenseRange(0, int(std::size(variants)) - 1)->Unit(benchmark::kMillisecond);
#endif

// The limit of uncompressed reading: the pixels of the file copied into a block of their size.
void copy_pixels(benchmark::State &state)
{
    const std::vector<uint8_t> &file = file_of(0);
    const size_t bytes = size_t(width) * height * 3;
    std::vector<uint8_t> out(bytes);
    for (auto _ : state) {
        std::memcpy(out.data(), file.data() + (file.size() - bytes), bytes);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * width * height);
}
BENCHMARK(copy_pixels)->Unit(benchmark::kMillisecond);

// ---- writing the uncompressed single-strip file ----

void write_tessoran(benchmark::State &state)
{
    dibst dib = record_of(0);
    std::string path = temp_path("write-ours");
    for (auto _ : state)
        if (writetiff(dib, path.c_str(), nullptr) != 1)
            state.SkipWithError("write failed");
    deldib(dib);
    std::filesystem::remove(path);
    state.SetItemsProcessed(int64_t(state.iterations()) * width * height);
}
BENCHMARK(write_tessoran)->Unit(benchmark::kMillisecond);

// The limit of writing: the bytes of our file put into a new file in the same folder (memory,
// like the writers' files) with one write.
void write_same_bytes(benchmark::State &state)
{
    const std::vector<uint8_t> &file = file_of(0);
    std::string path = temp_path("write-limit");
    for (auto _ : state) {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || write(fd, file.data(), file.size()) != ssize_t(file.size()))
            state.SkipWithError("the file could not be written");
        if (fd >= 0)
            close(fd);
    }
    std::filesystem::remove(path);
    state.SetItemsProcessed(int64_t(state.iterations()) * width * height);
}
BENCHMARK(write_same_bytes)->Unit(benchmark::kMillisecond);

#ifdef TESSORAN_HAVE_LIBTIFF
// libtiff writing the same record: its rows (blue, green, red, bottom row first) turned into
// the file's red, green, blue rows top first, as a caller of libtiff must, then one strip, with
// the fields our file holds (the record has no resolution: 72 dots an inch).
void write_libtiff(benchmark::State &state)
{
    dibst dib = record_of(0);
    std::vector<uint8_t> copy(size_t(width) * height * 3);
    const size_t row_bytes = size_t(width) * 3;
    std::string path = temp_path("write-libtiff");
    for (auto _ : state) {
        for (int y = 0; y < height; ++y)
            swap_red_blue(dib.pixels + size_t(height - 1 - y) * dib.stride, copy.data() + size_t(y) * row_bytes,
                          width);
        TIFF *t = TIFFOpen(path.c_str(), "w");
        set_rgb_fields(t);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
        TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 72.0);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, 72.0);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        if (TIFFWriteEncodedStrip(t, 0, copy.data(), tmsize_t(copy.size())) < 0)
            state.SkipWithError("libtiff failed");
        TIFFClose(t);
    }
    deldib(dib);
    std::filesystem::remove(path);
    state.SetItemsProcessed(int64_t(state.iterations()) * width * height);
}
BENCHMARK(write_libtiff)->Unit(benchmark::kMillisecond);
#endif

} // namespace

int main(int argc, char **argv)
{
    std::vector<bench_summary::line> lines;
    // The own path at most 1/1.5 of libtiff's time; uncompressed reading within 1.5 times a copy
    // of the pixels; the libtiff path within 1.1 times libtiff alone.
    for (int i = 0; i < int(std::size(variants)); ++i) {
        std::string arg = "/" + std::to_string(i);
        bool uncompressed = variants[i].compression == 1;
        lines.push_back({std::string("TIFF decode 2048 x 2048 ") + variants[i].name, "decode_tessoran" + arg,
                         uncompressed ? "copy_pixels" : "", {"decode_libtiff" + arg}, uncompressed ? 1.5 : 0,
                         uncompressed ? 0 : i == libtiff_path ? 1.1 : 1 / 1.5});
    }
    lines.push_back({"TIFF write 2048 x 2048", "write_tessoran", "write_same_bytes", {"write_libtiff"}, 0, 1 / 1.5});
    return bench_summary::run(argc, argv, lines);
}
