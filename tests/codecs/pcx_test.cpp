// PCX reading and writing: tiny files built here, the run encoder's bytes, round trips, refused
// and hostile files, progress, and peers (ImageMagick, netpbm) reading our files and writing
// theirs.
#include <array>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "codecs/pcx/pcx.h"
#include "codecs/pcx/rows.h"
#include "codecs/pcx/runs.h"
#include "image/dib.h"
#include "io/texts.h"
#include "support/codecs.h"
#include "support/fixtures.h"
#include "support/peers.h"
#include "support/records.h"
#include "support/support.h"

namespace
{

using namespace tessoran;
using namespace testing_support;
using bytes = std::vector<uint8_t>;

// ---- building PCX files ----

struct pcx_builder {
    uint8_t manufacturer = 10, encoding = 1, bits = 8, planes = 1;
    uint16_t xmin = 0, ymin = 0, xmax = 0, ymax = 0;
    int stored_line = -1; // bytes per line at offset 66; -1: the even length the pixels need
    std::array<uint8_t, 48> palette{};
    bytes data;  // the image data as stored
    bytes after; // what follows it (the colour table of a 256-colour file)

    pcx_builder &size(int width, int height)
    {
        xmax = uint16_t(xmin + width - 1);
        ymax = uint16_t(ymin + height - 1);
        return *this;
    }
    bytes build() const
    {
        bytes out(128, 0);
        out[0] = manufacturer;
        out[1] = 5;
        out[2] = encoding;
        out[3] = bits;
        auto at16 = [&](size_t at, uint32_t v) {
            out[at] = uint8_t(v);
            out[at + 1] = uint8_t(v >> 8);
        };
        at16(4, xmin);
        at16(6, ymin);
        at16(8, xmax);
        at16(10, ymax);
        std::copy(palette.begin(), palette.end(), out.begin() + 16);
        out[65] = planes;
        uint32_t need = ((xmax - xmin + 1) * bits + 7) / 8;
        at16(66, stored_line >= 0 ? uint32_t(stored_line) : (need + 1) & ~1u);
        out.insert(out.end(), data.begin(), data.end());
        out.insert(out.end(), after.begin(), after.end());
        return out;
    }
};

// A colour table trailer: the marker 12 and 256 colours (i, 255 - i, i / 2).
bytes colour_trailer()
{
    bytes out{12};
    for (int i = 0; i < 256; ++i)
        out.insert(out.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)});
    return out;
}

read_result read_memory(const bytes &file)
{
    return read_memory_with(pcx_decode, file);
}

dibst open_pcx(const bytes &file, HWND window = nullptr)
{
    return open_bytes(file, 10, "pcx", window);
}

bytes save_pcx(const dibst &dib, HWND window = nullptr)
{
    return save_bytes(dib, 10, "pcx", window);
}

// The encoded image data of a file we wrote: after the header, before any colour table.
bytes data_of(const bytes &file)
{
    size_t end = file.size() - (file[3] == 8 && file[65] == 1 ? 769 : 0);
    return bytes(file.begin() + 128, file.begin() + end);
}

// ---- reading ----

TEST(PcxRead, RunLengthCodes)
{
    struct Case {
        const char *name;
        int width, height;
        uint8_t encoding;
        bytes data;
        bytes pixels; // 8-bit indices, top row first
    } cases[] = {
        {"bytes below 0xC0 stand for themselves", 4, 1, 1, {1, 0xBF, 0x80, 2}, {1, 0xBF, 0x80, 2}},
        {"count byte 0xC0 gives one copy", 2, 1, 1, {0xC0, 7, 9, 0}, {7, 9}},
        {"0xC1 carries a byte of 0xC0 or more", 2, 1, 1, {0xC1, 0xC0, 0xC1, 0xFF}, {0xC0, 0xFF}},
        {"a run across the padding byte and into the next row",
         3,
         2,
         1,
         {0xC5, 4, 0xC3, 6},
         {4, 4, 4, 4, 6, 6}},
        {"one run of 0xFF fills several rows", 5, 3, 1, {0xFF, 3}, bytes(15, 3)},
        {"encoding 0 stores every byte plain", 2, 1, 0, {0xC5, 0xFF}, {0xC5, 0xFF}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pcx_builder pcx;
        pcx.size(c.width, c.height);
        pcx.encoding = c.encoding;
        pcx.data = c.data;
        read_result r = read_memory(pcx.build());
        ASSERT_EQ(r.why, refusal::none) << refusal_name(r.why);
        EXPECT_EQ(dib_header(r.dib).biBitCount, 8);
        EXPECT_EQ(indices(r.dib), c.pixels);
        deldib(r.dib);
    }
}

TEST(PcxRead, RunsCrossPlaneLinesAtTrueColour)
{
    // 2 x 2 pixels, lines of 2 bytes. Row 0: red 10 10, green 10 20, blue 30 30; row 1: red
    // 30 40, green 40 50, blue 50 60. Three runs go on into the next line, one into the next row.
    pcx_builder pcx;
    pcx.size(2, 2);
    pcx.planes = 3;
    pcx.data = {0xC3, 10, 20, 0xC3, 30, 0xC2, 40, 50, 50, 0xC2, 60};
    read_result r = read_memory(pcx.build());
    ASSERT_EQ(r.why, refusal::none);
    EXPECT_EQ(dib_header(r.dib).biBitCount, 24);
    EXPECT_EQ(rgb_of(r.dib), (bytes{10, 10, 30, 10, 20, 30, 30, 40, 50, 40, 50, 60}));
    EXPECT_EQ(r.dib.palcount, 0);
    EXPECT_EQ(r.dib.hpalette, nullptr);
    deldib(r.dib);
}

TEST(PcxRead, SixteenColourPlanes)
{
    // Pixels 0..9 of a 10-pixel row: plane p holds bit p of each index, pixel 0 at bit 7.
    bytes pixels = {0, 1, 2, 3, 4, 5, 6, 7, 8, 15};
    pcx_builder pcx;
    pcx.size(10, 1);
    pcx.bits = 1;
    pcx.planes = 4;
    pcx.encoding = 0;
    for (int p = 0; p < 4; ++p) {
        uint16_t line = 0;
        for (int x = 0; x < 10; ++x)
            line |= uint16_t(((pixels[x] >> p) & 1) << (15 - x));
        // The bits after pixel 9 are set in the file; they lie outside the image.
        pcx.data.insert(pcx.data.end(), {uint8_t(line >> 8), uint8_t(line | 0x3F)});
    }
    for (int i = 0; i < 48; ++i)
        pcx.palette[i] = uint8_t(i * 5 + 1);
    read_result r = read_memory(pcx.build());
    ASSERT_EQ(r.why, refusal::none);
    EXPECT_EQ(dib_header(r.dib).biBitCount, 4);
    EXPECT_EQ(indices(r.dib), pixels);
    EXPECT_EQ(r.dib.pixels[5], 0) << "no bits beyond the width";
    EXPECT_EQ(r.dib.palcount, 16);
    ASSERT_NE(r.dib.hpalette, nullptr);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(r.dib.palentries[i].peRed, pcx.palette[3 * i]);
        EXPECT_EQ(r.dib.palentries[i].peBlue, pcx.palette[3 * i + 2]);
        EXPECT_EQ(dib_colours(r.dib)[i].rgbGreen, pcx.palette[3 * i + 1]);
    }
    deldib(r.dib);
}

