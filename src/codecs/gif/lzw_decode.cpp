#include <algorithm>
#include <cstring>

#include "codecs/gif/lzw.h"

namespace tessoran {

namespace {

void reset_table(lzw_decoder &d)
{
    d.size = d.initial_size;
    d.limit = 2 * d.clear;
    d.next = d.clear + 2;
}

// Reads the next data sub-block; false when the data ends (a zero count, or the end of the
// input). A block cut short by the end of the input delivers the bytes it has.
bool next_block(lzw_decoder &d)
{
    int count = input_byte(*d.input);
    if (count <= 0)
        return false;
    d.block_position = 0;
    d.block_end = input_read(*d.input, d.block, uint32_t(count));
    return d.block_end > 0;
}

// The next code of `size` bits. When the data runs out, the code being built keeps the bits
// it has (the missing high bits are 0), and every later code is 0.
inline uint32_t read_code(lzw_decoder &d)
{
    while (d.bit_count < d.size) {
        if (d.block_position < d.block_end) {
            do {
                d.bits |= uint64_t(d.block[d.block_position++]) << d.bit_count;
                d.bit_count += 8;
            } while (d.bit_count <= 56 && d.block_position < d.block_end);
        } else if (d.exhausted || !next_block(d)) {
            d.exhausted = true;
            uint32_t code = uint32_t(d.bits);
            d.bits = 0;
            d.bit_count = 0;
            return code;
        }
    }
    uint32_t code = uint32_t(d.bits) & ((1u << d.size) - 1);
    d.bits >>= d.size;
    d.bit_count -= d.size;
    return code;
}

// Writes the string of `code` (a pixel or a learnt entry) to out[0..n), back to front. The walk
// is bounded by n, so even a table that disagreed with its lengths could not write outside.
inline void write_string(const lzw_decoder &d, uint32_t code, uint8_t *out, uint32_t n)
{
    for (uint32_t i = n - 1; i > 0; --i) {
        out[i] = d.suffix[code];
        code = d.prefix[code];
    }
    out[0] = uint8_t(code);
}

} // namespace

void lzw_start(lzw_decoder &d, gif_input &input, int min_code_size)
{
    d.input = &input;
    d.block_position = d.block_end = 0;
    d.exhausted = false;
    d.ended = false;
    d.first_pending = true;
    d.bits = 0;
    d.bit_count = 0;
    d.initial_size = uint32_t(min_code_size) + 1;
    d.clear = 1u << min_code_size;
    d.end = d.clear + 1;
    d.old = d.first_pixel = 0;
    d.pending_position = d.pending_end = 0;
    // Single pixels are strings of length 1 whose first and last pixel are their low 8 bits.
    for (uint32_t c = 0; c < d.clear; ++c) {
        d.prefix[c] = 0;
        d.length[c] = 1;
        d.suffix[c] = d.first[c] = uint8_t(c);
    }
    reset_table(d);
}

void lzw_pixels(lzw_decoder &d, uint8_t *out, uint32_t count)
{
    uint32_t waiting = std::min(count, d.pending_end - d.pending_position);
    std::memcpy(out, d.pending + d.pending_position, waiting);
    d.pending_position += waiting;
    out += waiting;
    count -= waiting;

    while (count > 0) {
        // After the end code, and once the data has run out (every later code would be the
        // pixel 0), the rest is 0.
        if (d.ended || d.exhausted) {
            std::memset(out, 0, count);
            return;
        }
        uint32_t code;
        if (d.first_pending) {
            d.first_pending = false;
            code = d.clear;
        } else {
            code = read_code(d);
        }

        if (code == d.clear) {
            reset_table(d);
            do
                code = read_code(d);
            while (code == d.clear);
            // The end code or a code the empty table does not hold: taken as the pixel 0.
            if (code > d.clear)
                code = 0;
            d.old = d.first_pixel = code;
            *out++ = uint8_t(code);
            --count;
            continue;
        }
        if (code == d.end) {
            if (!d.exhausted)
                skip_sub_blocks(*d.input);
            d.ended = true;
            continue;
        }

        // A known code is its own string. A code the table does not hold yet is the previous
        // string followed by the first pixel of the last one (the string the encoder had just
        // learnt); if it is beyond the next free code, the next code's prefix becomes 0.
        uint32_t n, first, old_next;
        bool known = code < d.next;
        if (known) {
            n = d.length[code];
            first = d.first[code];
            old_next = code;
        } else {
            n = d.length[d.old] + 1u;
            first = d.first[d.old];
            old_next = code > d.next ? 0 : code;
        }
        uint8_t *to = n <= count ? out : d.pending;
        if (known) {
            write_string(d, code, to, n);
        } else {
            to[n - 1] = uint8_t(d.first_pixel);
            write_string(d, d.old, to, n - 1);
        }
        if (to == out) {
            out += n;
            count -= n;
        } else {
            std::memcpy(out, d.pending, count);
            d.pending_position = count;
            d.pending_end = n;
            count = 0;
        }

        if (d.next < lzw_max_codes) {
            d.prefix[d.next] = uint16_t(d.old);
            d.suffix[d.next] = uint8_t(first);
            d.length[d.next] = uint16_t(d.length[d.old] + 1u);
            d.first[d.next] = d.first[d.old];
            ++d.next;
            if (d.next >= d.limit && d.size < 12) {
                ++d.size;
                d.limit *= 2;
            }
        }
        d.first_pixel = first;
        d.old = old_next;
    }
}

} // namespace tessoran
