#include "facts.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>

#include "messages.h"

namespace cli {

namespace {

using bytes = std::vector<unsigned char>;

// Reads within the file only: a field past the end reads as absent.
struct view {
    const bytes &data;
    bool little = true;

    bool has(size_t at, size_t count) const { return at <= data.size() && count <= data.size() - at; }
    unsigned u8(size_t at) const { return has(at, 1) ? data[at] : 0; }
    unsigned u16(size_t at) const
    {
        if (!has(at, 2))
            return 0;
        return little ? data[at] | unsigned(data[at + 1]) << 8 : unsigned(data[at]) << 8 | data[at + 1];
    }
    uint32_t u32(size_t at) const
    {
        if (!has(at, 4))
            return 0;
        return little ? uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16 : uint32_t(u16(at)) << 16 | u16(at + 2);
    }
    bool starts(size_t at, const char *text, size_t count) const
    {
        return has(at, count) && std::memcmp(data.data() + at, text, count) == 0;
    }
};

// GIF: the images and whether a graphic control extension names a transparent colour.
void gif_facts(const view &v, file_facts &f)
{
    size_t at = 13;
    if (v.u8(10) & 0x80)
        at += 3u << ((v.u8(10) & 7) + 1);
    int images = 0;
    while (v.has(at, 1)) {
        unsigned block = v.u8(at++);
        if (block == 0x3B)
            break;
        if (block == 0x21) {
            unsigned label = v.u8(at++);
            if (label == 0xF9 && v.u8(at) >= 4 && (v.u8(at + 1) & 1))
                f.transparency = true;
        } else if (block == 0x2C) {
            ++images;
            unsigned flags = v.u8(at + 8);
            at += 9;
            if (flags & 0x80)
                at += 3u << ((flags & 7) + 1);
            ++at; // the LZW minimum code size
        } else {
            break; // damaged: the reader says what it makes of it
        }
        // The sub-blocks, up to their terminator.
        while (v.has(at, 1)) {
            unsigned size = v.u8(at++);
            if (!size)
                break;
            at += size;
        }
    }
    f.frames = images > 1 ? images : 1;
}

// TIFF: the directories of the chain (each visited once), and alpha in the first one's extra
// samples.
void tiff_facts(view v, file_facts &f)
{
    v.little = v.u8(0) == 'I';
    if (v.u16(2) == 43)
        f.tiff_variant = "BigTIFF";
    if (v.u16(2) != 42)
        return;
    std::set<uint32_t> seen;
    uint32_t offset = v.u32(4);
    int pages = 0;
    while (offset && v.has(offset, 2) && seen.insert(offset).second && pages < 1000000) {
        unsigned entries = v.u16(offset);
        if (pages == 0)
            for (unsigned i = 0; i < entries; ++i) {
                size_t entry = size_t(offset) + 2 + 12 * size_t(i);
                unsigned tag = v.u16(entry), count = unsigned(v.u32(entry + 4));
                if (tag >= 322 && tag <= 325) // TileWidth, TileLength, TileOffsets, TileByteCounts
                    f.tiff_variant = "tiles";
                // ExtraSamples of 1 (associated) or 2 (unassociated alpha), the first value inline.
                if (tag == 338 && count >= 1) {
                    unsigned first = v.u16(entry + 8);
                    f.transparency = f.transparency || first == 1 || first == 2;
                }
            }
        ++pages;
        offset = v.u32(size_t(offset) + 2 + 12 * size_t(entries));
    }
    f.pages = pages > 1 ? pages : 1;
}

// EXIF in a JPEG's APP1 segment: the orientation of IFD0.
void jpeg_facts(const view &v, file_facts &f)
{
    size_t at = 2;
    while (v.has(at, 4) && v.u8(at) == 0xFF) {
        unsigned marker = v.u8(at + 1);
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)
            break; // the scan: no EXIF after it
        view big{v.data, false};
        size_t length = big.u16(at + 2);
        if (marker == 0xE1 && length >= 8 && v.starts(at + 4, "Exif\0\0", 6)) {
            f.exif = true;
            size_t tiff = at + 10;
            view exif{v.data, v.u8(tiff) == 'I'};
            size_t end = at + 2 + length;
            size_t ifd = tiff + exif.u32(tiff + 4);
            unsigned entries = ifd + 2 <= end ? exif.u16(ifd) : 0;
            for (unsigned i = 0; i < entries && ifd + 2 + 12 * size_t(i + 1) <= end; ++i) {
                size_t entry = ifd + 2 + 12 * size_t(i);
                if (exif.u16(entry) == 0x0112 && exif.u16(entry + 2) == 3) {
                    unsigned value = exif.u16(entry + 8);
                    f.orientation = value >= 1 && value <= 8 ? int(value) : 0;
                }
            }
            break;
        }
        at += 2 + length;
    }
}

// PNG: alpha colour types, a tRNS chunk, and APNG's frame count.
void png_facts(const view &v0, file_facts &f)
{
    view v{v0.data, false};
    unsigned colour_type = v.u8(25);
    f.transparency = colour_type == 4 || colour_type == 6;
    size_t at = 8;
    while (v.has(at, 8)) {
        uint32_t length = v.u32(at);
        if (v.starts(at + 4, "tRNS", 4))
            f.transparency = true;
        else if (v.starts(at + 4, "acTL", 4) && v.u32(at + 8) > 1)
            f.frames = int(std::min<uint32_t>(v.u32(at + 8), 1u << 30));
        else if (v.starts(at + 4, "IDAT", 4) || v.starts(at + 4, "IEND", 4))
            break;
        if (length > v.data.size())
            break;
        at += 12 + size_t(length);
    }
}

} // namespace

