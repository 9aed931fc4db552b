/*
 * Manages ownership of the library's image records and does pixel work on them: reading colours,
 * changing depth and measuring differences. adapt_for compares a picture's depth with the mask of
 * its target format and, on a mismatch, fills the caller's holder through quantize, the library's
 * halftoning or expand. Both expand and compare reach pixels through the same row and index
 * helpers, which check no bounds, so callers keep coordinates inside the image.
 */
#include "images.h"

#include <cstdlib>

#include "exports.h"
#include "host.h"
#include "messages.h"
#include "palette.h"

namespace cli {

image &image::operator=(image &&other) noexcept
{
    // Without this test, self-assignment would release the record and then keep the emptied one.
    if (this != &other) {
        reset();
        record_ = other.record_;
        owned_ = other.owned_;
        other.owned_ = false;
    }
    return *this;
}

void image::reset()
{
    if (owned_)
        deldib(record_);
    owned_ = false;
    // Clearing the record too leaves no pointer to released memory behind get().
    record_ = dibst{};
}

int width_of(const dibst &dib)
{
    return dib.info ? int(dib.info->bmiHeader.biWidth) : 0;
}

int height_of(const dibst &dib)
{
    return dib.info ? int(dib.info->bmiHeader.biHeight) : 0;
}

int bits_of(const dibst &dib)
{
    return dib.info ? int(dib.info->bmiHeader.biBitCount) : 0;
}

namespace {

// Row y from the top; rows are stored bottom-up.
BYTE *row_at(const dibst &dib, int y)
{
    // With a height of 10, y = 0 is stored row 9 and y = 9 is stored row 0.
    return dib.pixels + ptrdiff_t(height_of(dib) - 1 - y) * dib.stride;
}

// The leftmost pixel sits in the highest bits: at 1 bit, x = 10 reads byte 1 shifted right by 5;
// at 4 bits, x = 5 reads the low half of byte 2.
unsigned index_at(const BYTE *row, int x, int bits)
{
    switch (bits) {
    case 1:
        return (row[x / 8] >> (7 - x % 8)) & 1u;
    case 4:
        return (row[x / 2] >> (x % 2 ? 0 : 4)) & 15u;
    default:
        return row[x];
    }
}

uint32_t table_colour(const dibst &dib, unsigned index)
{
    const RGBQUAD &q = dib.info->bmiColors[index];
    return uint32_t(q.rgbRed) << 16 | uint32_t(q.rgbGreen) << 8 | q.rgbBlue;
}

bool is_palette_depth(int bits)
{
    return bits == 1 || bits == 4 || bits == 8;
}

} // namespace

uint32_t colour_at(const dibst &dib, int x, int y)
{
    const BYTE *row = row_at(dib, y);
    int bits = bits_of(dib);
    if (bits == 24) {
        const BYTE *p = row + 3 * x;
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
    return table_colour(dib, index_at(row, x, bits));
}

void put_pixel(const dibst &dib, int x, int y, uint32_t value)
{
    BYTE *row = row_at(dib, y);
    if (bits_of(dib) == 24) {
        BYTE *p = row + 3 * x;
        p[0] = BYTE(value);
        p[1] = BYTE(value >> 8);
        p[2] = BYTE(value >> 16);
    } else {
        // Every depth but 24 lands here and writes a whole byte, so a packed 1- or 4-bit record
        // must not be the destination.
        row[x] = BYTE(value);
    }
}

// The source must have a palette depth. At 8 bits the indexes are copied unchanged, because the
// copy starts with the same 2, 16 or 256 colours; otherwise each index is resolved to its colour.
image expand(const dibst &source, int bits)
{
    int from = bits_of(source);
    int w = width_of(source), h = height_of(source);
    // newdib takes the colours from byte 40 of a BITMAPINFO on: the source's own table.
    image copy(bits == 8 ? newdib(w, h, 8, source.info, 1 << from) : newdib(w, h, 24, nullptr, 0));
    if (!copy.ok())
        return copy;
    for (int y = 0; y < h; ++y) {
        const BYTE *row = row_at(source, y);
        for (int x = 0; x < w; ++x) {
            unsigned index = index_at(row, x, from);
            put_pixel(copy.get(), x, y, bits == 8 ? index : table_colour(source, index));
        }
    }
    return copy;
}

bool adapt_for(const dibst &source, const format &target, const save_options &save, image &holder, const dibst *&use,
               std::string &problem)
{
    // Set first, so that each early return of true hands back the source itself. save.exact is not
    // consulted here.
    use = &source;
    int bits = bits_of(source);
    if (target.depths & depth_bit(bits))
        return true;
    std::string family = target.family, depths = depth_list(target.depths);
    if (bits == 24 && (target.depths & depth_bit(8)) && save.palette == palette_kind::adaptive) {
        note(save.dither == dithering::none
                 ? say("%s needs %s: choosing 256 colours for the 24-bit image (--exact keeps it)", {family, depths})
                 : say("%s needs %s: choosing 256 colours for the 24-bit image, with error diffusion (--exact keeps it)",
                       {family, depths}));
        holder = quantize(source, save.dither);
    } else if (bits == 24 && (target.depths & depth_bit(8))) {
        if (!library().DIBHalftoneDIB) {
            note(say("%s needs %s, and this library cannot halftone yet; saving the 24-bit image as it is",
                     {family, depths}));
            return true;
        }
        note(say("%s needs %s: halftoning the 24-bit image to 8 bits (--exact keeps it)", {family, depths}));
        holder = image(library().DIBHalftoneDIB(source));
    } else if (is_palette_depth(bits)) {
        int to = (target.depths & depth_bit(8)) ? 8 : 24;
        note(say("%s needs %s: converting the %s-bit image to %s bits through its palette (--exact keeps it)",
                 {family, depths, std::to_string(bits), std::to_string(to)}));
        holder = expand(source, to);
    } else {
        // Depths outside 1, 4, 8 and 24 pass through unconverted.
        return true;
    }
    if (!holder.ok()) {
        problem = say("could not make the converted copy of the %s-bit image", {std::to_string(bits)});
        return false;
    }
    // The copy is the same picture: it keeps the resolution.
    BITMAPINFOHEADER &copy = holder.get().info->bmiHeader;
    copy.biXPelsPerMeter = source.info->bmiHeader.biXPelsPerMeter;
    copy.biYPelsPerMeter = source.info->bmiHeader.biYPelsPerMeter;
    // This points into holder, which must therefore outlive the save and not be reset or moved
    // before it.
    use = &holder.get();
    return true;
}

comparison compare(const dibst &a, const dibst &b)
{
    comparison result;
    int w = width_of(a), h = height_of(a);
    auto known = [](int bits) { return bits == 24 || is_palette_depth(bits); };
    // A record without a header has depth 0 and ends here too. The counts are then still zero, so
    // same_size must be read before them.
    if (w != width_of(b) || h != height_of(b) || !known(bits_of(a)) || !known(bits_of(b)))
        return result;
    result.same_size = true;
    double total = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t ca = colour_at(a, x, y), cb = colour_at(b, x, y);
            if (ca == cb)
                continue;
            ++result.differing;
            // Sums blue, green and red: 0x102030 against 0x102233 adds 3 + 2 + 0 = 5, a mean error
            // of about 1.67 for a one-pixel image.
            for (int shift : {0, 8, 16})
                total += std::abs(int((ca >> shift) & 0xFF) - int((cb >> shift) & 0xFF));
        }
    if (w > 0 && h > 0)
        result.mean_error = total / (3.0 * w * h);
    return result;
}

} // namespace cli
