// GIF's LZW decoder: the bit reader over data sub-blocks (least significant bit first) and the
// rule for the first code after a clear, around the shared string core.
#include <cstring>

#include "codecs/lzw/gif_lzw.h"
#include "io/bytes.h"

namespace tessoran {

namespace {

// Takes the next piece of the data into the decoder's block; false when the data has ended.
bool next_block(gif_lzw_decoder &d, lzw_registers &r)
{
    r.position = 0;
    r.available = d.source.next(d.source.context, d.block);
    return r.available > 0;
}

// The next code of `size` bits. When the data runs out, the code being built keeps the bits it
// has (the missing high bits are 0), and every later code is 0.
[[gnu::always_inline]] inline uint32_t read_code(gif_lzw_decoder &d, lzw_registers &r)
{
    while (r.bit_count < r.size) {
        if (r.position + 8 <= r.available) {
            // Eight bytes at hand: as many whole ones as the register has room for, in one load.
            uint64_t word = load_le64(d.block + r.position);
            uint32_t taken = (63 - r.bit_count) >> 3;
            uint32_t count = r.bit_count + 8 * taken;
            r.bits |= (word << r.bit_count) & ((uint64_t(1) << count) - 1);
            r.position += taken;
            r.bit_count = count;
        } else if (r.position < r.available) {
            do {
                r.bits |= uint64_t(d.block[r.position++]) << r.bit_count;
                r.bit_count += 8;
            } while (r.bit_count <= 56 && r.position < r.available);
        } else if (r.exhausted || !next_block(d, r)) {
            r.exhausted = true;
            uint32_t code = uint32_t(r.bits);
            r.bits = 0;
            r.bit_count = 0;
            return code;
        }
    }
    uint32_t code = uint32_t(r.bits) & ((1u << r.size) - 1);
    r.bits >>= r.size;
    r.bit_count -= r.size;
    return code;
}

// The table holds the single pixels and the two control codes only; codes are m + 1 bits.
inline void reset_codes(const gif_lzw_decoder &d, lzw_registers &r)
{
    r.size = d.initial_size;
    r.limit = 2 * d.clear;
    r.next = d.clear + 2;
}

// A clear code: the table empties and codes are m + 1 bits again. The first code that is not a
// clear is a pixel; the end code or a code the empty table does not hold is taken as the pixel 0.
[[gnu::always_inline]] inline uint32_t restart_after_clear(gif_lzw_decoder &d, lzw_registers &r)
{
    reset_codes(d, r);
    uint32_t code;
    do
        code = read_code(d, r);
    while (code == d.clear);
    if (code > d.clear)
        code = 0;
    r.old = r.first = code;
    return code;
}

} // namespace

void gif_lzw_start(gif_lzw_decoder &d, const lzw_source &source, int min_code_size)
{
    d.source = source;
    d.initial_size = uint32_t(min_code_size) + 1;
    d.clear = 1u << min_code_size;
    d.end = d.clear + 1;
    lzw_registers &r = d.registers;
    r = lzw_registers{};
    r.first_pending = true;
    reset_codes(d, r);
    lzw_single_bytes(d.strings, d.clear);
}

void gif_lzw_pixels(gif_lzw_decoder &d, uint8_t *out, uint32_t count)
{
    lzw_take_pending(d.strings, out, count);
    lzw_registers r = d.registers;
    const uint32_t clear = d.clear, end = d.end;
    // The start of the data is taken as a clear code, once, before the loop.
    if (r.first_pending && count > 0) {
        r.first_pending = false;
        *out++ = uint8_t(restart_after_clear(d, r));
        --count;
    }
    while (count > 0) {
        // After the end code, and once the data has run out (every later code would be the
        // pixel 0), the rest is 0.
        if (r.ended || r.exhausted) {
            std::memset(out, 0, count);
            break;
        }
        uint32_t code = read_code(d, r);
        if (code == clear) {
            *out++ = uint8_t(restart_after_clear(d, r));
            --count;
            continue;
        }
        if (code == end) {
            if (!r.exhausted)
                d.source.finish(d.source.context);
            r.ended = true;
            continue;
        }
        learn_entry<0>(d.strings, r, emit_string(d.strings, r, code, out, count));
    }
    d.registers = r;
}

} // namespace tessoran
