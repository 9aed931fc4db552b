// TIFF reading and writing: tiny files built here in both byte orders, TIFF's LZW against a
// byte-at-a-time transcription of its decoder, PackBits and LZW strips against uncompressed
// ones, the writer's bytes, refusals with their reasons and texts, peers (libtiff's tools,
// ImageMagick) and the public corpus.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codecs/lzw/tiff_lzw.h"
#include "codecs/tiff/tiff.h"
#include "image/dib.h"
#include "io/texts.h"
#include "support/codecs.h"
#include "support/fixtures.h"
#include "support/support.h"

namespace
{

using namespace tessoran;
using testing_support::read_memory_with;
using testing_support::rgb_of;
using testing_support::TempFile;
using bytes = std::vector<uint8_t>;

// ---- TIFF's LZW: codes most significant bit first, the width raised one code early ----

struct msb_packer {
    bytes out;
    uint64_t acc = 0;
    int count = 0;
    void put(uint32_t code, int width)
    {
        acc = acc << width | code;
        count += width;
        while (count >= 8) {
            count -= 8;
            out.push_back(uint8_t(acc >> count));
        }
    }
    // Pads the last byte with zero bits: the next code starts at a byte boundary.
    void align()
    {
        if (count > 0)
            out.push_back(uint8_t(acc << (8 - count)));
        count = 0;
    }
};

// Packs codes at the widths TIFF's decoder reads them: 9 bits after a clear or an end code,
// one more each time its next free code reaches 511, 1023 and 2047; an end code ends the byte.
bytes pack_codes(const std::vector<uint32_t> &codes)
{
    msb_packer p;
    uint32_t next = 258, width = 9;
    bool first = true;
    for (uint32_t code : codes) {
        p.put(code, int(width));
        if (code == 256 || code == 257) {
            next = 258, width = 9, first = true;
            if (code == 257)
                p.align();
        } else if (first) {
            first = false;
        } else if (next < 4096 && ++next + 1 >= (1u << width) && width < 12) {
            ++width;
        }
    }
    p.align();
    return p.out;
}

// An LZW encoder of TIFF's kind: a clear code first (unless told not to), a clear code before
// the table would overflow (or, told so, a full table kept to the end), the end code last.
bytes lzw_encode(const bytes &data, bool leading_clear = true, bool clear_when_full = true)
{
    std::vector<uint32_t> codes;
    if (leading_clear)
        codes.push_back(256);
    std::map<uint32_t, uint32_t> table;
    uint32_t next = 258;
    int32_t w = -1;
    for (uint8_t c : data) {
        if (w < 0) {
            w = c;
            continue;
        }
        auto found = table.find(uint32_t(w) << 8 | c);
        if (found != table.end()) {
            w = int32_t(found->second);
            continue;
        }
        codes.push_back(uint32_t(w));
        if (next < 4096)
            table[uint32_t(w) << 8 | c] = next++;
        if (next == 4094 && clear_when_full) {
            codes.push_back(256);
            table.clear();
            next = 258;
        }
        w = c;
    }
    if (w >= 0)
        codes.push_back(uint32_t(w));
    codes.push_back(257);
    return pack_codes(codes);
}

// The decoder as a straightforward byte-at-a-time transcription: one code per call, the string
// through a stack, bits taken one by one, zero bytes past the data. End codes give no byte: the
// next byte is the first of the restarted stream.
struct plain_lzw {
    const bytes &data;
    size_t at = 0;
    int current = 0, position = 8;
    uint16_t prefix[4096] = {};
    uint8_t suffix[4096] = {};
    uint8_t stack[4097];
    int depth = 0;
    int width = 9, threshold = 512, next = 258, previous = 0, first_byte = 0;
    bool first_code = false;

    explicit plain_lzw(const bytes &d) : data(d) { start(); }
    int readbyte() { return at < data.size() ? data[at++] : 0; }
    int bits(int n)
    {
        int result = 0;
        for (int left = n; left > 0; --left) {
            if (position == 8) {
                current = readbyte();
                position = 0;
            }
            result |= ((current >> (7 - position)) & 1) << (left - 1);
            ++position;
        }
        return result;
    }
    void clear()
    {
        depth = 0;
        width = 9;
        threshold = 512;
        next = 258;
    }
    void start()
    {
        first_code = true;
        clear();
        if (position != 0)
            position = 8;
    }
    int clear_step()
    {
        clear();
        int code;
        do
            code = bits(width);
        while (code == 256);
        if (code == 257) {
            start();
            return 257;
        }
        if (code > 257)
            code = 0;
        previous = first_byte = code;
        return code;
    }
    int byte()
    {
        if (first_code) {
            first_code = false;
            return clear_step();
        }
        if (depth > 0)
            return stack[--depth];
        int code = bits(width);
        if (code == 257) {
            start();
            return 257;
        }
        if (code == 256)
            return clear_step();
        int c = code, keep = code;
        if (c >= next) {
            stack[depth++] = uint8_t(first_byte);
            c = previous;
            if (code > next)
                keep = 0;
        }
        while (c >= 256) {
            stack[depth++] = suffix[c];
            c = prefix[c];
        }
        first_byte = c;
        if (next < 4096) {
            prefix[next] = uint16_t(previous);
            suffix[next] = uint8_t(first_byte);
            ++next;
            if (next >= threshold - 1 && width < 12) {
                ++width;
                threshold *= 2;
            }
        }
        previous = keep;
        return first_byte;
    }
    uint8_t stripbyte()
    {
        int b;
        do
            b = byte();
        while (b == 257);
        return uint8_t(b);
    }
};

bytes plain_decode(const bytes &data, size_t n)
{
    auto d = std::make_unique<plain_lzw>(data);
    bytes out(n);
    for (uint8_t &b : out)
        b = d->stripbyte();
    return out;
}

// Our decoder over the strip `data`, asked for the given pieces.
bytes fast_decode(const bytes &data, const std::vector<uint32_t> &pieces)
{
    auto d = std::make_unique<tiff_lzw_decoder>();
    auto input = std::make_unique<byte_input>();
    input_from_memory(*input, data.data(), data.size());
    lzwstart(*d, *input, data.size());
    bytes out;
    for (uint32_t n : pieces) {
        const uint8_t *piece = lzwbytes(*d, n);
        if (!piece)
            break;
        out.insert(out.end(), piece, piece + n);
    }
    return out;
}

bytes fast_decode(const bytes &data, size_t n)
{
    return fast_decode(data, std::vector<uint32_t>{uint32_t(n)});
}

TEST(TiffLzw, WorkedExamples)
{
    // 256, 65, 258 at 9 bits: 10000000 0|0010000 01|100000 010 and five zero bits. 258 is
    // not defined when it comes: the previous string "A" and its first byte, "AA".
    const bytes three_a = {0x80, 0x10, 0x60, 0x40};
    EXPECT_EQ(pack_codes({256, 65, 258}), three_a);
    EXPECT_EQ(fast_decode(three_a, 3), (bytes{65, 65, 65}));
    // Without the leading clear code the first code is read as after one.
    EXPECT_EQ(fast_decode(pack_codes({65, 66, 258, 257}), 4), (bytes{65, 66, 65, 66}));
    // The end code restarts at the next byte: "A", end (byte padded), then "B" at 9 bits again.
    const bytes restarted = {0x20, 0xC0, 0x40, 0x21, 0x00};
    EXPECT_EQ(pack_codes({65, 257, 66}), restarted);
    EXPECT_EQ(fast_decode(restarted, 2), (bytes{65, 66}));
    // Data that stop inside a code: the missing bits are 0. Here 256, 65 and the bits 100000 of a
    // third code, which becomes 256 (a clear) and then codes of 0.
    EXPECT_EQ(fast_decode({0x80, 0x10, 0x60}, 3), (bytes{65, 0, 0}));
}

// The codes widen when the next free code reaches 511, one code before GIF's rule: after a clear
// the first code learns nothing, the next 253 learn 258..510, and the code after them is 10 bits.
TEST(TiffLzw, WidthChangesOneCodeEarly)
{
    std::vector<uint32_t> codes = {256};
    bytes expected;
    for (int i = 0; i < 256; ++i) {
        codes.push_back(uint32_t(i % 200));
        expected.push_back(uint8_t(i % 200));
    }
    msb_packer p;
    p.put(256, 9);
    for (size_t i = 1; i < codes.size(); ++i)
        p.put(codes[i], i <= 254 ? 9 : 10);
    p.put(257, 10);
    p.align();
    codes.push_back(257);
    EXPECT_EQ(p.out, pack_codes(codes)) << "the packer of these tests agrees";
    EXPECT_EQ(fast_decode(p.out, expected.size()), expected);
    EXPECT_EQ(plain_decode(p.out, expected.size()), expected);
}

TEST(TiffLzw, EncodedDataRoundTrips)
{
    std::mt19937 rng(5);
    for (int run : {1, 4, 60}) {
        bytes data;
        while (data.size() < 30000) {
            uint8_t v = uint8_t(rng() % 7 * 30);
            for (int k = int(rng() % run) + 1; k > 0; --k)
                data.push_back(v);
        }
        EXPECT_EQ(fast_decode(lzw_encode(data), data.size()), data) << run;
        EXPECT_EQ(fast_decode(lzw_encode(data, false), data.size()), data) << run;
    }
}

// Strips far longer than the decoder's first window, asked for in rows: with clear codes (the
// output before the last one is let go) and with a full table kept to the end (its strings lie
// anywhere in the strip, so the window grows), of short and long strings.
TEST(TiffLzw, LongStripsRoundTrip)
{
    std::mt19937 rng(9);
    for (int run : {1, 3, 200}) {
        bytes data;
        while (data.size() < 600000) {
            uint8_t v = uint8_t(rng() % 5 * 50 + data.size() / 100000);
            for (int k = int(rng() % run) + 1; k > 0; --k)
                data.push_back(v);
        }
        for (bool clear_when_full : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << "runs up to " << run << (clear_when_full ? ", clears" : ", full"));
            std::vector<uint32_t> rows;
            for (size_t left = data.size(); left > 0;) {
                uint32_t k = uint32_t(std::min<size_t>(left, rng() % 9000 + 1));
                rows.push_back(k);
                left -= k;
            }
            EXPECT_EQ(fast_decode(lzw_encode(data, true, clear_when_full), rows), data);
        }
    }
}

