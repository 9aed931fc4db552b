#include <algorithm>
#include <cstring>

#include "codecs/gif/lzw.h"

namespace tessoran {

namespace {

// Eight pixels as one value, pixel i in bits 8i..8i+7 (little-endian, as on every target).
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);

inline void store8(uint8_t *p, uint64_t v)
{
    std::memcpy(p, &v, 8);
}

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

} // namespace

void lzw_start(lzw_decoder &d, byte_input &input, int min_code_size)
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
        d.chunk_prefix[c] = 0;
        d.length[c] = 1;
        d.first[c] = uint8_t(c);
        d.chunk[c] = uint8_t(c);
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

    // The loop works on local copies of the decoder's scalars: the pixel stores go through a
    // byte pointer, which could otherwise alias every field and force it back to memory.
    uint64_t bits = d.bits;
    uint32_t bit_count = d.bit_count, size = d.size, limit = d.limit, next = d.next;
    uint32_t old = d.old, first_pixel = d.first_pixel, position = d.block_position, block_end = d.block_end;
    bool exhausted = d.exhausted, ended = d.ended, first_pending = d.first_pending;
    const uint32_t clear = d.clear, end = d.end;
    uint16_t *const chunk_prefix = d.chunk_prefix, *const length = d.length;
    uint8_t *const first = d.first;
    uint64_t *const chunk = d.chunk;
    const uint8_t *const block = d.block;

    // The next code of `size` bits. When the data runs out, the code being built keeps the bits
    // it has (the missing high bits are 0), and every later code is 0.
    auto read_code = [&]() -> uint32_t {
        while (bit_count < size) {
            if (position < block_end) {
                do {
                    bits |= uint64_t(block[position++]) << bit_count;
                    bit_count += 8;
                } while (bit_count <= 56 && position < block_end);
            } else if (!exhausted && next_block(d)) {
                position = d.block_position;
                block_end = d.block_end;
            } else {
                exhausted = true;
                uint32_t code = uint32_t(bits);
                bits = 0;
                bit_count = 0;
                return code;
            }
        }
        uint32_t code = uint32_t(bits) & ((1u << size) - 1);
        bits >>= size;
        bit_count -= size;
        return code;
    };
    // The string of `code` (a pixel or a learnt entry) to to[0..n), one 8-pixel chunk per store,
    // from its last chunk back to its first. The last chunk's store may run up to 7 bytes past n
    // when `room` allows (later strings overwrite them); otherwise it goes byte by byte. Bounded
    // by n and room, so even a table that disagreed with its lengths could not write outside.
    auto write_string = [&](uint32_t code, uint8_t *to, uint32_t n, uint32_t room) {
        uint32_t at = (n - 1) & ~7u;
        uint64_t last = chunk[code];
        if (at + 8 <= room) {
            store8(to + at, last);
        } else {
            for (uint32_t i = at; i < n; ++i, last >>= 8)
                to[i] = uint8_t(last);
        }
        while (at > 0) {
            code = chunk_prefix[code];
            at -= 8;
            store8(to + at, chunk[code]);
        }
    };

    while (count > 0) {
        // After the end code, and once the data has run out (every later code would be the
        // pixel 0), the rest is 0.
        if (ended || exhausted) {
            std::memset(out, 0, count);
            break;
        }
        uint32_t code;
        if (first_pending) {
            first_pending = false;
            code = clear;
        } else {
            code = read_code();
        }

        if (code == clear) {
            size = d.initial_size;
            limit = 2 * clear;
            next = clear + 2;
            do
                code = read_code();
            while (code == clear);
            // The end code or a code the empty table does not hold: taken as the pixel 0.
            if (code > clear)
                code = 0;
            old = first_pixel = code;
            *out++ = uint8_t(code);
            --count;
            continue;
        }
        if (code == end) {
            if (!exhausted)
                skip_sub_blocks(*d.input);
            ended = true;
            continue;
        }

        // A known code is its own string. A code the table does not hold yet is the previous
        // string followed by the first pixel of the last one (the string the encoder had just
        // learnt); if it is beyond the next free code, the next code's prefix becomes 0.
        uint32_t n, string_first, old_next;
        bool known = code < next;
        if (known) {
            n = length[code];
            string_first = first[code];
            old_next = code;
        } else {
            n = length[old] + 1u;
            string_first = first[old];
            old_next = code > next ? 0 : code;
        }
        if (n <= 8 && count >= 8) {
            // A short string and room for a whole store: the common case of busy images.
            uint64_t string =
                known ? chunk[code] : chunk[old] | uint64_t(first_pixel & 0xFF) << (8 * (n - 1));
            store8(out, string);
            out += n;
            count -= n;
        } else {
            bool fits = n <= count;
            uint8_t *to = fits ? out : d.pending;
            uint32_t room = fits ? count : uint32_t(sizeof d.pending);
            if (known) {
                write_string(code, to, n, room);
            } else {
                write_string(old, to, n - 1, room);
                to[n - 1] = uint8_t(first_pixel);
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
        }

        if (next < lzw_max_codes) {
            // The new string is the old one and one pixel: that pixel joins the old string's
            // last chunk, or starts a chunk of its own after a full one.
            uint32_t filled = length[old] & 7u;
            if (filled != 0) {
                chunk[next] = chunk[old] | uint64_t(string_first) << (8 * filled);
                chunk_prefix[next] = chunk_prefix[old];
            } else {
                chunk[next] = string_first;
                chunk_prefix[next] = uint16_t(old);
            }
            length[next] = uint16_t(length[old] + 1u);
            first[next] = first[old];
            ++next;
            if (next >= limit && size < 12) {
                ++size;
                limit *= 2;
            }
        }
        first_pixel = string_first;
        old = old_next;
    }

    d.exhausted = exhausted;
    d.ended = ended;
    d.first_pending = first_pending;
    d.bits = bits;
    d.bit_count = bit_count;
    d.size = size;
    d.limit = limit;
    d.next = next;
    d.old = old;
    d.first_pixel = first_pixel;
    d.block_position = position;
    d.block_end = block_end;
}

} // namespace tessoran