file_facts facts_of_bytes(const bytes &file, int type)
{
    file_facts f;
    view v{file};
    if (v.starts(0, "GIF8", 4))
        gif_facts(v, f);
    else if (v.starts(0, "II", 2) || v.starts(0, "MM", 2))
        tiff_facts(v, f);
    else if (v.starts(0, "\xFF\xD8\xFF", 3))
        jpeg_facts(v, f);
    else if (v.starts(0, "\x89PNG", 4))
        png_facts(v, f);
    else if (type == 12 && v.has(0, 18))
        // TGA: 32 bits a pixel with alpha bits in the descriptor.
        f.transparency = v.u8(16) == 32 && (v.u8(17) & 15) != 0;
    return f;
}

file_facts facts_of(const std::string &path, int type)
{
    // The whole file in one read (a GIF's frames and a TIFF's pages may lie anywhere in it), not
    // a character at a time: the conversion reads it once more.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    bytes file;
    std::streamoff size = in ? std::streamoff(in.tellg()) : 0;
    if (size > 0) {
        file.resize(size_t(size));
        in.seekg(0);
        in.read(reinterpret_cast<char *>(file.data()), size);
        file.resize(size_t(in.gcount()));
    }
    return facts_of_bytes(file, type);
}

std::vector<std::string> losses(const file_facts &f, bool auto_orient)
{
    std::vector<std::string> said;
    if (f.frames > 1)
        said.push_back(say("the animation keeps its first frame of %s", {std::to_string(f.frames)}));
    if (f.pages > 1)
        said.push_back(say("the TIFF keeps page 1 of %s", {std::to_string(f.pages)}));
    if (f.transparency)
        said.push_back(say("the transparency is lost (the picture is saved opaque)"));
    if (f.exif)
        said.push_back(say("the JPEG's EXIF data is not kept"));
    if (f.orientation > 1 && !auto_orient)
        said.push_back(say("the picture's EXIF orientation (%s) is not applied; --auto-orient turns it",
                           {std::to_string(f.orientation)}));
    return said;
}

image oriented(const dibst &source, int orientation)
{
    int bits = bits_of(source);
    if (orientation < 2 || orientation > 8 || (bits != 8 && bits != 24))
        return image();
    int w = width_of(source), h = height_of(source);
    bool swapped = orientation >= 5;
    int tw = swapped ? h : w, th = swapped ? w : h;
    image turned(newdib(tw, th, bits, source.info, bits == 8 ? 256 : 0));
    if (!turned.ok())
        return turned;
    const dibst &t = turned.get();
    // The turned picture keeps the resolution, across and down swapped with the sides.
    const BITMAPINFOHEADER &from = source.info->bmiHeader;
    t.info->bmiHeader.biXPelsPerMeter = swapped ? from.biYPelsPerMeter : from.biXPelsPerMeter;
    t.info->bmiHeader.biYPelsPerMeter = swapped ? from.biXPelsPerMeter : from.biYPelsPerMeter;
    int size = bits / 8;
    for (int y = 0; y < th; ++y) {
        // Rows are stored bottom-up; y counts from the top.
        BYTE *row = t.pixels + ptrdiff_t(th - 1 - y) * t.stride;
        for (int x = 0; x < tw; ++x) {
            int sx = x, sy = y;
            switch (orientation) {
            case 2: sx = w - 1 - x; break;
            case 3: sx = w - 1 - x; sy = h - 1 - y; break;
            case 4: sy = h - 1 - y; break;
            case 5: sx = y; sy = x; break;
            case 6: sx = y; sy = h - 1 - x; break;
            case 7: sx = w - 1 - y; sy = h - 1 - x; break;
            case 8: sx = w - 1 - y; sy = x; break;
            }
            const BYTE *from = source.pixels + ptrdiff_t(h - 1 - sy) * source.stride + ptrdiff_t(sx) * size;
            std::memcpy(row + ptrdiff_t(x) * size, from, size_t(size));
        }
    }
    return turned;
}

} // namespace cli