// Random and damaged code streams give the transcription's bytes, asked for in random pieces:
// codes above the next free one, first codes after a clear above the end code, end codes in the
// middle, data that stops inside a code.
TEST(TiffLzw, MatchesThePlainDecoder)
{
    std::mt19937 rng(20261223);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    auto random_codes = [&] {
        std::vector<uint32_t> codes;
        uint32_t next = 258, width = 9;
        int n = pick(1, 5000);
        for (int i = 0; i < n; ++i) {
            int kind = pick(0, 199);
            uint32_t top = (1u << width) - 1, code;
            if (kind < 3)
                code = 256;
            else if (kind < 5)
                code = 257;
            else if (kind < 12)
                code = uint32_t(pick(int(std::min(next, top)), int(top)));
            else if (kind < 100)
                code = uint32_t(pick(0, 255));
            else
                code = uint32_t(pick(258, int(std::max(258u, std::min(next, top)))));
            codes.push_back(code);
            if (code == 256 || code == 257)
                next = 258, width = 9;
            else if (next < 4096 && ++next + 1 >= (1u << width) && width < 12)
                ++width;
        }
        return codes;
    };
    auto damage = [&](bytes data) {
        for (int i = pick(0, 3); i > 0 && !data.empty(); --i) {
            size_t at = size_t(pick(0, int(data.size()) - 1));
            switch (pick(0, 2)) {
            case 0:
                data[at] ^= uint8_t(1 << pick(0, 7));
                break;
            case 1:
                data.resize(at);
                break;
            default:
                data.insert(data.begin() + at, uint8_t(pick(0, 255)));
                break;
            }
        }
        return data;
    };
    for (int i = 0; i < 1500; ++i) {
        bytes stream = pack_codes(random_codes());
        if (i % 2)
            stream = damage(stream);
        size_t n = size_t(pick(1, 40000));
        std::vector<uint32_t> pieces;
        for (size_t left = n; left > 0;) {
            uint32_t k = uint32_t(std::min<size_t>(left, size_t(pick(1, 5000))));
            pieces.push_back(k);
            left -= k;
        }
        bytes fast = fast_decode(stream, pieces), plain = plain_decode(stream, n);
        size_t differs = size_t(std::mismatch(fast.begin(), fast.end(), plain.begin()).first - fast.begin());
        ASSERT_EQ(differs, n) << "stream " << i << ": first difference at byte " << differs;
    }
}

// ---- building TIFF files ----

constexpr uint16_t type_byte = 1, type_short = 3, type_long = 4;

struct entry {
    uint16_t tag, type;
    std::vector<uint32_t> values;
};

entry S(uint16_t tag, uint32_t v)
{
    return {tag, type_short, {v}};
}

entry L(uint16_t tag, uint32_t v)
{
    return {tag, type_long, {v}};
}

// A TIFF file in either byte order: blobs (strips, maps) where they are added, directories
// after them, chained in the order made; entry values in the field when they fit, else in a
// list just before the directory.
struct tiff_builder {
    bool big;
    bytes file;
    size_t last_next = 4; // where the position of the next directory goes

    explicit tiff_builder(bool big_endian = false) : big(big_endian)
    {
        file = {uint8_t(big ? 'M' : 'I'), uint8_t(big ? 'M' : 'I')};
        put16(42);
        put32(0);
    }
    void put16(uint32_t v)
    {
        uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        if (big)
            std::swap(b[0], b[1]);
        file.insert(file.end(), b, b + 2);
    }
    void put32(uint32_t v)
    {
        if (big) {
            put16(v >> 16);
            put16(v & 0xFFFF);
        } else {
            put16(v & 0xFFFF);
            put16(v >> 16);
        }
    }
    void patch32(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            file[at + i] = uint8_t(big ? v >> (24 - 8 * i) : v >> (8 * i));
    }
    uint32_t blob(const bytes &b)
    {
        if (file.size() & 1)
            file.push_back(0);
        uint32_t at = uint32_t(file.size());
        file.insert(file.end(), b.begin(), b.end());
        return at;
    }
    void put_value(uint16_t type, uint32_t v)
    {
        if (type == type_long)
            put32(v);
        else if (type == type_byte)
            file.push_back(uint8_t(v));
        else
            put16(v);
    }
    uint32_t directory(const std::vector<entry> &entries)
    {
        std::vector<uint32_t> lists(entries.size(), 0);
        for (size_t i = 0; i < entries.size(); ++i) {
            const entry &e = entries[i];
            size_t w = e.type == type_long ? 4 : e.type == type_byte ? 1 : 2;
            if (e.values.size() * w > 4) {
                if (file.size() & 1)
                    file.push_back(0);
                lists[i] = uint32_t(file.size());
                for (uint32_t v : e.values)
                    put_value(e.type, v);
            }
        }
        if (file.size() & 1)
            file.push_back(0);
        uint32_t at = uint32_t(file.size());
        patch32(last_next, at);
        put16(uint32_t(entries.size()));
        for (size_t i = 0; i < entries.size(); ++i) {
            const entry &e = entries[i];
            put16(e.tag);
            put16(e.type);
            put32(uint32_t(e.values.size()));
            if (lists[i]) {
                put32(lists[i]);
            } else {
                size_t start = file.size();
                for (uint32_t v : e.values)
                    put_value(e.type, v);
                file.resize(start + 4, 0);
            }
        }
        last_next = file.size();
        put32(0);
        return at;
    }
};


// The palette index or packed 24-bit value of pixel (x, y), y from the top.
uint32_t pixel_at(const dibst &dib, int x, int y)
{
    const BITMAPINFOHEADER &h = dib_header(dib);
    const uint8_t *row = dib.pixels + size_t(h.biHeight - 1 - y) * dib.stride;
    switch (h.biBitCount) {
    case 24:
        return uint32_t(row[3 * x + 2]) << 16 | row[3 * x + 1] << 8 | row[3 * x];
    case 8:
        return row[x];
    case 4:
        return (row[x / 2] >> (x & 1 ? 0 : 4)) & 0xF;
    default:
        return (row[x / 8] >> (7 - (x & 7))) & 1;
    }
}

// File rows of `width` x `height` pixels at `bits` for test patterns: byte i of the image is
// a mix of its position, so misplaced bytes show.
bytes pattern(uint32_t row_bytes, uint32_t height, uint32_t seed = 1)
{
    bytes out(size_t(row_bytes) * height);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = uint8_t(i * 7 + i / row_bytes * 13 + seed * 29);
    return out;
}

// A one-directory image: the given strips (each RowsPerStrip rows) in the file, the standard
// tags and any others. A SHORT strip list unless `long_lists`.
struct tiff_layout {
    uint32_t width = 5, height = 3;
    uint32_t bits = 8, samples = 1, photometric = 3, compression = 1;
    std::vector<bytes> strips;
    uint32_t rows_per_strip = 0; // 0: no tag
    bool long_lists = false;
    bool byte_counts = true;
    std::vector<entry> extra;
};

bytes build(const tiff_layout &s, bool big = false)
{
    tiff_builder b(big);
    std::vector<uint32_t> offsets, counts;
    // Strips in reverse order with filler between, so that they do not follow one another.
    std::vector<uint32_t> at(s.strips.size());
    for (size_t i = s.strips.size(); i-- > 0;) {
        b.blob(bytes(3, 0xEE));
        at[i] = b.blob(s.strips[i]);
    }
    for (size_t i = 0; i < s.strips.size(); ++i) {
        offsets.push_back(at[i]);
        counts.push_back(uint32_t(s.strips[i].size()));
    }
    std::vector<entry> entries = {S(256, s.width), S(257, s.height)};
    if (s.samples == 3)
        entries.push_back({258, type_short, {s.bits, s.bits, s.bits}});
    else
        entries.push_back(S(258, s.bits));
    entries.push_back(S(259, s.compression));
    entries.push_back(S(262, s.photometric));
    entries.push_back({273, uint16_t(s.long_lists ? type_long : type_short), offsets});
    entries.push_back(S(277, s.samples));
    if (s.rows_per_strip)
        entries.push_back(S(278, s.rows_per_strip));
    if (s.byte_counts)
        entries.push_back({279, uint16_t(s.long_lists ? type_long : type_short), counts});
    // Extra entries replace the standard ones of their tag.
    for (const entry &e : s.extra) {
        entries.erase(
            std::remove_if(entries.begin(), entries.end(), [&](const entry &x) { return x.tag == e.tag; }),
            entries.end());
        entries.push_back(e);
    }
    std::sort(entries.begin(), entries.end(), [](const entry &a, const entry &b) { return a.tag < b.tag; });
    b.directory(entries);
    return b.file;
}

uint32_t row_bytes_of(const tiff_layout &s)
{
    return (s.width * s.bits * s.samples + 7) / 8;
}

// The layout's image as one uncompressed strip of `data`.
tiff_layout with_data(tiff_layout s, const bytes &data)
{
    s.strips = {data};
    return s;
}

// The colour map entry of `n` colours: red i * 3, green 255 - i, blue i * 7 (each mod 256), as
// 16-bit values whose low byte is noise.
entry colour_map(int n)
{
    entry e{320, type_short, {}};
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < n; ++i)
            e.values.push_back(uint32_t((c == 0 ? i * 3 : c == 1 ? 255 - i : i * 7) & 0xFF) << 8 | 0x7F);
    return e;
}

