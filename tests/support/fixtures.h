// Builders of test and benchmark inputs, header-only so that the benchmarks can use them
// without GoogleTest: little-endian writers, bitmap, GIF and IFF files built field by field (so
// that a test can damage any of them), and the spiral maze.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

using bytes = std::vector<uint8_t>;

// Little-endian 16- and 32-bit values appended to a byte string, as file headers store them.
inline void put16(std::vector<uint8_t> &out, uint32_t value)
{
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

inline void put32(std::vector<uint8_t> &out, uint32_t value)
{
    put16(out, value);
    put16(out, value >> 16);
}

// `count` bytes that differ from their neighbours: byte i is i * 7 + 1 (mod 256).
inline bytes counting_bytes(size_t count)
{
    bytes out(count);
    for (size_t i = 0; i < count; ++i)
        out[i] = uint8_t(i * 7 + 1);
    return out;
}

// ---- bitmaps ----

// A bitmap with a Windows-style info header of `header_size` bytes (40, 52, 56, 64, 108 or 124;
// the masks sit at header bytes 40..51 of the longer ones but 64), then `table` (colours, or the masks of
// a 40-byte header), then `pixels`. offset < 0 puts the real pixel offset in the file header.
struct bmp_builder {
    int32_t width = 1;
    int32_t height = 1;
    uint16_t bits = 24;
    uint32_t compression = 0;
    uint32_t header_size = 40;
    bytes table;
    bytes pixels;
    int64_t offset = -1;
    uint32_t masks[3] = {0, 0, 0};
    uint32_t colours_used = 0;
    bool file_header = true; // false: a headerless bitmap that starts with its info header

    bytes build() const
    {
        bytes out = {'B', 'M'};
        uint32_t data_offset = 14 + header_size + uint32_t(table.size());
        put32(out, data_offset + uint32_t(pixels.size()));
        put32(out, 0);
        put32(out, offset < 0 ? data_offset : uint32_t(offset));
        put32(out, header_size);
        put32(out, uint32_t(width));
        put32(out, uint32_t(height));
        put16(out, 1);
        put16(out, bits);
        put32(out, compression);
        put32(out, uint32_t(pixels.size()));
        put32(out, 2835);
        put32(out, 2835);
        put32(out, colours_used);
        put32(out, 0);
        for (uint32_t i = 40; i < header_size; i += 4)
            put32(out, i < 52 && header_size != 64 ? masks[(i - 40) / 4] : 0);
        out.insert(out.end(), table.begin(), table.end());
        out.insert(out.end(), pixels.begin(), pixels.end());
        if (!file_header)
            out.erase(out.begin(), out.begin() + 14);
        return out;
    }
};

// An OS/2 1.x bitmap: 12-byte header with 16-bit sizes, 3-byte colours.
inline bytes os2_core_bmp(uint16_t width, uint16_t height, uint16_t bits, const bytes &table,
                          const bytes &pixels)
{
    bytes out = {'B', 'M'};
    uint32_t data_offset = 14 + 12 + uint32_t(table.size());
    put32(out, data_offset + uint32_t(pixels.size()));
    put32(out, 0);
    put32(out, data_offset);
    put32(out, 12);
    put16(out, width);
    put16(out, height);
    put16(out, 1);
    put16(out, bits);
    out.insert(out.end(), table.begin(), table.end());
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

// ---- GIF streams ----

using rgb = std::array<uint8_t, 3>;

// Codes packed least significant bit first, each at its own width.
struct code_packer {
    bytes out;
    uint32_t acc = 0;
    int count = 0;
    void put(uint32_t code, int width)
    {
        acc |= code << count;
        count += width;
        while (count >= 8) {
            out.push_back(uint8_t(acc));
            acc >>= 8;
            count -= 8;
        }
    }
    bytes finish()
    {
        if (count > 0)
            out.push_back(uint8_t(acc));
        acc = 0;
        count = 0;
        return out;
    }
};

// Packs codes at the widths a decoder of minimum code size m reads them: m + 1 bits after a
// clear (and at the start), one bit more each time the table's next free code reaches the
// next power of two, at most 12; the first code after a clear adds no entry. (The codes after
// an end code are packed as if it had not come.)
inline bytes lzw_codes(int m, const std::vector<uint32_t> &codes)
{
    const uint32_t clear = 1u << m, end = clear + 1;
    uint32_t size = m + 1, limit = 2 * clear, next = clear + 2;
    bool first = true;
    code_packer packer;
    for (uint32_t code : codes) {
        packer.put(code, int(size));
        if (code == clear) {
            size = m + 1;
            limit = 2 * clear;
            next = clear + 2;
            first = true;
        } else if (first) {
            first = false; // whatever it is, even the end code, it is read as a pixel
        } else if (code != end && next < 4096 && ++next >= limit && size < 12) {
            ++size;
            limit *= 2;
        }
    }
    return packer.finish();
}

// Splits data into sub-blocks of at most `block` bytes followed by the zero count.
inline bytes sub_blocks(const bytes &data, size_t block = 255, bool terminate = true)
{
    bytes out;
    for (size_t i = 0; i < data.size(); i += block) {
        size_t n = std::min(block, data.size() - i);
        out.push_back(uint8_t(n));
        out.insert(out.end(), data.begin() + i, data.begin() + i + n);
    }
    if (terminate)
        out.push_back(0);
    return out;
}

inline int table_bits(size_t entries)
{
    int bits = 0;
    while ((2u << bits) < entries)
        ++bits;
    return bits;
}

// One GIF file. The LZW data is given as bytes (already sub-blocked) so that tests can damage it.
struct gif_builder {
    std::string signature = "GIF89a";
    int screen_width = 0, screen_height = 0;
    std::vector<rgb> global, local;
    bytes before_image; // extensions or other bytes between the screen and the image
    int left = 0, top = 0, width = 1, height = 1;
    bool interlaced = false;
    uint8_t aspect = 0;      // byte 12
    uint8_t sorted_flag = 0; // 0x20 in the image descriptor's flags: the local table is sorted
    int min_code_size = 2;
    bytes data; // the data sub-blocks with their terminator
    bytes after = {0x3B};

    bytes build() const
    {
        bytes out(signature.begin(), signature.end());
        put16(out, screen_width ? screen_width : width);
        put16(out, screen_height ? screen_height : height);
        out.push_back(global.empty() ? 0 : uint8_t(0x80 | table_bits(global.size())));
        out.push_back(0);
        out.push_back(aspect);
        for (const rgb &c : global)
            out.insert(out.end(), c.begin(), c.end());
        out.insert(out.end(), before_image.begin(), before_image.end());
        out.push_back(0x2C);
        put16(out, left);
        put16(out, top);
        put16(out, width);
        put16(out, height);
        out.push_back(uint8_t((local.empty() ? 0 : 0x80 | table_bits(local.size())) |
                              (interlaced ? 0x40 : 0) | sorted_flag));
        for (const rgb &c : local)
            out.insert(out.end(), c.begin(), c.end());
        out.push_back(uint8_t(min_code_size));
        out.insert(out.end(), data.begin(), data.end());
        out.insert(out.end(), after.begin(), after.end());
        return out;
    }
};

// ---- IFF files ----

// Big-endian 16- and 32-bit values, as IFF stores them.
inline void put_be16(bytes &out, uint32_t value)
{
    out.push_back(uint8_t(value >> 8));
    out.push_back(uint8_t(value));
}

inline void put_be32(bytes &out, uint32_t value)
{
    put_be16(out, value >> 16);
    put_be16(out, value);
}

// A chunk header: the 4-byte id and a length, whatever follows it.
inline bytes iff_chunk_header(const char *id, uint32_t length)
{
    bytes out(id, id + 4);
    put_be32(out, length);
    return out;
}

// A chunk: id, big-endian length, data, and the pad byte after odd data.
inline bytes iff_chunk(const char *id, const bytes &data)
{
    bytes out = iff_chunk_header(id, uint32_t(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() & 1)
        out.push_back(0);
    return out;
}

// "FORM", the length of what follows, the 4-byte form type and the chunks.
inline bytes iff_form(const char *type, const bytes &chunks)
{
    bytes out = iff_chunk_header("FORM", uint32_t(4 + chunks.size()));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), chunks.begin(), chunks.end());
    return out;
}

struct iff_bmhd_fields {
    int width = 1, height = 1, planes = 8, masking = 0, compression = 0;
};

// A BMHD chunk. The fields a reader ignores get values (x 3, y 4, pad 0x80, transparent colour
// 5, aspect 10 : 11, page 320 x 200), to show that they are ignored.
inline bytes iff_bmhd(const iff_bmhd_fields &f)
{
    bytes data;
    put_be16(data, uint32_t(f.width));
    put_be16(data, uint32_t(f.height));
    put_be16(data, 3);
    put_be16(data, 4);
    data.push_back(uint8_t(f.planes));
    data.push_back(uint8_t(f.masking));
    data.push_back(uint8_t(f.compression));
    data.push_back(0x80);
    put_be16(data, 5);
    data.push_back(10);
    data.push_back(11);
    put_be16(data, 320);
    put_be16(data, 200);
    return iff_chunk("BMHD", data);
}

// ByteRun1 of one plane row: runs of 3 or more equal bytes as -(n - 1) and the byte, the rest in
// literal runs of up to 128 as n - 1 and the bytes.
inline bytes iff_byterun1(const uint8_t *row, size_t n)
{
    bytes out;
    size_t i = 0;
    while (i < n) {
        size_t run = 1;
        while (i + run < n && row[i + run] == row[i] && run < 128)
            ++run;
        if (run >= 3) {
            out.push_back(uint8_t(257 - run));
            out.push_back(row[i]);
            i += run;
            continue;
        }
        size_t start = i;
        while (i < n && i - start < 128 && !(i + 2 < n && row[i] == row[i + 1] && row[i] == row[i + 2]))
            ++i;
        out.push_back(uint8_t(i - start - 1));
        out.insert(out.end(), row + start, row + i);
    }
    return out;
}

// The plane rows of each file row of a picture of palette indices (top row first), set bit by
// bit: for ILBM, byte x / 8 of plane p has bit p of pixel x at bit 7 - x % 8, W16 / 8 bytes a
// plane row (W16: the width rounded up to 16); for PBM, W16 bytes a pixel each. Padding pixels
// get 1 bits (PBM: 0xEE) and the mask row a pattern (0xA5, PBM 0x5A), so that a reader that
// stores either shows it.
inline std::vector<bytes> iff_plane_rows(const std::vector<uint8_t> &pixels, int width, int height, int planes,
                                         bool pbm, bool masked)
{
    std::vector<bytes> rows;
    const int wide = (width + 15) / 16 * 16;
    for (int y = 0; y < height; ++y) {
        const uint8_t *line = pixels.data() + size_t(y) * width;
        if (pbm) {
            bytes row(wide, 0xEE);
            std::copy(line, line + width, row.begin());
            rows.push_back(row);
            if (masked)
                rows.push_back(bytes(wide, 0x5A));
            continue;
        }
        for (int p = 0; p < planes; ++p) {
            bytes row(wide / 8, 0);
            for (int x = 0; x < wide; ++x)
                if (x >= width || ((line[x] >> p) & 1))
                    row[x / 8] |= uint8_t(0x80 >> (x % 8));
            rows.push_back(row);
        }
        if (masked)
            rows.push_back(bytes(wide / 8, 0xA5));
    }
    return rows;
}

// ---- pictures ----

// A size x size picture, one byte per pixel, top row first: a one-pixel-wide spiral corridor of
// 0 between walls of 1. The rooms lie at even coordinates and are visited ring by ring from the
// outside in, each joined to the next through the pixel between them. A flood fill of it is one
// long chain of short spans, the worst case for a fill's work list.
inline std::vector<uint8_t> spiral_walls(int size)
{
    std::vector<uint8_t> walls(size_t(size) * size, 1);
    auto carve = [&](int x, int y) { walls[size_t(y) * size + x] = 0; };
    int rooms = (size + 1) / 2;
    int top = 0, bottom = rooms - 1, left = 0, right = rooms - 1;
    int px = 0, py = 0; // the previous room
    auto visit = [&](int c, int r) {
        carve(2 * c, 2 * r);
        carve(px + c, py + r); // the pixel between the two rooms (the room itself at the start)
        px = c, py = r;
    };
    while (top <= bottom && left <= right) {
        for (int c = left; c <= right; ++c)
            visit(c, top);
        for (int r = top + 1; r <= bottom; ++r)
            visit(right, r);
        for (int c = right - 1; top < bottom && c >= left; --c)
            visit(c, bottom);
        for (int r = bottom - 1; left < right && r > top; --r)
            visit(left, r);
        ++top, --bottom, ++left, --right;
    }
    return walls;
}

} // namespace testing_support