// The plane and depth combinations besides 1, 4 x 1-bit, 8 and 3 x 8-bit: up to 16 colours open
// as 4-bit records with the header's colours, four 8-bit planes as 24 bits without the alpha.
TEST(PcxRead, OtherPlanesAndDepths)
{
    const bytes pixels = {0, 1, 2, 3, 3, 2, 1, 0, 2, 1}; // 10 pixels of up to 4 colours
    auto planar = [&](int planes, const bytes &index) {
        bytes data;
        for (int p = 0; p < planes; ++p) {
            uint16_t line = 0;
            for (int x = 0; x < 10; ++x)
                line |= uint16_t(((index[x] >> p) & 1) << (15 - x));
            data.insert(data.end(), {uint8_t(line >> 8), uint8_t(line | 0x3F)}); // set bits past the width
        }
        return data;
    };
    const bytes eight = {0, 1, 2, 3, 4, 5, 6, 7, 7, 5};
    struct Case {
        const char *name;
        uint8_t bits, planes;
        bytes data;
        bytes index;
        int colours;
    } cases[] = {
        {"2 bits x 1 plane (CGA)", 2, 1, {0x1B, 0xE4, 0x9F}, pixels, 4}, // 00 01 10 11 | 11 10 01 00 | 10 01 + set bits
        {"4 bits x 1 plane", 4, 1, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 16},
        {"1 bit x 2 planes", 1, 2, planar(2, pixels), pixels, 4},
        {"1 bit x 3 planes", 1, 3, planar(3, eight), eight, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pcx_builder pcx;
        pcx.size(10, 1);
        pcx.bits = c.bits;
        pcx.planes = c.planes;
        pcx.encoding = 0;
        pcx.data = c.data;
        for (int i = 0; i < 48; ++i)
            pcx.palette[i] = uint8_t(i * 5 + 1);
        read_result r = read_memory(pcx.build());
        ASSERT_EQ(r.why, refusal::none) << refusal_name(r.why);
        EXPECT_EQ(dib_header(r.dib).biBitCount, 4);
        EXPECT_EQ(indices(r.dib), c.index);
        EXPECT_EQ(r.dib.pixels[5], 0) << "no pixels beyond the width";
        EXPECT_EQ(r.dib.palcount, c.colours);
        for (int i = 0; i < c.colours; ++i)
            EXPECT_EQ(dib_colours(r.dib)[i].rgbGreen, pcx.palette[3 * i + 1]);
        deldib(r.dib);
    }

    // One plane of 4 or 1 bits a pixel of a width that ends inside a byte: the bits past the
    // width are the record row's padding and come out 0, whatever the file has there.
    for (auto [bits, width, data, row] : {std::tuple{4, 3, bytes{0x12, 0x3F}, bytes{0x12, 0x30}},
                                          std::tuple{1, 9, bytes{0xFF, 0xFF}, bytes{0xFF, 0x80}}}) {
        SCOPED_TRACE(bits);
        pcx_builder odd;
        odd.size(width, 1);
        odd.bits = uint8_t(bits);
        odd.encoding = 0;
        odd.data = data;
        read_result r = read_memory(odd.build());
        ASSERT_EQ(r.why, refusal::none) << refusal_name(r.why);
        EXPECT_EQ(bytes(r.dib.pixels, r.dib.pixels + 2), row);
        deldib(r.dib);
    }

    // Red, green, blue and alpha planes, run-length coded, a run crossing from blue into alpha.
    pcx_builder rgba;
    rgba.size(2, 1);
    rgba.planes = 4;
    rgba.data = {10, 11, 20, 21, 30, 0xC3, 31, 99};
    read_result r = read_memory(rgba.build());
    ASSERT_EQ(r.why, refusal::none) << refusal_name(r.why);
    EXPECT_EQ(dib_header(r.dib).biBitCount, 24);
    EXPECT_EQ(rgb_of(r.dib), (bytes{10, 20, 30, 11, 21, 31}));
    deldib(r.dib);
}

TEST(PcxRead, ColourTableOnlyRightAfterTheImage)
{
    pcx_builder pcx;
    pcx.size(3, 1);
    pcx.data = {0xC3, 9, 0}; // 3 pixels and the padding byte

    pcx.after = colour_trailer();
    read_result with = read_memory(pcx.build());
    ASSERT_EQ(with.why, refusal::none);
    EXPECT_EQ(with.dib.palcount, 256);
    EXPECT_EQ(rgb_of(with.dib), (bytes{9, 246, 4, 9, 246, 4, 9, 246, 4}));
    deldib(with.dib);

    // One byte more before the table: the marker is not where it must be, so greys stay,
    // although the last 769 bytes of the file are a proper table.
    pcx.after.insert(pcx.after.begin(), 0);
    read_result shifted = read_memory(pcx.build());
    ASSERT_EQ(shifted.why, refusal::none);
    EXPECT_EQ(rgb_of(shifted.dib), (bytes{9, 9, 9, 9, 9, 9, 9, 9, 9}));
    EXPECT_EQ(shifted.dib.palcount, 256);
    deldib(shifted.dib);
}

TEST(PcxRead, MonochromeFilesOpenAsOneBit)
{
    pcx_builder pcx;
    pcx.size(10, 1);
    pcx.bits = 1;
    pcx.data = {0xA5, 0xC1, 0xFF}; // pixels 1010010111, then bits beyond the width
    struct Case {
        const char *name;
        std::array<uint8_t, 6> colours;
        bytes rgb0, rgb1;
    } cases[] = {
        {"two header colours", {200, 100, 50, 10, 20, 30}, {200, 100, 50}, {10, 20, 30}},
        {"equal colours mean black and white", {0, 0, 0, 0, 0, 0}, {0, 0, 0}, {255, 255, 255}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::copy(c.colours.begin(), c.colours.end(), pcx.palette.begin());
        read_result r = read_memory(pcx.build());
        ASSERT_EQ(r.why, refusal::none);
        EXPECT_EQ(dib_header(r.dib).biBitCount, 1);
        EXPECT_EQ(indices(r.dib), (bytes{1, 0, 1, 0, 0, 1, 0, 1, 1, 1}));
        EXPECT_EQ(r.dib.palcount, 2);
        bytes expected;
        for (int i : indices(r.dib)) {
            const bytes &colour = i ? c.rgb1 : c.rgb0;
            expected.insert(expected.end(), colour.begin(), colour.end());
        }
        EXPECT_EQ(rgb_of(r.dib), expected);
        deldib(r.dib);
    }
}

TEST(PcxRead, LineLengths)
{
    // Three 8-bit pixels need 3 bytes per line; the lines here hold `line` bytes each.
    struct Case {
        const char *name;
        int stored; // at offset 66
        int line;   // the length the data is actually laid out in
    } cases[] = {
        {"computed even length, one padding byte", 4, 4},
        {"odd stored length that holds the pixels is followed", 3, 3},
        {"longer stored length is followed", 6, 6},
        {"stored length too short for the pixels: the even length", 2, 4},
        {"stored length 0: the even length", 0, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pcx_builder pcx;
        pcx.size(3, 2);
        pcx.encoding = 0;
        pcx.stored_line = c.stored;
        for (int y = 0; y < 2; ++y) {
            pcx.data.insert(pcx.data.end(), {uint8_t(10 * y + 1), uint8_t(10 * y + 2), uint8_t(10 * y + 3)});
            pcx.data.insert(pcx.data.end(), size_t(c.line - 3), 0x77);
        }
        read_result r = read_memory(pcx.build());
        ASSERT_EQ(r.why, refusal::none);
        EXPECT_EQ(indices(r.dib), (bytes{1, 2, 3, 11, 12, 13}));
        deldib(r.dib);
    }
}

TEST(PcxRead, WindowOriginSetsOnlyTheSize)
{
    pcx_builder pcx;
    pcx.xmin = 100;
    pcx.ymin = 65000;
    pcx.size(3, 2);
    pcx.encoding = 0;
    pcx.data = {1, 2, 3, 0, 4, 5, 6, 0};
    read_result r = read_memory(pcx.build());
    ASSERT_EQ(r.why, refusal::none);
    EXPECT_EQ(dib_header(r.dib).biWidth, 3);
    EXPECT_EQ(dib_header(r.dib).biHeight, 2);
    EXPECT_EQ(indices(r.dib), (bytes{1, 2, 3, 4, 5, 6}));
    deldib(r.dib);
}

// The decoder in its plainest form: one byte at a time with one pending count.
bytes decode_by_byte(const bytes &data, bool encoded, size_t total)
{
    bytes out;
    size_t p = 0;
    uint32_t count = 0;
    uint8_t value = 0;
    auto next = [&]() -> uint8_t { return p < data.size() ? data[p++] : 0; };
    while (out.size() < total) {
        if (count > 0) {
            --count;
            out.push_back(value);
            continue;
        }
        uint8_t c = next();
        if (!encoded || c < 0xC0) {
            out.push_back(c);
            continue;
        }
        count = c - 0xC0u;
        value = next();
        out.push_back(value);
        if (count > 0)
            --count;
    }
    return out;
}

// Random streams of literals and runs, decoded at every depth and at line lengths longer than
// the pixels need, against the byte-at-a-time form and the pixel mapping.
TEST(PcxRead, RandomStreamsMatchTheByteDecoder)
{
    std::mt19937 rng(21);
    for (int depth : {4, 8, 24})
        for (int extra : {0, 1, 3})
            for (int width : {1, 7, 17, 40}) {
                SCOPED_TRACE(std::to_string(depth) + " bits, width " + std::to_string(width) + ", extra " +
                             std::to_string(extra));
                const int height = 5;
                pcx_builder pcx;
                pcx.size(width, height);
                pcx.bits = depth == 4 ? 1 : 8;
                pcx.planes = depth == 4 ? 4 : depth == 24 ? 3 : 1;
                uint32_t data = (uint32_t(width) * pcx.bits + 7) / 8;
                uint32_t line = data + uint32_t(extra);
                pcx.stored_line = int(line);
                size_t total = size_t(line) * pcx.planes * height;
                while (decode_by_byte(pcx.data, true, total).size() < total || pcx.data.size() < total / 8) {
                    uint8_t c = uint8_t(rng() % 256);
                    pcx.data.push_back(c);
                    if (c >= 0xC0)
                        pcx.data.push_back(uint8_t(rng() % 256));
                }
                bytes stream = decode_by_byte(pcx.data, true, total);
                bytes expected; // per pixel: the index, or red, green, blue
                for (int y = 0; y < height; ++y) {
                    const uint8_t *rowbytes = stream.data() + size_t(y) * line * pcx.planes;
                    for (int x = 0; x < width; ++x) {
                        if (depth == 8) {
                            expected.push_back(rowbytes[x]);
                        } else if (depth == 24) {
                            for (int p = 0; p < 3; ++p)
                                expected.push_back(rowbytes[size_t(p) * line + x]);
                        } else {
                            uint8_t index = 0;
                            for (int p = 0; p < 4; ++p)
                                index |=
                                    uint8_t(((rowbytes[size_t(p) * line + x / 8] >> (7 - x % 8)) & 1) << p);
                            expected.push_back(index);
                        }
                    }
                }
                read_result r = read_memory(pcx.build());
                ASSERT_EQ(r.why, refusal::none);
                EXPECT_EQ(depth == 24 ? rgb_of(r.dib) : indices(r.dib), expected);
                deldib(r.dib);
            }
}

// The vector decoder against the plain one on the same codes: streams of literals only, of
// short runs among literals (runs of one and two, high bytes as run values, 0xC0 codes), of long
// runs, and of runs that pass the room, for every length of input up to a few windows (so that
// the input ends inside a window and right after a run's code) and rooms that end anywhere.
TEST(PcxRead, VectorRunDecoderMatchesThePlainOne)
{
    using namespace tessoran::pcx;
    std::vector<vector_set> sets;
    for (vector_set set : {vector_set::ssse3, vector_set::avx2}) {
        pending_run probe;
        expanded none{};
        if (expand_runs_using(set, nullptr, 0, nullptr, 0, probe, none))
            sets.push_back(set);
    }
    if (sets.empty())
        GTEST_SKIP() << "the processor has neither SSSE3 nor AVX2";
    std::mt19937 rng(29);
    auto code = [&](int kind) -> bytes {
        switch (kind) {
        case 0: return {uint8_t(rng() % 0xC0)};
        case 1: return {uint8_t(0xC0 + rng() % 3), uint8_t(rng())};
        case 2: return {uint8_t(0xC0 + rng() % 64), uint8_t(rng())};
        default: return {uint8_t(rng() % 4 ? 0xC1 : 0xFF), uint8_t(0xC0 + rng() % 64)};
        }
    };
    const std::vector<std::vector<int>> mixes = {{0}, {0, 1}, {0, 0, 1, 2}, {2}, {1, 3}, {0, 1, 2, 3}};
    for (size_t mix = 0; mix < mixes.size(); ++mix)
        for (int trial = 0; trial < 40; ++trial) {
            bytes codes;
            while (codes.size() < 120) {
                bytes c = code(mixes[mix][rng() % mixes[mix].size()]);
                codes.insert(codes.end(), c.begin(), c.end());
            }
            for (size_t size = 0; size <= codes.size(); size += 1 + trial % 3)
                for (size_t room : {size_t(1), size_t(15), size_t(16), size_t(17), size_t(40), size_t(200)}) {
                    SCOPED_TRACE("mix " + std::to_string(mix) + ", trial " + std::to_string(trial) + ", size " +
                                 std::to_string(size) + ", room " + std::to_string(room));
                    bytes plain(room + line_slack, 0xAA);
                    pending_run plain_rest;
                    expanded p{};
                    ASSERT_TRUE(expand_runs_using(vector_set::plain, codes.data(), size, plain.data(), room,
                                                  plain_rest, p));
                    for (vector_set set : sets) {
                        SCOPED_TRACE(set == vector_set::avx2 ? "AVX2" : "SSSE3");
                        bytes fast(room + line_slack, 0x55);
                        pending_run fast_rest;
                        expanded f{};
                        ASSERT_TRUE(expand_runs_using(set, codes.data(), size, fast.data(), room, fast_rest, f));
                        ASSERT_EQ(f.used, p.used);
                        ASSERT_EQ(f.made, p.made);
                        ASSERT_EQ(fast_rest.count, plain_rest.count);
                        if (plain_rest.count) {
                            ASSERT_EQ(fast_rest.value, plain_rest.value);
                        }
                        ASSERT_EQ(bytes(fast.begin(), fast.begin() + long(f.made)),
                                  bytes(plain.begin(), plain.begin() + long(p.made)));
                    }
                }
        }
}

// The vector forms of the plane lines into record rows against the plain ones: true colour and
// 16 colours from 2, 3 and 4 planes, for every count of plane bytes around the 16 and 32 a step
// takes.
TEST(PcxRead, VectorRowsMatchThePlainOnes)
{
    using namespace tessoran::pcx;
    std::mt19937 rng(37);
    bytes lines(4 * 80);
    for (uint8_t &b : lines)
        b = uint8_t(rng());
    if (!colour_row_using(vector_set::ssse3, lines.data(), lines.data(), lines.data(), 0, lines.data()))
        GTEST_SKIP() << "the processor has no SSSE3";
    for (size_t count = 0; count <= 80; ++count) {
        SCOPED_TRACE("count " + std::to_string(count));
        bytes plain(3 * count), fast(3 * count);
        colour_row_using(vector_set::plain, lines.data(), lines.data() + 80, lines.data() + 160, count, plain.data());
        colour_row_using(vector_set::ssse3, lines.data(), lines.data() + 80, lines.data() + 160, count, fast.data());
        EXPECT_EQ(fast, plain);
        for (int planes = 2; planes <= 4; ++planes) {
            bytes plain_nibbles(4 * count);
            nibble_row_using(vector_set::plain, lines.data(), 80, planes, count, plain_nibbles.data());
            for (vector_set set : {vector_set::ssse3, vector_set::avx2}) {
                bytes fast_nibbles(4 * count);
                if (nibble_row_using(set, lines.data(), 80, planes, count, fast_nibbles.data())) {
                    EXPECT_EQ(fast_nibbles, plain_nibbles) << planes << " planes, set " << int(set);
                }
            }
        }
    }
}

// Read from a file, the codes come a buffer at a time, so literals and runs meet the end of the
// bytes at hand anywhere (a run's value byte in the next block, too): encoded or not, at every
// depth, the pixels are those of the same bytes read from memory.
TEST(PcxRead, FileBlocksSplitCodesAnywhere)
{
    std::mt19937 rng(5);
    for (int depth : {1, 4, 8, 24})
        for (uint8_t encoding : {uint8_t(0), uint8_t(1)}) {
            SCOPED_TRACE(std::to_string(depth) + " bits, encoding " + std::to_string(encoding));
            pcx_builder pcx;
            pcx.size(301, 90); // files of several buffers
            pcx.encoding = encoding;
            pcx.bits = depth == 8 || depth == 24 ? 8 : 1;
            pcx.planes = depth == 4 ? 4 : depth == 24 ? 3 : 1;
            while (pcx.data.size() < 301 * 90 * 3)
                pcx.data.push_back(uint8_t(rng() % 3 ? rng() % 256 : 0xC0 + rng() % 64));
            const bytes file = pcx.build();
            read_result from_memory = read_memory(file);
            dibst from_file = open_pcx(file);
            ASSERT_TRUE(from_memory.dib.pixels && from_file.pixels);
            const size_t size = dib_header(from_file).biSizeImage;
            EXPECT_EQ(bytes(from_file.pixels, from_file.pixels + size),
                      bytes(from_memory.dib.pixels, from_memory.dib.pixels + size));
            deldib(from_file);
            deldib(from_memory.dib);
        }
}

// A file that ends early opens with zeros for what is missing; an 8-bit one keeps its greys.
TEST(PcxRead, ShortFilesGiveZeros)
{
    struct Case {
        const char *name;
        uint8_t bits, planes;
        bytes data;
        bytes rgb; // of the 2 x 2 image
    } cases[] = {
        {"8 bits, ends inside a row", 8, 1, {50, 60, 70}, {50, 50, 50, 60, 60, 60, 70, 70, 70, 0, 0, 0}},
        {"8 bits, ends after a count byte", 8, 1, {0xC2}, bytes(12, 0)},
        {"a run still pending at the end goes on", 8, 1, {0xFF, 9}, bytes(12, 9)},
        {"24 bits, ends inside the green line",
         8,
         3,
         {0xC2, 200, 100},
         {200, 100, 0, 200, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"no data at all", 8, 3, {}, bytes(12, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pcx_builder pcx;
        pcx.size(2, 2);
        pcx.bits = c.bits;
        pcx.planes = c.planes;
        pcx.data = c.data;
        read_result r = read_memory(pcx.build());
        ASSERT_EQ(r.why, refusal::none);
        EXPECT_EQ(rgb_of(r.dib), c.rgb);
        deldib(r.dib);
    }
}

// A tiny file may claim a larger image (900 KB of lines, within the allowance for lines a file
// lacks): it opens as zeros without reading past its end.
TEST(PcxRead, LargeClaimInATinyFile)
{
    pcx_builder pcx;
    pcx.size(600, 500);
    pcx.planes = 3;
    pcx.data = {0xC3, 1};
    read_result r = read_memory(pcx.build());
    ASSERT_EQ(r.why, refusal::none);
    const BYTE *top = r.dib.pixels + size_t(499) * r.dib.stride;
    EXPECT_EQ(top[2], 1);
    EXPECT_EQ(top[5], 1);
    EXPECT_EQ(top[8], 1);
    EXPECT_EQ(top[11], 0);
    size_t bytes_total = size_t(r.dib.stride) * 500;
    bool all_zero = true;
    for (size_t i = 0; i + r.dib.stride < bytes_total && all_zero; i += 4099)
        all_zero = r.dib.pixels[i] == 0;
    EXPECT_TRUE(all_zero);
    deldib(r.dib);
}

TEST(PcxRead, RefusedFiles)
{
    pcx_builder good;
    good.size(2, 2);
    good.data = {1, 2, 3, 4};
    const bytes whole = good.build();
    auto with = [&](auto change) {
        pcx_builder b = good;
        change(b);
        return b.build();
    };
    testing_support::refused_file cases[] = {
        {"empty file", {}, refusal::truncated, texts::cannot_read},
        {"127 header bytes", bytes(whole.begin(), whole.begin() + 127), refusal::truncated,
         texts::cannot_read},
        {"manufacturer 11", with([](pcx_builder &b) { b.manufacturer = 11; }), refusal::not_this_format,
         texts::bad_format},
        {"xmax below xmin", with([](pcx_builder &b) { b.xmin = 5, b.xmax = 4; }), refusal::bad_header,
         texts::bad_format},
        {"ymax below ymin", with([](pcx_builder &b) { b.ymin = 1, b.ymax = 0; }), refusal::bad_header,
         texts::bad_format},
        {"1 bit x 5 planes", with([](pcx_builder &b) { b.bits = 1, b.planes = 5; }), refusal::unsupported,
         texts::unsupported_colour_format},
        {"2 bits x 2 planes", with([](pcx_builder &b) { b.bits = 2, b.planes = 2; }), refusal::unsupported,
         texts::unsupported_colour_format},
        {"4 bits x 3 planes", with([](pcx_builder &b) { b.bits = 4, b.planes = 3; }), refusal::unsupported,
         texts::unsupported_colour_format},
        {"8 bits x 2 planes", with([](pcx_builder &b) { b.planes = 2; }), refusal::unsupported,
         texts::unsupported_colour_format},
        {"8 bits x 5 planes", with([](pcx_builder &b) { b.planes = 5; }), refusal::unsupported,
         texts::unsupported_colour_format},
        {"3 bits x 1 plane", with([](pcx_builder &b) { b.bits = 3; }), refusal::unsupported,
         texts::unsupported_colour_format},
        {"8 bits x 0 planes", with([](pcx_builder &b) { b.planes = 0; }), refusal::unsupported,
         texts::unsupported_colour_format},
        {"65536 x 65536 true colour: larger than any record", with([](pcx_builder &b) { b.xmax = b.ymax = 65535; }),
         refusal::bad_size, texts::no_memory},
    };
    cases[std::size(cases) - 1].file[65] = 3;
    for (const testing_support::refused_file &c : cases) {
        SCOPED_TRACE(c.name);
        expect_refused(pcx_decode, 10, "pcx", c.file, c.why, c.text);
    }
    expect_missing_file_refused("/nonexistent-folder/x.pcx");
}

TEST(PcxRead, Progress)
{
    struct Case {
        int height;
        std::vector<int> percents; // OpenDib's 0, the reader's 0, the rows, the reader's 0
    } cases[] = {{1, {0, 0, 100, 0}}, {3, {0, 0, 0, 50, 100, 0}}, {4, {0, 0, 0, 33, 66, 100, 0}}};
    for (const Case &c : cases) {
        pcx_builder pcx;
        pcx.size(2, c.height);
        pcx.data = bytes(2 * c.height, 1);
        ProgressWindow window;
        dibst dib = open_pcx(pcx.build(), window.handle());
        ASSERT_NE(dib.pixels, nullptr);
        EXPECT_EQ(window.percents, c.percents) << "height " << c.height;
        deldib(dib);
    }
}

// 130 bytes that declare 1,000 x 1,000 pixels (1 MB of lines, within the allowance for lines a
// file lacks): the one row the file holds is read, the rest of the block stays zero and
// untouched, and progress jumps to its end instead of a message per missing row.
TEST(PcxRead, RowsTheFileDoesNotHoldCostNothing)
{
    pcx_builder pcx;
    pcx.size(1000, 1000);
    pcx.data = {0xC2, 9};
    ProgressWindow window;
    dibst dib = open_pcx(pcx.build(), window.handle());
    ASSERT_NE(dib.pixels, nullptr);
    EXPECT_EQ(window.percents, (std::vector<int>{0, 0, 0, 0, 100, 0}));
    const BYTE *top = dib.pixels + size_t(999) * dib.stride;
    EXPECT_EQ(bytes(top, top + 3), (bytes{9, 9, 0}));
    EXPECT_EQ(dib.pixels[0], 0);
    deldib(dib);
}

// Lines may pass 32 bytes a byte of an encoded file (a run of 63 in two bytes), or a byte a
// byte of a plain one, by the allowance of 1 MiB; one row more is refused as too large before
// its block is taken.
TEST(PcxRead, DeclaredLinesBeyondTheFile)
{
    for (uint8_t encoding : {1, 0}) {
        SCOPED_TRACE(int(encoding));
        pcx_builder pcx;
        pcx.encoding = encoding;
        pcx.data = {0xC2, 9};
        pcx.size(1000, 1);
        const uint64_t file = pcx.build().size();
        const int rows = int((file * (encoding ? 32 : 1) + tessoran::declared_size_allowance) / 1000);
        pcx.size(1000, rows);
        read_result within = read_memory(pcx.build());
        EXPECT_STREQ(refusal_name(within.why), "none");
        if (within.dib.pixels)
            deldib(within.dib);
        pcx.size(1000, rows + 1);
        EXPECT_STREQ(refusal_name(read_memory(pcx.build()).why), "bad_size");
    }
}

// ---- writing ----

TEST(PcxWrite, HeaderBytes)
{
    dibst dib = make_record(3, 2, 8, bytes(6, 1));
    bytes file = save_pcx(dib);
    ASSERT_GE(file.size(), 128u + 769);
    bytes expected(128, 0);
    bytes start = {10, 5, 1, 8, 0, 0, 0, 0, 2, 0, 1, 0, 3, 0, 2, 0};
    std::copy(start.begin(), start.end(), expected.begin());
    for (int i = 0; i < 16; ++i) {
        expected[16 + 3 * i] = uint8_t(255 - i);
        expected[17 + 3 * i] = uint8_t(i * 11 + 3);
        expected[18 + 3 * i] = uint8_t(i * 5);
    }
    expected[65] = 1;
    expected[66] = 4;
    expected[68] = 1;
    EXPECT_EQ(bytes(file.begin(), file.begin() + 128), expected);
    // The colour table: marker, then red, green, blue of all 256 entries.
    bytes trailer(file.end() - 769, file.end());
    EXPECT_EQ(trailer[0], 12);
    EXPECT_EQ(trailer[1 + 3 * 200], uint8_t(255 - 200));
    EXPECT_EQ(trailer[2 + 3 * 200], uint8_t(200 * 11 + 3));
    EXPECT_EQ(trailer[3 + 3 * 200], uint8_t(200 * 5));
    deldib(dib);

    dibst four = make_record(17, 1, 4, bytes(17, 3));
    bytes f4 = save_pcx(four);
    EXPECT_EQ(f4[3], 1);
    EXPECT_EQ(f4[65], 4);
    EXPECT_EQ(f4[66], 4); // 17 pixels need 3 bytes, 4 with the padding
    EXPECT_EQ(f4[16 + 3 * 15], 240);
    deldib(four);

    dibst rgb = make_record(5, 1, 24, bytes(15, 3));
    bytes f24 = save_pcx(rgb);
    EXPECT_EQ(f24[3], 8);
    EXPECT_EQ(f24[65], 3);
    EXPECT_EQ(f24[66], 6);
    EXPECT_EQ(bytes(f24.begin() + 16, f24.begin() + 64), bytes(48, 0));
    deldib(rgb);
}

// The run encoder's output for whole images (rows top first), byte for byte.
TEST(PcxWrite, RunEncoderBytes)
{
    auto repeat = [](size_t n, uint8_t v) { return bytes(n, v); };
    auto join = [](std::initializer_list<bytes> parts) {
        bytes out;
        for (const bytes &p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    struct Case {
        const char *name;
        int width, height, bits;
        bytes values; // make_record's values
        bytes data;   // the encoded image data
    } cases[] = {
        {"63 equal bytes, then another", 64, 1, 8, join({repeat(63, 5), {7}}), {0xFF, 5, 7}},
        // The padding byte 0 is pending at the end and meets the final byte 0: a counted run.
        {"64 equal bytes: 0xFF v, then v alone",
         65,
         1,
         8,
         join({repeat(64, 5), {7}}),
         {0xFF, 5, 5, 7, 0xC1, 0}},
        {"128 equal bytes: two full runs",
         128,
         1,
         8,
         repeat(128, 0x22),
         {0xFF, 0x22, 0xFF, 0x22, 0xC2, 0x22}},
        {"bytes of 0x80 and more always as pairs",
         3,
         1,
         8,
         {0x80, 0x7F, 0xC5},
         {0xC1, 0x80, 0x7F, 0xC1, 0xC5, 0xC1, 0}},
        {"different bytes below 0x80 byte for byte", 4, 1, 8, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"runs end at each plane line", 2, 2, 8, repeat(4, 9), {0xC2, 9, 0xC2, 9}},
        {"a single byte meeting an equal first byte of the next line",
         2,
         2,
         8,
         {1, 2, 2, 3},
         {1, 0xC1, 2, 2, 3}},
        // Planes red, green, blue of one pixel (blue 1, green 2, red 3), each padded to 2.
        {"true colour plane order", 1, 1, 24, {1, 2, 3}, {3, 0, 2, 0, 1, 0xC1, 0}},
        // Pixels 10 and 5: plane bytes 0x40, 0x80, 0x40, 0x80, each with a padding 0.
        {"16-colour planes", 2, 1, 4, {10, 5}, {0x40, 0, 0xC1, 0x80, 0, 0x40, 0, 0xC1, 0x80, 0xC1, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dibst dib = make_record(c.width, c.height, c.bits, c.values);
        bytes file = save_pcx(dib);
        EXPECT_EQ(data_of(file), c.data);
        deldib(dib);
    }
}

// pcxrun on its own: the final call with byte 0 and index 0 writes out what is pending.
TEST(PcxWrite, RunEncoderFinalCall)
{
    TempFile path("run.bin");
    HFILE file = _lcreat(path.path(), 0);
    ASSERT_NE(file, HFILE_ERROR);
    byte_output out;
    output_to_file(out, file, 256);
    pcx_writer run;
    pcx_start(run, out);
    for (uint32_t k = 0; k < 5; ++k)
        pcxrun(run, 0x41, k);
    pcxrun(run, 0, 0);
    output_flush(out);
    _lclose(file);
    EXPECT_EQ(read_file(path.path()), (bytes{0xC5, 0x41}));
}

const pcx_code_path code_paths[] = {pcx_code_path::plain, pcx_code_path::sse2, pcx_code_path::ssse3,
                                    pcx_code_path::avx2};

const char *path_name(pcx_code_path path)
{
    const char *names[] = {"plain", "SSE2", "SSSE3", "AVX2"};
    return names[int(path)];
}

// Lines fed whole, along each code path the processor runs, give the bytes of the same lines
// fed a byte at a time.
TEST(PcxWrite, LineEncoderMatchesTheByteEncoder)
{
    std::mt19937 rng(31);
    auto encode = [](const std::vector<bytes> &lines, bool whole, pcx_code_path path) {
        TempFile file_path("run.bin");
        HFILE file = _lcreat(file_path.path(), 0);
        byte_output out;
        output_to_file(out, file, 256);
        pcx_writer run;
        pcx_start(run, out);
        for (const bytes &line : lines) {
            if (whole)
                pcxrun_line(run, line.data(), uint32_t(line.size()), path);
            else
                for (uint32_t k = 0; k < line.size(); ++k)
                    pcxrun(run, line[k], k);
        }
        pcxrun(run, 0, 0);
        output_flush(out);
        _lclose(file);
        return read_file(file_path.path());
    };
    // Bytes on both sides of 0x80 (alone or counted) and of 0xC0 (always counted).
    const uint8_t edges[] = {0, 0x7F, 0x80, 0xBF, 0xC0, 0xFF};
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        std::vector<bytes> lines;
        for (int i = 0; i < 6; ++i) {
            bytes line;
            size_t length = 1 + rng() % (round % 10 == 9 ? 9000 : 300); // some across the encoder's pieces
            while (line.size() < length) {
                // Runs of every length around 63, 64 and 127, noise of runs of 1 to 3, and runs
                // of up to 20 that end anywhere in a block of 16; values on both sides of 0x80.
                uint8_t value = uint8_t(rng() % 4 == 0 ? edges[rng() % 6] : rng() % 256);
                size_t n = rng() % 3 == 0 ? 60 + rng() % 70 : round % 3 == 1 ? 1 + rng() % 20 : 1 + rng() % 3;
                line.insert(line.end(), std::min(n, length - line.size()), value);
            }
            lines.push_back(line);
        }
        const bytes expected = encode(lines, false, pcx_code_path::plain);
        for (pcx_code_path path : code_paths)
            if (pcx_path_available(path)) {
                SCOPED_TRACE(path_name(path));
                EXPECT_EQ(encode(lines, true, path), expected);
            }
    }
}

// Every code path writes the file the plain one writes: odd widths and padded lines, the tail
// of a row shorter than a vector, noise and runs at each depth.
TEST(PcxWrite, CodePathsWriteTheSameFiles)
{
    std::mt19937 rng(5);
    for (int bits : {4, 8, 24})
        for (int width : {1, 7, 15, 16, 17, 31, 32, 33, 48, 63, 64, 65, 100, 129, 255, 1000}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, width " + std::to_string(width));
            dibst dib = make_record(width, 4, bits, random_values(rng, width, 4, bits, 1 + width % 7));
            TempFile file_path("out.pcx");
            ASSERT_EQ(writepcx(dib, file_path.path(), nullptr, pcx_code_path::plain), 1);
            const bytes expected = read_file(file_path.path());
            for (pcx_code_path path : code_paths)
                if (pcx_path_available(path)) {
                    SCOPED_TRACE(path_name(path));
                    ASSERT_EQ(writepcx(dib, file_path.path(), nullptr, path), 1);
                    EXPECT_EQ(read_file(file_path.path()), expected);
                }
            deldib(dib);
        }
}

TEST(PcxRoundTrip, OddSizesAtEveryDepth)
{
    std::mt19937 rng(7);
    for (int bits : {4, 8, 24})
        for (auto [width, height] : {std::pair{1, 1}, {3, 2}, {17, 5}, {64, 3}, {129, 4}}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(width) + " x " +
                         std::to_string(height));
            dibst dib =
                make_record(width, height, bits, random_values(rng, width, height, bits, 1 + width % 5));
            dibst back = open_pcx(save_pcx(dib));
            ASSERT_NE(back.pixels, nullptr) << dib_error_text(back);
            EXPECT_EQ(dib_header(back).biBitCount, bits);
            EXPECT_EQ(dib_header(back).biWidth, width);
            EXPECT_EQ(dib_header(back).biHeight, height);
            EXPECT_EQ(rgb_of(back), rgb_of(dib));
            if (bits != 24) {
                EXPECT_EQ(indices(back), indices(dib));
                int entries = bits == 4 ? 16 : 256;
                EXPECT_EQ(back.palcount, entries);
                EXPECT_EQ(0, std::memcmp(back.palentries, dib.palentries, entries * sizeof(PALETTEENTRY)));
            }
            deldib(back);
            deldib(dib);
        }
}

// The window holds 65536 rows or columns (xmax or ymax 65535): the reader opens such files
// and the writer writes them back whole.
TEST(PcxRoundTrip, LargestWindow)
{
    for (auto [width, height] : {std::pair{1, 65536}, {65536, 1}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        std::mt19937 rng(uint32_t(width + 1));
        dibst dib = make_record(width, height, 8, random_values(rng, width, height, 8, 9));
        bytes file = save_pcx(dib);
        EXPECT_EQ(file[8] | file[9] << 8, width - 1);
        EXPECT_EQ(file[10] | file[11] << 8, height - 1);
        dibst back = open_pcx(file);
        ASSERT_NE(back.pixels, nullptr) << dib_error_text(back);
        EXPECT_EQ(dib_header(back).biWidth, width);
        EXPECT_EQ(dib_header(back).biHeight, height);
        EXPECT_TRUE(indices(back) == indices(dib));
        deldib(back);
        deldib(dib);
    }
}

// Codec state lives in the call: threads saving and opening different files at once each get
// their own pixels back.
TEST(PcxRoundTrip, ThreadsAtOnce)
{
    expect_threaded_round_trips(10, "pcx", {4, 8, 24});
}

TEST(PcxWrite, Progress)
{
    expect_writer_progress(10, 24, "pcx");
}

#ifndef _WIN32
TEST(PcxWrite, RefusesOneBitWithTheMessage)
{
    expect_depth_refused(10, 1, "pcx",
                         "Das 1-Bit pro Pixel wird f\xFC"
                         "r dieses Format nicht unterst\xFC"
                         "tzt.");
}

// A file that cannot be written whole is not reported as saved.
TEST(PcxWrite, FullDiskIsAFailure)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full on this system";
    std::mt19937 rng(3);
    for (int bits : {4, 8, 24}) {
        dibst dib = make_record(100, 100, bits, random_values(rng, 100, 100, bits));
        EXPECT_EQ(SaveDib(dib, "/dev/full", 10, nullptr), 0) << bits;
        deldib(dib);
    }
}

// ---- peers ----

// A picture of `colours` distinct colours (at most 256) and its red, green, blue bytes.
bytes peer_picture(int width, int height, int colours, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<std::array<uint8_t, 3>> table(static_cast<size_t>(colours));
    for (int i = 0; i < colours; ++i)
        table[i] = {uint8_t(i * 37 + 11), uint8_t(255 - i * 13), uint8_t(i * 101 + 7)};
    std::uniform_int_distribution<int> pick(0, colours - 1);
    bytes out;
    for (int i = 0; i < width * height; ++i) {
        auto c = table[size_t(i < colours ? i : pick(rng))];
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

TEST(PcxPeers, ReadOurFiles)
{
    expect_peers_read_our_files(10, "pcx", {4, 8, 24}, 11, "pcxtoppm");
}

TEST(PcxPeers, ReadTheirFiles)
{
    bool magick = peer_installed("convert"), netpbm = peer_installed("ppmtopcx");
    if (!magick && !netpbm)
        GTEST_SKIP() << "neither ImageMagick's convert nor netpbm's ppmtopcx is installed";
    struct Case {
        const char *tool;    // "magick" or "netpbm"
        const char *command; // with %in and %out
        int colours;
        int bits; // of the record we read
    } cases[] = {
        {"magick", "convert %in PCX:%out", 1000, 0},
        {"magick", "convert %in -type Palette PCX:%out", 200, 8},
        {"netpbm", "ppmtopcx %in > %out", 200, 8},
        {"netpbm", "ppmtopcx -24bit %in > %out", 1000, 24},
        {"netpbm", "ppmtopcx -planes 4 %in > %out", 16, 4},
        {"netpbm", "ppmtopcx -planes 2 %in > %out", 4, 4},
        {"netpbm", "ppmtopcx -planes 3 %in > %out", 8, 4},
        {"netpbm", "ppmtopcx -packed %in > %out", 4, 4},
        {"netpbm", "ppmtopcx -packed %in > %out", 16, 4},
        {"magick", "convert %in -alpha set -channel A -evaluate set 50% +channel PCX:%out", 1000, 24},
    };
    for (const Case &c : cases) {
        bool magick_case = std::string(c.tool) == "magick";
        if (magick_case ? !magick : !netpbm)
            continue;
        for (auto [width, height] : {std::pair{1, 1}, {17, 4}, {33, 7}}) {
            SCOPED_TRACE(std::string(c.command) + ", width " + std::to_string(width));
            int colours = std::min(c.colours, width * height);
            bytes rgb = peer_picture(width, height, colours, uint32_t(width));
            TempFile in("in.ppm"), out("theirs.pcx");
            write_file(in.path(), make_ppm(width, height, rgb));
            std::string command = c.command;
            command.replace(command.find("%in"), 3, quoted(in.path()));
            command.replace(command.find("%out"), 4, quoted(out.path()));
            bytes ignored;
            ASSERT_TRUE(run_peer(command, &ignored));
            dibst dib = OpenDib(out.path(), 0, nullptr);
            ASSERT_NE(dib.pixels, nullptr) << dib_error_text(dib);
            if (width > 1 && c.bits) {
                EXPECT_EQ(dib_header(dib).biBitCount, c.bits);
            }
            EXPECT_TRUE(rgb_of(dib) == rgb) << "we read other pixels";
            deldib(dib);
        }
    }
}
#endif

} // namespace