// ---- reading ----

TEST(TiffRead, BothByteOrdersGiveTheSameImage)
{
    tiff_layout palette;
    palette.extra = {colour_map(256)};
    tiff_layout rgb;
    rgb.bits = 8, rgb.samples = 3, rgb.photometric = 2, rgb.width = 7;
    tiff_layout four;
    four.bits = 4, four.width = 5;
    four.extra = {colour_map(16)};
    for (tiff_layout s : {palette, rgb, four}) {
        s = with_data(s, pattern(row_bytes_of(s), s.height));
        read_result little = read_memory_with(tiff_decode, build(s, false)), big = read_memory_with(tiff_decode, build(s, true));
        ASSERT_EQ(little.why, refusal::none) << refusal_name(little.why);
        ASSERT_EQ(big.why, refusal::none) << refusal_name(big.why);
        EXPECT_EQ(rgb_of(little.dib), rgb_of(big.dib));
        EXPECT_EQ(dib_header(little.dib).biBitCount, s.bits * s.samples);
        EXPECT_EQ(std::memcmp(little.dib.pixels, big.dib.pixels, dib_header(big.dib).biSizeImage), 0);
        deldib(little.dib);
        deldib(big.dib);
    }
}

TEST(TiffRead, PixelsAndColoursLandWhereTheyBelong)
{
    // 24 bits: file red, green, blue become blue, green, red in the record; rows top first.
    tiff_layout s;
    s.width = 2, s.height = 2, s.bits = 8, s.samples = 3, s.photometric = 2;
    s = with_data(s, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    read_result o = read_memory_with(tiff_decode, build(s, true));
    ASSERT_EQ(o.why, refusal::none);
    EXPECT_EQ(rgb_of(o.dib), (bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    deldib(o.dib);

    // The colour map's high bytes, the palette handle made from them.
    tiff_layout p;
    p.width = 3, p.height = 1, p.extra = {colour_map(256)};
    p = with_data(p, {0, 1, 255});
    o = read_memory_with(tiff_decode, build(p));
    ASSERT_EQ(o.why, refusal::none);
    EXPECT_EQ(rgb_of(o.dib), (bytes{0, 255, 0, 3, 254, 7, 253, 0, 249}));
    EXPECT_NE(o.dib.hpalette, nullptr);
    EXPECT_EQ(o.dib.palentries[1].peRed, 3);
    deldib(o.dib);
}

// The first directory only: the tags of the pages that follow it are not read.
TEST(TiffRead, FirstDirectoryOnly)
{
    // The first directory is a 4 x 2 image; the second gives a width of 2 and its own strip.
    tiff_builder b;
    uint32_t first = b.blob({10, 11, 12, 13, 14, 15, 16, 17});
    uint32_t second = b.blob({20, 21, 22, 23});
    b.directory({S(256, 4), S(257, 2), S(258, 8), S(262, 1), L(273, first)});
    b.directory({S(256, 2), L(273, second), S(259, 4)});
    read_result o = read_memory_with(tiff_decode, b.file);
    ASSERT_EQ(o.why, refusal::none) << refusal_name(o.why);
    EXPECT_EQ(dib_header(o.dib).biWidth, 4);
    EXPECT_EQ(dib_header(o.dib).biHeight, 2);
    EXPECT_EQ(pixel_at(o.dib, 0, 0), 10u);
    EXPECT_EQ(pixel_at(o.dib, 1, 1), 15u);
    deldib(o.dib);
}

// Values are read by their type: LONG sizes in big-endian files, BitsPerSample lists outside
// the entry, the total given as BitsPerSample.
TEST(TiffRead, ValuesByTheirType)
{
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "MM" : "II");
        tiff_builder b(big);
        uint32_t strip = b.blob(pattern(9, 2));
        b.directory(
            {L(256, 3), L(257, 2), {258, type_short, {8, 8, 8}}, S(262, 2), L(273, strip), S(277, 3)});
        read_result o = read_memory_with(tiff_decode, b.file);
        ASSERT_EQ(o.why, refusal::none) << refusal_name(o.why);
        EXPECT_EQ(dib_header(o.dib).biWidth, 3);
        EXPECT_EQ(dib_header(o.dib).biBitCount, 24);
        EXPECT_EQ(rgb_of(o.dib), pattern(9, 2));
        deldib(o.dib);
    }
    // 8 with three samples, and 24 with three samples, both open as 24 bits.
    for (uint32_t bits : {8u, 24u}) {
        tiff_builder b;
        uint32_t strip = b.blob(pattern(6, 1));
        b.directory({S(256, 2), S(257, 1), S(258, bits), S(262, 2), L(273, strip), S(277, 3)});
        read_result o = read_memory_with(tiff_decode, b.file);
        ASSERT_EQ(o.why, refusal::none) << refusal_name(o.why);
        EXPECT_EQ(dib_header(o.dib).biBitCount, 24);
        EXPECT_EQ(rgb_of(o.dib), pattern(6, 1));
        deldib(o.dib);
    }
}

// The horizontal predictor undone on RGB rows of every width across the steps of five pixels
// and the one by one rest: each row of differences opens to the pixels it was made from.
TEST(TiffRead, PredictedRgbRowsOfEveryWidth)
{
    for (uint32_t width = 1; width <= 40; ++width) {
        SCOPED_TRACE(width);
        const bytes plain = pattern(3 * width, 2);
        bytes differences = plain;
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t i = 3 * width; i-- > 3;)
                differences[y * 3 * width + i] = uint8_t(plain[y * 3 * width + i] - plain[y * 3 * width + i - 3]);
        tiff_builder b;
        uint32_t strip = b.blob(differences);
        b.directory({L(256, width), L(257, 2), {258, type_short, {8, 8, 8}}, S(262, 2), L(273, strip), S(277, 3),
                     S(317, 2)});
        read_result o = read_memory_with(tiff_decode, b.file);
        ASSERT_EQ(o.why, refusal::none) << refusal_name(o.why);
        EXPECT_EQ(rgb_of(o.dib), plain);
        deldib(o.dib);
    }
}

// The predictor's vector steps (five pixels a step, red and blue swapped) give the pixel-by-pixel
// sums on every width across the steps and the rest.
TEST(TiffRead, PredictorVectorStepsMatchThePlainOnes)
{
    std::mt19937 rng(11);
    for (uint32_t width : {1u, 4u, 5u, 6u, 9u, 10u, 11u, 16u, 37u, 2048u}) {
        SCOPED_TRACE(width);
        bytes from(3 * width), fast(3 * width + 1, 0xAA), plain(3 * width + 1, 0xAA);
        for (uint8_t &b : from)
            b = uint8_t(rng());
        predicted_rgb_to_bgr(from.data(), fast.data(), width);
        predicted_rgb_to_bgr_plain(from.data(), plain.data(), width);
        EXPECT_EQ(fast, plain);
        EXPECT_EQ(fast[3 * width], 0xAA) << "nothing past the row is written";
        uint8_t sum[3] = {};
        for (uint32_t i = 0; i < 3 * width; ++i)
            sum[i % 3] = uint8_t(sum[i % 3] + from[i]);
        EXPECT_EQ(plain[3 * width - 3], sum[2]);
        EXPECT_EQ(plain[3 * width - 1], sum[0]);
    }
}

// RGB rows turn into the record's blue, green, red five pixels at a time and the rest one by one:
// every width across those steps gives the file's colours, the last pixel and the padding
// included.
TEST(TiffRead, RgbRowsOfEveryWidthKeepTheirColours)
{
    for (uint32_t width = 1; width <= 23; ++width) {
        SCOPED_TRACE(width);
        tiff_builder b;
        uint32_t strip = b.blob(pattern(3 * width, 3));
        b.directory(
            {L(256, width), L(257, 3), {258, type_short, {8, 8, 8}}, S(262, 2), L(273, strip), S(277, 3)});
        read_result o = read_memory_with(tiff_decode, b.file);
        ASSERT_EQ(o.why, refusal::none) << refusal_name(o.why);
        EXPECT_EQ(rgb_of(o.dib), pattern(3 * width, 3));
        for (int y = 0; y < 3; ++y)
            for (uint32_t i = 3 * width; i < uint32_t(o.dib.stride); ++i)
                EXPECT_EQ(o.dib.pixels[size_t(y) * o.dib.stride + i], 0);
        deldib(o.dib);
    }
}

TEST(TiffRead, GreyAndBilevelFilesOpen)
{
    struct Case {
        uint32_t photometric, bits;
        bytes data;     // one row of 10 pixels
        bytes expected; // the red component of each pixel
    } cases[] = {
        {1, 8, {0, 1, 2, 3, 100, 200, 250, 251, 254, 255}, {0, 1, 2, 3, 100, 200, 250, 251, 254, 255}},
        {0, 8, {0, 1, 2, 3, 100, 200, 250, 251, 254, 255}, {255, 254, 253, 252, 155, 55, 5, 4, 1, 0}},
        {1, 1, {0xA5, 0x40}, {255, 0, 255, 0, 0, 255, 0, 255, 0, 255}},
        {0, 1, {0xA5, 0x40}, {0, 255, 0, 255, 255, 0, 255, 0, 255, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.photometric) + " / " + std::to_string(c.bits));
        tiff_layout s;
        s.width = 10, s.height = 1, s.bits = c.bits, s.photometric = c.photometric;
        read_result o = read_memory_with(tiff_decode, build(with_data(s, c.data)));
        ASSERT_EQ(o.why, refusal::none) << refusal_name(o.why);
        EXPECT_EQ(dib_header(o.dib).biBitCount, c.bits);
        bytes rgb = rgb_of(o.dib), red;
        for (size_t i = 0; i < rgb.size(); i += 3)
            red.push_back(rgb[i]);
        EXPECT_EQ(red, c.expected);
        deldib(o.dib);
    }
}

