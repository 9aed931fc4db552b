// The numbers of the header and directories, and the bytes of the strips: uncompressed,
// PackBits or LZW.
#include <algorithm>
#include <cstring>

#include "codecs/tiff/tiff.h"

namespace tessoran
{

// The one place that fixes what a number read past the end gives: the last byte read again,
// with the read marked short (the reader then refuses the file with its format text).
uint8_t tiffbyte(tiff_numbers &n)
{
    int b = input_byte(*n.input);
    if (b < 0)
        n.short_read = true;
    else
        n.last = uint8_t(b);
    return n.last;
}

uint16_t tiffshort(tiff_numbers &n)
{
    uint32_t a = tiffbyte(n), b = tiffbyte(n);
    return uint16_t(n.big_endian ? a << 8 | b : b << 8 | a);
}

uint32_t tifflong(tiff_numbers &n)
{
    uint32_t a = tiffshort(n), b = tiffshort(n);
    return n.big_endian ? a << 16 | b : b << 16 | a;
}

void strip_start(tiff_strip &s, byte_input &input, uint32_t compression, uint64_t bytes)
{
    s.input = &input;
    s.compression = compression;
    s.bytes = s.left = bytes;
    s.packbits = 0;
    s.run_value = 0;
    if (compression == tiff_lzw)
        lzwstart(s.lzw, input, bytes);
}

namespace
{

// Up to count of the strip's own bytes; the rest of out is 0.
void plain_bytes(tiff_strip &s, uint8_t *out, uint32_t count)
{
    uint32_t want = s.left < count ? uint32_t(s.left) : count;
    uint32_t got = want ? input_read(*s.input, out, want) : 0;
    s.left = got < want ? 0 : s.left - got;
    std::memset(out + got, 0, count - got);
}

// PackBits: a header h of 0..127 is followed by h + 1 literal bytes, one of -127..-1 by a byte
// repeated 1 - h times, and -128 is nothing. Runs and literals carry on from row to row.
//
// The fast part: whole headers with their literals or run bytes that lie in the input's buffer
// and fit in the row, decoded straight from it. It stops at the first that does not, which the
// byte-wise part below takes.
void packbits_at_hand(tiff_strip &s, uint8_t *&out, uint32_t &count)
{
    const input_bytes at = input_at_hand(*s.input);
    const uint8_t *p = at.data, *end = p + std::min<uint64_t>(at.size, s.left);
    while (count > 0 && p < end) {
        const int8_t header = int8_t(*p);
        uint32_t n;
        if (header >= 0) {
            n = uint32_t(header) + 1;
            if (n > count || size_t(end - p) <= n)
                break;
            std::memcpy(out, p + 1, n);
            p += 1 + n;
        } else if (header != -128) {
            n = uint32_t(1 - header);
            if (n > count || end - p < 2)
                break;
            s.run_value = p[1];
            // A run is at most 128 bytes: in words of 8 where the row has room for the last
            // word's spare bytes (the bytes that follow overwrite them), which beats a memset
            // of a few words.
            if (count - n >= 8) {
                const uint64_t word = 0x0101010101010101u * p[1];
                for (uint32_t i = 0; i < n; i += 8)
                    std::memcpy(out + i, &word, 8);
            } else {
                std::memset(out, p[1], n);
            }
            p += 2;
        } else {
            ++p;
            continue;
        }
        out += n;
        count -= n;
    }
    const size_t used = size_t(p - at.data);
    input_take(*s.input, used);
    s.left -= used;
}

void packbits_bytes(tiff_strip &s, uint8_t *out, uint32_t count)
{
    while (count > 0) {
        if (s.packbits == 0) {
            packbits_at_hand(s, out, count);
            if (count == 0)
                break;
            if (s.left == 0)
                break;
            int h = input_byte(*s.input);
            if (h < 0) {
                s.left = 0;
                break;
            }
            --s.left;
            int8_t header = int8_t(h);
            if (header == -128)
                continue;
            if (header >= 0) {
                s.packbits = header + 1;
            } else {
                s.packbits = header - 1;
                uint8_t value = 0;
                plain_bytes(s, &value, 1);
                s.run_value = value;
            }
        }
        if (s.packbits > 0) {
            uint32_t n = uint32_t(s.packbits) < count ? uint32_t(s.packbits) : count;
            plain_bytes(s, out, n);
            s.packbits -= int32_t(n);
            out += n;
            count -= n;
        } else {
            uint32_t n = uint32_t(-s.packbits) < count ? uint32_t(-s.packbits) : count;
            std::memset(out, s.run_value, n);
            s.packbits += int32_t(n);
            out += n;
            count -= n;
        }
    }
    std::memset(out, 0, count);
}

// The next count bytes of a PackBits or uncompressed strip.
void stripbytes(tiff_strip &s, uint8_t *out, uint32_t count)
{
    if (s.compression == tiff_packbits)
        packbits_bytes(s, out, count);
    else
        plain_bytes(s, out, count);
}

// The next count bytes of an uncompressed strip where they lie whole in the input's buffer,
// taken; null where they do not.
const uint8_t *strip_bytes_in_place(tiff_strip &s, uint32_t count)
{
    if (s.compression != tiff_uncompressed || s.left < count)
        return nullptr;
    input_bytes at_hand = input_at_hand(*s.input);
    if (at_hand.size < count)
        return nullptr;
    input_take(*s.input, count);
    s.left -= count;
    return at_hand.data;
}

} // namespace

const uint8_t *strip_row(tiff_strip &s, uint8_t *scratch, uint32_t count)
{
    if (s.compression == tiff_lzw)
        return lzwbytes(s.lzw, count);
    if (const uint8_t *in_place = strip_bytes_in_place(s, count))
        return in_place;
    stripbytes(s, scratch, count);
    return scratch;
}

bool strip_drained(const tiff_strip &s)
{
    if (s.bytes == 0)
        return true;
    switch (s.compression) {
    case tiff_lzw:
        return lzw_drained(s.lzw);
    case tiff_packbits:
        return s.left == 0 && (s.packbits >= 0 || s.run_value == 0); // literals read as 0 now
    default:
        return s.left == 0;
    }
}

uint64_t strip_used(const tiff_strip &s)
{
    return s.compression == tiff_lzw ? lzw_used(s.lzw, s.bytes) : s.bytes - s.left;
}

} // namespace tessoran