// A colour map whose last byte is the file's last byte opens with its colours; one byte more
// than the file holds is refused.
TEST(TiffRead, ColourMapEndingAtTheEndOfTheFile)
{
    tiff_layout s;
    s.bits = 4, s.extra = {colour_map(16)};
    bytes file = build(with_data(s, pattern(row_bytes_of(s), s.height)));
    // The map's 96 bytes again at the end of the file, the ColorMap entry pointing there.
    uint32_t first = file[4] | file[5] << 8, count = file[first] | file[first + 1] << 8;
    size_t field = 0;
    for (uint32_t i = 0; i < count; ++i)
        if ((file[first + 2 + 12 * i] | file[first + 3 + 12 * i] << 8) == 320)
            field = first + 2 + 12 * i + 8;
    ASSERT_NE(field, 0u);
    const uint32_t map_at = file[field] | file[field + 1] << 8 | file[field + 2] << 16 | uint32_t(file[field + 3]) << 24;
    const bytes map(file.begin() + map_at, file.begin() + map_at + 96);
    const uint32_t end_map = uint32_t(file.size());
    file.insert(file.end(), map.begin(), map.end());
    for (int i = 0; i < 4; ++i)
        file[field + i] = uint8_t(end_map >> (8 * i));

    read_result whole = read_memory_with(tiff_decode, file);
    ASSERT_EQ(whole.why, refusal::none) << refusal_name(whole.why);
    EXPECT_EQ(whole.dib.palentries[15].peRed, 45);
    EXPECT_EQ(whole.dib.palentries[15].peGreen, 240);
    EXPECT_EQ(whole.dib.palentries[15].peBlue, 105);
    deldib(whole.dib);

    testing_support::expect_refused(tiff_decode, 13, "tif", bytes(file.begin(), file.end() - 1),
                                    refusal::truncated, texts::bad_format);
}

TEST(TiffRead, DefaultsOfMissingTags)
{
    // No photometric: a palette image with its map.
    tiff_layout s;
    s.width = 2, s.height = 1, s.extra = {colour_map(256)};
    tiff_builder b;
    uint32_t strip = b.blob({5, 6});
    entry map = colour_map(256);
    b.directory({S(256, 2), S(257, 1), L(273, strip), map});
    read_result o = read_memory_with(tiff_decode, b.file);
    ASSERT_EQ(o.why, refusal::none) << refusal_name(o.why);
    EXPECT_EQ(rgb_of(o.dib), (bytes{15, 250, 35, 18, 249, 42}));
    deldib(o.dib);

    // An 8-bit RGB-photometric file and a palette file without a map keep the grey ramp.
    for (uint32_t photometric : {2u, 3u}) {
        tiff_layout g;
        g.width = 2, g.height = 1, g.photometric = photometric;
        o = read_memory_with(tiff_decode, build(with_data(g, {7, 200})));
        ASSERT_EQ(o.why, refusal::none) << refusal_name(o.why);
        EXPECT_EQ(rgb_of(o.dib), (bytes{7, 7, 7, 200, 200, 200}));
        deldib(o.dib);
    }
}

// Orientation 2 mirrors each row at every depth; 3 and 4 put the bottom row first.
TEST(TiffRead, Orientation)
{
    const int width = 5, height = 3;
    for (uint32_t bits : {1u, 4u, 8u, 24u}) {
        tiff_layout s;
        s.width = width, s.height = height;
        s.bits = bits == 24 ? 8 : bits, s.samples = bits == 24 ? 3 : 1;
        s.photometric = bits == 24 ? 2 : bits == 1 ? 1 : 3;
        s = with_data(s, pattern(row_bytes_of(s), height));
        read_result plain = read_memory_with(tiff_decode, build(s));
        ASSERT_EQ(plain.why, refusal::none) << refusal_name(plain.why);
        for (uint32_t orientation : {2u, 3u, 4u, 5u, 6u, 9u}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, orientation " + std::to_string(orientation));
            tiff_layout t = s;
            t.extra = {S(274, orientation)};
            read_result o = read_memory_with(tiff_decode, build(t));
            ASSERT_EQ(o.why, refusal::none) << refusal_name(o.why);
            bool mirror = orientation == 2 || orientation == 5, flip = orientation == 3 || orientation == 4;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    ASSERT_EQ(pixel_at(o.dib, x, y),
                              pixel_at(plain.dib, mirror ? width - 1 - x : x, flip ? height - 1 - y : y))
                        << x << ", " << y;
            deldib(o.dib);
        }
        deldib(plain.dib);
    }
}

// LZW and PackBits strips at unrelated positions, with SHORT and LONG lists, with and without
// byte counts, give the pixels of the uncompressed file; so does the horizontal predictor.
TEST(TiffRead, CompressedStripsMatchUncompressed)
{
    std::mt19937 rng(3);
    for (uint32_t bits : {4u, 8u, 24u}) {
        tiff_layout s;
        s.width = 37, s.height = 11, s.rows_per_strip = 4;
        s.bits = bits == 24 ? 8 : bits, s.samples = bits == 24 ? 3 : 1, s.photometric = bits == 24 ? 2 : 3;
        const uint32_t row = row_bytes_of(s);
        bytes image(size_t(row) * s.height);
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = uint8_t(i % 97 < 40 ? 7 : rng() % 5);
        read_result reference = read_memory_with(tiff_decode, build(with_data(s, image)));
        ASSERT_EQ(reference.why, refusal::none);

        auto strips_of = [&](auto encode) {
            std::vector<bytes> strips;
            for (uint32_t y = 0; y < s.height; y += 4) {
                uint32_t rows = std::min(4u, s.height - y);
                strips.push_back(
                    encode(bytes(image.begin() + size_t(y) * row, image.begin() + size_t(y + rows) * row)));
            }
            return strips;
        };
        auto packbits = [&rng](const bytes &data) {
            // Runs of 3 or more as runs, the rest as literals; a no-op header in front.
            bytes out = {0x80};
            for (size_t i = 0; i < data.size();) {
                size_t run = 1;
                while (i + run < data.size() && data[i + run] == data[i] && run < 128)
                    ++run;
                if (run >= 3) {
                    out.push_back(uint8_t(1 - int(run)));
                    out.push_back(data[i]);
                    i += run;
                    continue;
                }
                size_t n = std::min<size_t>(data.size() - i, 1 + rng() % 60);
                out.push_back(uint8_t(n - 1));
                out.insert(out.end(), data.begin() + i, data.begin() + i + n);
                i += n;
            }
            return out;
        };
        auto predicted = [&](const bytes &data) {
            bytes out = data;
            int step = int(s.samples);
            for (size_t r = 0; r < out.size() / row; ++r)
                for (size_t i = row; i-- > size_t(step);)
                    out[r * row + i] = uint8_t(data[r * row + i] - data[r * row + i - step]);
            return lzw_encode(out);
        };
        struct Variant {
            const char *name;
            uint32_t compression;
            std::vector<bytes> strips;
            bool long_lists, byte_counts;
            std::vector<entry> extra;
        };
        std::vector<Variant> variants = {
            {"uncompressed strips", 1, strips_of([](const bytes &d) { return d; }), false, false, {}},
            {"LZW, SHORT lists", 5, strips_of([](const bytes &d) { return lzw_encode(d); }), false, true, {}},
            {"LZW, LONG lists",
             5,
             strips_of([](const bytes &d) { return lzw_encode(d, false); }),
             true,
             true,
             {}},
            {"LZW without counts",
             5,
             strips_of([](const bytes &d) { return lzw_encode(d); }),
             true,
             false,
             {}},
            {"PackBits", 32773, strips_of(packbits), false, true, {}},
            {"PackBits without counts", 32773, strips_of(packbits), true, false, {}},
        };
        if (bits != 4)
            variants.push_back({"LZW with the predictor", 5, strips_of(predicted), true, true, {S(317, 2)}});
        for (const Variant &v : variants) {
            SCOPED_TRACE(std::to_string(bits) + " bits, " + v.name);
            tiff_layout t = s;
            t.compression = v.compression, t.strips = v.strips;
            t.long_lists = v.long_lists, t.byte_counts = v.byte_counts, t.extra = v.extra;
            for (bool big : {false, true}) {
                read_result o = read_memory_with(tiff_decode, build(t, big));
                ASSERT_EQ(o.why, refusal::none) << refusal_name(o.why);
                EXPECT_EQ(rgb_of(o.dib), rgb_of(reference.dib));
                deldib(o.dib);
            }
        }
        deldib(reference.dib);
    }
}

// PackBits headers: 0xFE repeats the next byte three times, 0x02 copies three bytes, 0x80 is
// nothing; a run carries on into the next row.
TEST(TiffRead, PackBitsHeaders)
{
    tiff_layout s;
    s.width = 4, s.height = 2, s.compression = 32773;
    s = with_data(s, {0xFE, 0x41, 0x80, 0x02, 1, 2, 3, 0xFD, 9});
    read_result o = read_memory_with(tiff_decode, build(s));
    ASSERT_EQ(o.why, refusal::none) << refusal_name(o.why);
    const uint32_t expected[2][4] = {{0x41, 0x41, 0x41, 1}, {2, 3, 9, 9}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(pixel_at(o.dib, x, y), expected[y][x]) << x << ", " << y;
    deldib(o.dib);
}

// Strips end at their byte counts and rows per strip: an LZW strip without an end code and an
// uncompressed strip that is short do not run into the bytes after them.
TEST(TiffRead, StripsEndAtTheirOwnBytes)
{
    tiff_layout s;
    s.width = 4, s.height = 2, s.rows_per_strip = 1, s.compression = 5;
    bytes strip0 = pack_codes({256, 1, 2, 3, 4}); // no end code
    bytes strip1 = lzw_encode({5, 6, 7, 8});
    s.strips = {strip0, strip1};
    read_result o = read_memory_with(tiff_decode, build(s));
    ASSERT_EQ(o.why, refusal::none) << refusal_name(o.why);
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(pixel_at(o.dib, x, 0), uint32_t(x + 1));
        EXPECT_EQ(pixel_at(o.dib, x, 1), uint32_t(x + 5));
    }
    deldib(o.dib);

    // An uncompressed strip counted as 2 bytes: the rest of its row is 0.
    tiff_builder b;
    uint32_t s0 = b.blob({1, 2, 3, 4}), s1 = b.blob({5, 6, 7, 8});
    b.directory(
        {S(256, 4), S(257, 2), S(262, 1), {273, type_long, {s0, s1}}, S(278, 1), {279, type_long, {2, 4}}});
    o = read_memory_with(tiff_decode, b.file);
    ASSERT_EQ(o.why, refusal::none) << refusal_name(o.why);
    const uint32_t expected[8] = {1, 2, 0, 0, 5, 6, 7, 8};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(pixel_at(o.dib, i % 4, i / 4), expected[i]);
    deldib(o.dib);
}

// Strips that all point at the same 100 000 no-op PackBits headers before a literal 5: together
// they decode at most twice the file and 64 KiB, so the first two give 5 and the rest 0.
TEST(TiffRead, StripsSharingBytesCostAtMostAFewTimesTheFile)
{
    tiff_builder b;
    bytes region(100000, 0x80);
    region.insert(region.end(), {0x00, 0x05});
    uint32_t at = b.blob(region);
    const uint32_t strips = 10;
    b.directory({S(256, 1),
                 S(257, strips),
                 S(259, 32773),
                 S(262, 1),
                 {273, type_long, std::vector<uint32_t>(strips, at)},
                 S(278, 1)});
    read_result o = read_memory_with(tiff_decode, b.file);
    ASSERT_EQ(o.why, refusal::none) << refusal_name(o.why);
    for (uint32_t y = 0; y < strips; ++y)
        EXPECT_EQ(pixel_at(o.dib, 0, int(y)), y < 2 ? 5u : 0u) << y;
    deldib(o.dib);
}

TEST(TiffRead, ProgressMessages)
{
    for (uint32_t height : {1u, 3u}) {
        tiff_layout s;
        s.width = 2, s.height = height;
        TempFile path("progress.tif");
        testing_support::write_file(path.path(), build(with_data(s, bytes(2 * height, 1))));
        testing_support::ProgressWindow window;
        dibst dib = readtiff(path.path(), window.handle());
        ASSERT_NE(dib.pixels, nullptr);
        const std::vector<int> expected =
            height == 1 ? std::vector<int>{0, 100, 0} : std::vector<int>{0, 0, 50, 100, 0};
        EXPECT_EQ(window.percents, expected);
        deldib(dib);
    }
    testing_support::ProgressWindow window;
    dibst dib = readtiff("/nonexistent-folder/x.tif", window.handle());
    EXPECT_EQ(dib.pixels, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char *>(dib.palentries), texts::cannot_open);
    EXPECT_EQ(window.percents, (std::vector<int>{0, 0}));
}

// Rows the file does not hold cost nothing: one strip of 2 bytes for 4,000 rows of 100
// pixels, a strip list shorter than the image, and strips without bytes, each followed
// by the percentages it sends: after the data, progress jumps to the end (or to the last row of
// an empty strip) instead of a message per row, and the rows stay zero.
TEST(TiffRead, RowsTheFileDoesNotHoldCostNothing)
{
    struct Case {
        const char *name;
        tiff_layout layout;
        std::vector<int> percents;
    } cases[] = {
        {"one short strip",
         [] {
             tiff_layout s;
             s.width = 100, s.height = 4000, s.photometric = 1;
             s.strips = {{7, 7}};
             return s;
         }(),
         {0, 0, 0, 100, 0}},
        {"strip list shorter than the image, packbits",
         [] {
             tiff_layout s;
             s.width = 100, s.height = 4000, s.photometric = 1, s.compression = 32773, s.rows_per_strip = 1;
             s.strips = {{0x01, 7, 7}};
             return s;
         }(),
         {0, 0, 0, 100, 0}},
        {"an empty strip between two, lzw",
         [] {
             tiff_layout s;
             s.width = 2, s.height = 6, s.photometric = 1, s.compression = 5, s.rows_per_strip = 2;
             s.strips = {lzw_encode({7, 7, 7, 7}), {}, lzw_encode({7, 7, 7, 7})};
             return s;
         }(),
         {0, 0, 20, 40, 60, 80, 100, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempFile path("rows.tif");
        testing_support::write_file(path.path(), build(c.layout));
        testing_support::ProgressWindow window;
        dibst dib = readtiff(path.path(), window.handle());
        ASSERT_NE(dib.pixels, nullptr);
        EXPECT_EQ(window.percents, c.percents);
        int rows = int(c.layout.height);
        EXPECT_EQ(pixel_at(dib, 0, 0), 7u);
        EXPECT_EQ(pixel_at(dib, 1, 0), 7u);
        for (int y : {2, 3, rows / 2, rows - 1}) {
            if (y != 4 || rows != 6) {
                EXPECT_EQ(pixel_at(dib, 0, y), c.layout.strips.size() == 3 && y >= 4 ? 7u : 0u) << y;
            }
        }
        deldib(dib);
    }
}

// The record may pass the rows the whole file can fill by the allowance of 1 MiB; one row more
// is refused as too large before its block is taken: a byte a byte of uncompressed strips, 64
// of PackBits (a repeat of 128 in 2 bytes), 8 / 9 x 4096 of LZW (a 9-bit code gives at most a
// string of 4096).
TEST(TiffRead, DeclaredRowsBeyondTheFile)
{
    const uint32_t width = 4000; // rows of 4000 bytes at 8 bits, the record's too
    for (const auto &[compression, strip, fill] :
         {std::tuple{1u, bytes{7, 7}, +[](uint64_t f) { return f; }},
          std::tuple{32773u, bytes{0x81, 7}, +[](uint64_t f) { return f * 64; }},
          std::tuple{5u, lzw_encode({7, 7}), +[](uint64_t f) { return f * 8 / 9 * 4096; }}}) {
        SCOPED_TRACE(compression);
        tiff_layout s;
        s.width = width, s.height = 1, s.photometric = 1, s.compression = compression;
        s.strips = {strip};
        const uint64_t file = build(s).size();
        const uint64_t rows = (fill(file) + width - 1) / width + tessoran::declared_size_allowance / width;
        s.height = uint32_t(rows);
        ASSERT_EQ(build(s).size(), file);
        EXPECT_STREQ(refusal_name(testing_support::reason_for(tiff_decode, build(s))), "none");
        s.height = uint32_t(rows + 1);
        EXPECT_STREQ(refusal_name(testing_support::reason_for(tiff_decode, build(s))), "bad_size");
    }
}

// Pictures the own path leaves to libtiff, each with the record it becomes: grey with alpha
// (which the own path read as noise) without its alpha, 2-bit grey widened to 4 bits with its
// ramp (falling for WhiteIsZero), 16-bit grey narrowed with rounding, in the own path's
// orientation rules.
TEST(TiffRead, PicturesLeftToLibtiff)
{
    auto le16 = [](std::initializer_list<uint16_t> values) {
        bytes out;
        for (uint16_t v : values)
            out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)});
        return out;
    };
    struct Case {
        const char *name;
        tiff_layout layout;
        int bits;
        bytes rgb; // top row first
    };
    auto layout = [](uint32_t width, uint32_t height, uint32_t bits, uint32_t samples, uint32_t photometric,
                     bytes data, std::vector<entry> extra = {}) {
        tiff_layout l;
        l.width = width, l.height = height, l.bits = bits, l.samples = samples, l.photometric = photometric;
        l.strips = {data};
        l.extra = extra;
        return l;
    };
    const Case cases[] = {
        {"grey with alpha", layout(3, 1, 8, 2, 1, {10, 255, 20, 128, 30, 0}, {S(338, 2)}), 8,
         {10, 10, 10, 20, 20, 20, 30, 30, 30}},
        {"2-bit grey", layout(4, 1, 2, 1, 1, {0x1B}), 4, {0, 0, 0, 85, 85, 85, 170, 170, 170, 255, 255, 255}},
        {"2-bit WhiteIsZero", layout(4, 1, 2, 1, 0, {0x1B}), 4,
         {255, 255, 255, 170, 170, 170, 85, 85, 85, 0, 0, 0}},
        {"16-bit grey", layout(4, 1, 16, 1, 1, le16({0, 128, 129, 65535})), 8,
         {0, 0, 0, 0, 0, 0, 1, 1, 1, 255, 255, 255}},
        {"16-bit grey, bottom row first", layout(1, 2, 16, 1, 1, le16({0, 65535}), {S(274, 3)}), 8,
         {255, 255, 255, 0, 0, 0}},
        {"16-bit grey mirrored", layout(2, 1, 16, 1, 1, le16({0, 65535}), {S(274, 2)}), 8,
         {255, 255, 255, 0, 0, 0}},
        {"16-bit RGB", layout(1, 1, 16, 3, 2, le16({65535, 32896, 0})), 24, {255, 128, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        read_result o = read_memory_with(tiff_decode, build(c.layout));
        ASSERT_EQ(refusal_name(o.why), refusal_name(refusal::none));
        EXPECT_EQ(dib_header(o.dib).biBitCount, c.bits);
        EXPECT_EQ(rgb_of(o.dib), c.rgb);
        deldib(o.dib);
    }
}

// Entries whose values would lie past the end of the file are passed over by libtiff's path,
// from a file as from memory, and a strip there refuses the file both ways; read from a file,
// libtiff's seeks past the end fail instead of leaving it to allocate for the values first.
TEST(TiffRead, LibtiffPassesOverEntriesPastTheEnd)
{
    // 16-bit grey (libtiff's path), with an unknown tag and a description whose values lie at
    // `values_at`, and the strip at `strip_at` (0: where it is).
    auto file = [](uint32_t values_at, uint32_t strip_at) {
        tiff_layout l;
        l.width = 2, l.height = 1, l.bits = 16, l.photometric = 1;
        l.strips = {{0x00, 0x00, 0xFF, 0xFF}};
        l.extra = {{270, 2, {'a', 'b', 'c', 0}}, {40000, type_byte, {1}}};
        bytes f = build(l);
        const uint32_t directory = f[4] | f[5] << 8 | f[6] << 16 | uint32_t(f[7]) << 24;
        const unsigned entries = f[directory] | f[directory + 1] << 8;
        for (unsigned i = 0; i < entries; ++i) {
            uint8_t *e = &f[directory + 2 + 12 * i];
            const unsigned tag = e[0] | e[1] << 8;
            auto put32 = [](uint8_t *p, uint32_t v) {
                for (int b = 0; b < 4; ++b)
                    p[b] = uint8_t(v >> (8 * b));
            };
            if (tag == 270 || tag == 40000) {
                put32(e + 4, 300000); // a count that a block of its own would hold
                put32(e + 8, values_at);
            } else if (tag == 273 && strip_at) {
                put32(e + 8, strip_at);
            }
        }
        return f;
    };
    struct Case {
        const char *name;
        uint32_t values_at, strip_at;
        bool opens;
    } cases[] = {
        {"values just past the end", 0, 0, true},
        {"values far past the end", 0x7FFFFFF0, 0, true},
        {"strip past the end", 0x7FFFFFF0, 0x7FFFFF00, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bytes f = file(c.values_at, c.strip_at);
        if (!c.values_at) // the first byte past the end
            f = file(uint32_t(f.size()) + 1, c.strip_at);
        read_result from_memory = read_memory_with(tiff_decode, f);
        TempFile path("past-the-end.tif");
        testing_support::write_file(path.path(), f);
        dibst from_file = readtiff(path.path(), nullptr);
        ASSERT_EQ(from_memory.why == refusal::none, c.opens) << refusal_name(from_memory.why);
        ASSERT_EQ(from_file.pixels != nullptr, c.opens);
        if (c.opens) {
            EXPECT_EQ(rgb_of(from_memory.dib), (bytes{0, 0, 0, 255, 255, 255}));
            EXPECT_EQ(rgb_of(from_file), rgb_of(from_memory.dib));
            deldib(from_memory.dib);
        }
        deldib(from_file);
    }
}

// Rows of indices that libtiff's path copies to the record as the file holds them: the bits past
// a row's last pixel cleared, the rows in the orientation's order, 1-bit rows in fill order 2.
TEST(TiffRead, LibtiffRowsCopiedAsStored)
{
    auto layout = [](uint32_t width, uint32_t bits, bytes data, std::vector<entry> extra) {
        tiff_layout l;
        l.width = width, l.height = 2, l.bits = bits, l.samples = 1, l.photometric = 1;
        l.strips = {data};
        l.extra = extra;
        return l;
    };
    struct Case {
        const char *name;
        tiff_layout layout;
        bytes top, bottom; // the record's first bytes of the top and bottom rows
    } cases[] = {
        {"4-bit grey", layout(3, 4, {0x12, 0x3F, 0x45, 0x6F}, {}), {0x12, 0x30}, {0x45, 0x60}},
        {"4-bit grey, bottom row first", layout(3, 4, {0x12, 0x3F, 0x45, 0x6F}, {S(274, 4)}), {0x45, 0x60},
         {0x12, 0x30}},
        {"1-bit grey, fill order 2", layout(5, 1, {0xFD, 0xE2}, {S(266, 2)}), {0xB8}, {0x40}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        read_result o = read_memory_with(tiff_decode, build(c.layout));
        ASSERT_EQ(refusal_name(o.why), refusal_name(refusal::none));
        ASSERT_EQ(dib_header(o.dib).biBitCount, c.layout.bits);
        const uint8_t *bottom = o.dib.pixels, *top = o.dib.pixels + o.dib.stride;
        EXPECT_EQ(bytes(top, top + c.top.size()), c.top);
        EXPECT_EQ(bytes(bottom, bottom + c.bottom.size()), c.bottom);
        deldib(o.dib);
    }
}

// Refused files, each with its reason and text; and damaged structures that still open.
TEST(TiffRead, Refusals)
{
    const std::string format = texts::bad_format, sub = texts::tiff_sub_format;
    auto compression_text = [](const char *name) {
        return std::string("Nicht unterst\xFC") + "tzte Komprimierung (" + name +
               ") ! Bitte konvertieren Sie das Bild mit einem anderen Programm!";
    };
    tiff_layout base;
    base = with_data(base, pattern(5, 3));
    auto variant = [&](auto change) {
        tiff_layout s = base;
        change(s);
        return build(s);
    };
    auto with_tag = [&](entry e) { return variant([&](tiff_layout &s) { s.extra.push_back(e); }); };

    const bytes plain = build(base);
    // A directory chain that comes back to its first directory.
    bytes looping = plain;
    {
        uint32_t first = looping[4] | looping[5] << 8;
        uint32_t count = looping[first] | looping[first + 1] << 8;
        size_t next = first + 2 + 12 * count;
        looping[next] = uint8_t(first), looping[next + 1] = uint8_t(first >> 8);
    }
    tiff_builder lone;
    lone.directory({S(256, 1)});
    bytes past_end = build(base);
    past_end[4] = 0xF0, past_end[5] = 0xFF;
    bytes zero_first = build(base);
    std::fill(zero_first.begin() + 4, zero_first.begin() + 8, 0);
    bytes strip_past = build(base);
    {
        uint32_t first = strip_past[4] | strip_past[5] << 8;
        uint32_t count = strip_past[first] | strip_past[first + 1] << 8;
        for (uint32_t i = 0; i < count; ++i) {
            size_t e = first + 2 + 12 * i;
            if ((strip_past[e] | strip_past[e + 1] << 8) == 273)
                strip_past[e + 8] = 0xFF, strip_past[e + 9] = 0x7F;
        }
    }
    bytes next_past = build(base);
    {
        uint32_t first = next_past[4] | next_past[5] << 8;
        uint32_t count = next_past[first] | next_past[first + 1] << 8;
        next_past[first + 2 + 12 * count + 1] = 0x70;
    }
    bytes bigtiff_mark = plain;
    bigtiff_mark[2] = 43;
    struct Case {
        const char *name;
        bytes file;
        refusal why;
        std::string text;
    } cases[] = {
        {"empty file", {}, refusal::not_this_format, format},
        {"IM", {'I', 'M', 42, 0, 8, 0, 0, 0}, refusal::not_this_format, format},
        {"header cut short", {'I', 'I', 42, 0, 8}, refusal::truncated, format},
        {"first directory 0", zero_first, refusal::bad_header, format},
        {"first directory past the end", past_end, refusal::bad_header, format},
        {"next directory past the end", next_past, refusal::none, ""},
        {"directory cut short", bytes(plain.begin(), plain.end() - 6), refusal::truncated, format},
        {"strip past the end", strip_past, refusal::bad_header, format},
        {"looping chain opens", looping, refusal::none, ""},
        {"CCITT 1-D", variant([](tiff_layout &s) { s.compression = 2; }), refusal::unsupported,
         compression_text("CCITT/3 1-D")},
        {"group 3", variant([](tiff_layout &s) { s.compression = 3; }), refusal::unsupported,
         compression_text("FAX CCITT Group 3")},
        {"group 4", variant([](tiff_layout &s) { s.compression = 4; }), refusal::unsupported,
         compression_text("FAX CCITT Group 4")},
        {"JPEG", variant([](tiff_layout &s) { s.compression = 7; }), refusal::unsupported,
         compression_text("Unbekannte Komprimierung")},
        // Variants the own path leaves to libtiff: those it reads open, the others keep the text.
        {"planar", with_tag(S(284, 2)), refusal::none, ""},
        {"fill order 2", with_tag(S(266, 2)), refusal::none, ""},
        {"predictor 3", with_tag(S(317, 3)), refusal::none, ""},
        {"predictor on 4 bits", variant([](tiff_layout &s) { s.bits = 4, s.extra = {S(317, 2)}; }),
         refusal::unsupported, sub},
        {"CMYK", variant([](tiff_layout &s) { s.photometric = 5; }), refusal::unsupported, sub},
        {"16-bit grey", variant([](tiff_layout &s) { s.bits = 16, s.photometric = 1; }), refusal::none, ""},
        {"4-bit grey", variant([](tiff_layout &s) { s.bits = 4, s.photometric = 1; }), refusal::none, ""},
        {"BigTIFF mark on a classic file", bigtiff_mark, refusal::unsupported, sub},
        {"1-bit palette", variant([](tiff_layout &s) { s.bits = 1; }), refusal::unsupported, sub},
        {"samples of different sizes", variant([](tiff_layout &s) {
             s.samples = 3, s.photometric = 2, s.extra = {{258, type_short, {8, 8, 4}}};
         }),
         refusal::unsupported, sub},
        {"width 0", variant([](tiff_layout &s) { s.width = 0; }), refusal::bad_size, format},
        {"huge image in a tiny file", variant([](tiff_layout &s) { s.width = 60000, s.height = 60000; }),
         refusal::bad_size, format},
        {"colour map past the end", with_tag({320, type_long, {0xFFFFF0}}), refusal::truncated, format},
        {"only a width", lone.file, refusal::bad_header, format},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.why == refusal::none)
            EXPECT_EQ(refusal_name(testing_support::reason_for(tiff_decode, c.file)), refusal_name(c.why));
        else
            testing_support::expect_refused(tiff_decode, 13, "tif", c.file, c.why, c.text.c_str());
    }

    // Files without ImageWidth, ImageLength or StripOffsets.
    for (uint16_t missing : {256, 257, 273}) {
        SCOPED_TRACE(missing);
        tiff_builder b;
        uint32_t strip = b.blob({1, 2});
        std::vector<entry> entries;
        for (entry e : {S(256, 2), S(257, 1), S(262, 1), L(273, strip)})
            if (e.tag != missing)
                entries.push_back(e);
        b.directory(entries);
        testing_support::expect_refused(tiff_decode, 13, "tif", b.file, refusal::bad_header, format.c_str());
    }
}

// ---- writing ----

// A record of the given depth with colours i -> (i * 5, i * 11 + 3, 255 - i) and pixel values
// from `fill` (x, y from the top).
template <typename F> dibst make_dib(int width, int height, int bits, F fill)
{
    std::vector<uint8_t> info(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
    auto *colours = reinterpret_cast<RGBQUAD *>(info.data() + sizeof(BITMAPINFOHEADER));
    for (int i = 0; i < 256; ++i)
        colours[i] = RGBQUAD{uint8_t(255 - i), uint8_t(i * 11 + 3), uint8_t(i * 5), 0};
    dibst dib =
        newdib(width, height, bits, reinterpret_cast<BITMAPINFO *>(info.data()), bits <= 8 ? 1 << bits : 0);
    for (int y = 0; y < height; ++y) {
        uint8_t *row = dib.pixels + size_t(height - 1 - y) * dib.stride;
        for (int x = 0; x < width; ++x) {
            uint32_t v = fill(x, y);
            if (bits == 24) {
                row[3 * x] = uint8_t(v), row[3 * x + 1] = uint8_t(v >> 8), row[3 * x + 2] = uint8_t(v >> 16);
            } else if (bits == 8) {
                row[x] = uint8_t(v);
            } else {
                row[x / 2] =
                    uint8_t(x & 1 ? (row[x / 2] & 0xF0) | (v & 15) : (row[x / 2] & 0x0F) | (v & 15) << 4);
            }
        }
    }
    return dib;
}

bytes save_to_bytes(const dibst &dib, HWND window = nullptr)
{
    return testing_support::save_bytes(dib, 13, "tif", window);
}

TEST(TiffWrite, TwentyFourBitFileByteForByte)
{
    dibst dib =
        make_dib(3, 2, 24, [](int x, int y) { return uint32_t(0x10 * (y * 3 + x + 1)) << 16 | 0x0102 * x; });
    bytes file = save_to_bytes(dib);
    bytes expected = {'I', 'I', 42, 0, 8, 0, 0, 0, 14, 0};
    auto e = [&](uint16_t tag, uint16_t type, uint32_t value) {
        testing_support::put16(expected, tag);
        testing_support::put16(expected, type);
        testing_support::put32(expected, 1);
        testing_support::put32(expected, value);
    };
    e(256, 3, 3), e(257, 3, 2), e(258, 3, 8), e(259, 3, 1), e(262, 3, 2), e(266, 3, 1);
    e(273, 4, 198), e(274, 3, 1), e(277, 3, 3), e(279, 4, 18), e(282, 5, 182), e(283, 5, 190), e(284, 3, 1);
    e(296, 3, 2);
    testing_support::put32(expected, 0);
    // 72 dots an inch across and down.
    for (uint32_t v : {72, 1, 72, 1})
        testing_support::put32(expected, v);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            expected.insert(expected.end(), {uint8_t(0x10 * (y * 3 + x + 1)), uint8_t(x), uint8_t(2 * x)});
    EXPECT_EQ(file.size(), 216u);
    EXPECT_EQ(file, expected);
    deldib(dib);
}

TEST(TiffWrite, ColourMapAndPixelOffsets)
{
    for (auto [bits, width, pixels_at] : {std::array{8, 4, 1746}, {4, 5, 306}, {4, 4, 306}}) {
        SCOPED_TRACE(std::to_string(bits) + " bits, width " + std::to_string(width));
        dibst dib =
            make_dib(width, 2, bits, [&](int x, int y) { return uint32_t(x + 7 * y + 1) % (1u << bits); });
        // The padding nibble of an odd 4-bit row is the record's own.
        if (bits == 4 && width % 2)
            dib.pixels[2] |= 0x0B;
        bytes file = save_to_bytes(dib);
        int colours = 1 << bits, entries = 15;
        ASSERT_EQ(file.size(), size_t(pixels_at) + 2 * size_t((width * bits + 7) / 8));
        EXPECT_EQ(file[8], entries);
        // ColorMap entry: tag 320, SHORT, 3 * 2^d values at 210.
        const uint8_t *map_entry = &file[10 + 12 * 14];
        EXPECT_EQ(map_entry[0] | map_entry[1] << 8, 320);
        EXPECT_EQ(map_entry[2], 3);
        EXPECT_EQ(uint32_t(map_entry[4] | map_entry[5] << 8), uint32_t(3 * colours));
        EXPECT_EQ(map_entry[8] | map_entry[9] << 8, 210);
        EXPECT_EQ(file[10 + 12 * 6 + 8] | file[10 + 12 * 6 + 9] << 8, pixels_at);
        // Each component times 257: both bytes are the component.
        for (int i = 0; i < colours; ++i)
            for (int component = 0; component < 3; ++component) {
                const uint8_t value = component == 0 ? uint8_t(i * 5) : component == 1 ? uint8_t(i * 11 + 3)
                                                                                        : uint8_t(255 - i);
                size_t at = 210 + 2 * size_t(component * colours + i);
                EXPECT_EQ(file[at], value);
                EXPECT_EQ(file[at + 1], value);
            }
        size_t row = size_t((width * bits + 7) / 8);
        const uint8_t *top = dib.pixels + dib.stride;
        EXPECT_TRUE(std::equal(top, top + row, file.begin() + pixels_at));
        EXPECT_TRUE(std::equal(dib.pixels, dib.pixels + row, file.begin() + pixels_at + long(row)));
        deldib(dib);
    }
}

TEST(TiffWrite, HeightZeroWritesTheHeadersOnly)
{
    dibst dib = make_dib(3, 1, 8, [](int, int) { return 1u; });
    dib_header(dib).biHeight = 0;
    bytes file = save_to_bytes(dib);
    dib_header(dib).biHeight = 1;
    EXPECT_EQ(file.size(), 1746u);
    deldib(dib);
}

TEST(TiffWrite, ProgressAndFailures)
{
    testing_support::expect_writer_progress(13, 8, "tif");
}

#ifndef _WIN32
TEST(TiffWrite, RefusesOtherDepthsWithTheMessage)
{
    for (int bits : {1, 16, 32})
        testing_support::expect_depth_refused(13, bits, "tif",
                                              "Das 1-Bit pro Pixel wird f\xFC"
                                              "r dieses Format nicht unterst\xFC"
                                              "tzt.");
}

TEST(TiffWrite, FullDiskIsAFailure)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full on this system";
    dibst dib = make_dib(300, 200, 24, [](int x, int y) { return uint32_t(x * y); });
    EXPECT_EQ(SaveDib(dib, "/dev/full", 13, nullptr), 0);
    deldib(dib);
}
#endif

TEST(TiffRoundTrip, OddSizesAtEveryDepth)
{
    std::mt19937 rng(7);
    for (int bits : {4, 8, 24})
        for (auto [width, height] : {std::pair{1, 1}, {3, 2}, {17, 5}, {31, 33}, {257, 3}, {1030, 2}}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(width) + " x " +
                         std::to_string(height));
            dibst dib = make_dib(width, height, bits, [&](int, int) { return uint32_t(rng()); });
            TempFile path("round.tif");
            ASSERT_EQ(SaveDib(dib, path.path(), 13, nullptr), 1);
            dibst back = OpenDib(path.path(), 13, nullptr);
            ASSERT_NE(back.pixels, nullptr) << reinterpret_cast<const char *>(back.palentries);
            EXPECT_EQ(rgb_of(back), rgb_of(dib));
            size_t row = size_t((width * bits + 7) / 8);
            for (int y = 0; y < height; ++y)
                EXPECT_EQ(std::memcmp(back.pixels + size_t(y) * back.stride,
                                      dib.pixels + size_t(y) * dib.stride, row),
                          0);
            deldib(back);
            deldib(dib);
        }
}

// ---- peers and the public corpus ----

#ifndef _WIN32
using testing_support::peer_installed;
using testing_support::quoted;
using testing_support::run_peer;

// Equal sizes, and every byte within `tolerance` of the other's.
bool within(const bytes &a, const bytes &b, int tolerance)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::abs(int(a[i]) - int(b[i])) > tolerance)
            return false;
    return true;
}

using testing_support::magick_rgb;

// libtiff's own reading: tiff2rgba turns the file into an uncompressed RGBA strip image, which
// ImageMagick then dumps.
bool libtiff_rgb(const std::string &path, bytes *out)
{
    TempFile rgba("peer-rgba.tif");
    bytes ignored;
    if (!run_peer("tiff2rgba -c none " + quoted(path) + " " + quoted(rgba.path()), &ignored))
        return false;
    return magick_rgb(rgba.path(), out);
}

TEST(TiffPeers, ReadOurFiles)
{
    bool magick = peer_installed("convert"),
         libtiff = peer_installed("tiff2rgba") && peer_installed("tiffinfo");
    if (!magick)
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    std::mt19937 rng(11);
    for (auto [bits, width, height] : {std::array{4, 37, 21}, {8, 301, 203}, {24, 33, 17}}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        dibst dib = make_dib(width, height, bits, [&](int, int) { return uint32_t(rng()); });
        TempFile path("ours.tif");
        ASSERT_EQ(SaveDib(dib, path.path(), 13, nullptr), 1);
        bytes peer, ours = rgb_of(dib);
        ASSERT_TRUE(magick_rgb(path.path(), &peer));
        EXPECT_TRUE(peer == ours) << "ImageMagick reads other pixels";
        // Nothing on the error stream of any peer: no warning of a missing field.
        bytes said;
        for (std::string peer_command : {"tiffinfo -D", "convert {} null:", "tifftopnm"}) {
            size_t at = peer_command.find("{}");
            std::string command = at == std::string::npos ? peer_command + " " + quoted(path.path())
                                                          : peer_command.replace(at, 2, quoted(path.path()));
            if (!peer_installed(command.substr(0, command.find(' '))))
                continue;
            ASSERT_TRUE(run_peer("( " + command + " >/dev/null ) 2>&1", &said)) << command;
            EXPECT_EQ(std::string(said.begin(), said.end()), "") << command;
        }
        if (libtiff) {
            ASSERT_TRUE(libtiff_rgb(path.path(), &peer));
            EXPECT_TRUE(peer == ours) << "libtiff reads other pixels";
        }
        deldib(dib);
    }
}

// Files that ImageMagick and tiffcp write open to the pixels that they hold.
TEST(TiffPeers, ReadTheirFiles)
{
    bool magick = peer_installed("convert"), tiffcp = peer_installed("tiffcp");
    if (!magick)
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    std::mt19937 rng(12);
    dibst source = make_dib(83, 41, 24, [&](int x, int y) {
        return (x / 9 + y / 5) % 3 ? uint32_t(x * 3 + y) : uint32_t(rng());
    });
    TempFile ours("source.tif");
    ASSERT_EQ(SaveDib(source, ours.path(), 13, nullptr), 1);
    std::vector<std::string> commands = {
        "convert {in} -compress None {out}",
        "convert {in} -compress LZW {out}",
        "convert {in} -compress RLE {out}",
        "convert {in} -compress LZW -endian MSB {out}",
        "convert {in} -compress LZW -define tiff:rows-per-strip=7 {out}",
        "convert {in} -colors 200 -type Palette -compress LZW {out}",
        "convert {in} -colors 16 -type Palette -compress RLE {out}",
        "convert {in} -colorspace Gray -compress LZW {out}",
        "convert {in} -monochrome -compress RLE {out}",
    };
    if (tiffcp) {
        for (const char *options :
             {"-c lzw", "-c lzw:2", "-c packbits", "-c lzw -r 5", "-c none -r 3", "-c lzw:2 -r 1"})
            commands.push_back(std::string("tiffcp ") + options + " {in} {out}");
    }
    for (std::string command : commands) {
        SCOPED_TRACE(command);
        TempFile theirs("theirs.tif");
        command.replace(command.find("{in}"), 4, quoted(ours.path()));
        command.replace(command.find("{out}"), 5, quoted(theirs.path()));
        bytes ignored, peer;
        ASSERT_TRUE(run_peer(command, &ignored));
        dibst dib = OpenDib(theirs.path(), 13, nullptr);
        ASSERT_NE(dib.pixels, nullptr) << reinterpret_cast<const char *>(dib.palentries);
        ASSERT_TRUE(magick_rgb(theirs.path(), &peer));
        // ImageMagick rounds 16-bit map values to 8 bits; we take their high bytes, as libtiff does.
        EXPECT_TRUE(within(peer, rgb_of(dib), dib_header(dib).biBitCount == 24 ? 0 : 1))
            << "other pixels than ImageMagick reads";
        deldib(dib);
    }
    deldib(source);
}
#endif

// Every TIFF of the corpus, the hostile ones included (divide by zero, endless loops, huge
// allocations, out-of-range reads), ends with an image or a refusal. Every file that tiffinfo
// reads without an error opens, and its pixels are ImageMagick's reading of its first page but
// for the differences the codec's README lists, each with its reason.
TEST(TiffCorpus, FilesReadLikeThePeers)
{
    std::string corpus = testing_support::corpus_dir();
    if (corpus.empty())
        GTEST_SKIP() << "the public corpus is not there";
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(corpus + "/image-tiff", ec)) {
        std::string ext = entry.path().extension().string();
        // The hostile files of the fuzz folders have no extension.
        bool hostile = entry.path().string().find("/fuzz_images/") != std::string::npos;
        if (entry.is_regular_file() && (ext == ".tif" || ext == ".tiff" || hostile))
            files.push_back(entry.path().string());
    }
    if (files.empty())
        GTEST_SKIP() << "no TIFF files in the corpus";
    std::sort(files.begin(), files.end());
#ifndef _WIN32
    bool peers_there = peer_installed("tiffinfo") && peer_installed("convert");
    // Samples narrowed from more bits are rounded, where ImageMagick's 8-bit output truncates:
    // one step apart at most. The files whose pixels differ further on purpose
    // (src/codecs/tiff/README.md), with the largest difference of a sample each may show; -1:
    // the pixels are not compared (they must still open).
    const std::map<std::string, int> differences = {
        {"minisblack-2c-8b-alpha.tiff", -1},   // ImageMagick divides by the associated alpha
        {"seq-4c-8b-rgba-50969cda.tiff", -1},  //
        {"seq-4c-16b-rgba-5181991f.tiff", -1}, //
        {"cmyk-3c-8b.tiff", 2},                // red, green and blue from two rounded products
        {"cmyk-3c-16b.tiff", 2},               //
        {"cmyk-3c-32b-float.tiff", 2},         //
        {"seq-4c-16b-cmyk-c6e52592.tiff", 2},  //
        {"seq-1c-24b-072a9dc9.tiff", -1},      // ImageMagick reads 24-bit samples as bytes
        {"seq-1c-24b-hpredict-072a9dc9.tiff", -1},
        {"seq-1c-24b-miniswhite-072a9dc9.tiff", -1},
        {"seq-3c-24b-contig-27b9f8ce.tiff", -1},
        {"seq-3c-24b-planar-6296c0c9.tiff", -1},
        {"int8.tif", -1}, // signed samples: ImageMagick moves only 16-bit grey up by half the range
        {"int8_rgb.tif", -1},
        {"int16_rgb.tif", -1},
        {"minisblack-1c-i8b.tiff", -1},
        {"seq-1c-i8-f8446bbe.tiff", -1},
        {"seq-1c-i32-99fddec2.tiff", -1},
        {"seq-3c-i8-d7550ce4.tiff", -1},
        {"seq-3c-i16-f7fcf423.tiff", -1},
        {"tiled-cmyk-i8.tif", -1},
        {"tiled-oversize-gray-i8.tif", -1},
        {"int16_rgb.tif", 128},               // ImageMagick takes signed RGB samples as unsigned
    };
#endif
    int opened_files = 0, compared = 0;
    for (const std::string &file : files) {
        SCOPED_TRACE(file);
        dibst dib = OpenDib(file.c_str(), 13, nullptr);
#ifndef _WIN32
        bytes ignored, peer;
        // The files that libtiff's tiffinfo reads without an error and ImageMagick decodes.
        if (!peers_there || !run_peer("tiffinfo " + quoted(file), &ignored) ||
            !run_peer("convert " + quoted(file + "[0]") + " -alpha off -depth 8 rgb:-", &peer)) {
            if (dib.pixels)
                ++opened_files, deldib(dib);
            continue;
        }
        // Compressions through libraries the Windows build does not link are refused on both.
        std::string info(ignored.begin(), ignored.end());
        bool other_library = false;
        for (const char *name : {"ZSTD", "LZMA", "WEBP", "LERC", "JBIG"})
            other_library |= info.find(std::string("Compression Scheme: ") + name) != std::string::npos;
        if (other_library) {
            EXPECT_EQ(dib.pixels, nullptr) << "opens with a compression the Windows build lacks";
            if (dib.pixels)
                deldib(dib);
            continue;
        }
        EXPECT_NE(dib.pixels, nullptr) << "libtiff reads it, we refuse: "
                                       << reinterpret_cast<const char *>(dib.palentries);
        if (!dib.pixels)
            continue;
        ++opened_files;
        std::string name = std::filesystem::path(file).filename().string();
        auto difference = differences.find(name);
        int tolerance = difference == differences.end() ? 1 : difference->second;
        // ImageMagick leaves WhiteIsZero samples of other sizes than 1 and 8 bits as they are,
        // black for 0: those are compared with the inverse of its reading.
        bool white_is_zero = info.find("min-is-white") != std::string::npos &&
                             info.find("Bits/Sample: 1\n") == std::string::npos &&
                             info.find("Bits/Sample: 8\n") == std::string::npos;
        if (white_is_zero)
            for (uint8_t &v : peer)
                v = uint8_t(255 - v);
        if (tolerance >= 0) {
            ++compared;
            bytes ours = rgb_of(dib);
            int worst = ours.size() == peer.size() ? 0 : 256;
            for (size_t i = 0; worst < 256 && i < ours.size(); ++i)
                worst = std::max(worst, std::abs(int(ours[i]) - int(peer[i])));
            EXPECT_LE(worst, tolerance) << "other pixels than ImageMagick reads (" << dib_header(dib).biBitCount
                                        << " bits)";
        }
#else
        if (dib.pixels)
            ++opened_files;
#endif
        deldib(dib);
    }
    std::printf("[ corpus   ] %d of %zu files open, %d compared with ImageMagick\n", opened_files, files.size(),
                compared);
}

} // namespace
