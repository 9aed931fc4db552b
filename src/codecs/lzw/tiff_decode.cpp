// TIFF's LZW decoder: the bit reader over a strip (most significant bit first), the early width
// change and the end code that restarts the stream, around the shared string core.
#include <cstring>

#include "codecs/lzw/tiff_lzw.h"
#include "io/bytes.h"

namespace tessoran {

namespace {

constexpr uint32_t clear_code = 256, end_code = 257;

// Takes the next bytes of the strip into the block; false when the strip has none left.
bool next_bytes(tiff_lzw_decoder &d, lzw_registers &r)
{
    uint32_t want = d.strip_left < sizeof d.block ? uint32_t(d.strip_left) : uint32_t(sizeof d.block);
    uint32_t got = want ? input_read(*d.input, d.block, want) : 0;
    d.strip_left = got < want ? 0 : d.strip_left - got;
    r.position = 0;
    r.available = got;
    return got > 0;
}

// lzwbits: the next `size` bits, the first one read being the most significant. Once the strip
// runs out the missing bits are 0, and every later code is 0.
[[gnu::always_inline]] inline uint32_t lzwbits(tiff_lzw_decoder &d, lzw_registers &r)
{
    while (r.bit_count < r.size) {
        if (r.available - r.position >= 8) {
            // Eight bytes in one load, of which the whole bytes that fit join the bits (6 or 7,
            // since fewer than 12 bits wait).
            uint64_t v = load_be64(d.block + r.position);
            uint32_t take = (63 - r.bit_count) >> 3;
            r.bits = r.bits << (8 * take) | v >> (64 - 8 * take);
            r.position += take;
            r.bit_count += 8 * take;
        } else if (r.position < r.available) {
            do {
                r.bits = r.bits << 8 | d.block[r.position++];
                r.bit_count += 8;
            } while (r.bit_count <= 56 && r.position < r.available);
        } else if (r.exhausted || !next_bytes(d, r)) {
            r.exhausted = true;
            uint32_t code = uint32_t(r.bits << (r.size - r.bit_count)) & ((1u << r.size) - 1);
            r.bits = 0;
            r.bit_count = 0;
            return code;
        }
    }
    r.bit_count -= r.size;
    return uint32_t(r.bits >> r.bit_count) & ((1u << r.size) - 1);
}

// lzwclear: 9-bit codes, and nothing learnt.
inline void lzwclear(lzw_registers &r)
{
    r.size = 9;
    r.limit = 512;
    r.next = 258;
}

// After an end code the stream starts again as after a clear code (which empties the table),
// at the next byte boundary.
inline void restart_stream(lzw_registers &r)
{
    r.first_pending = true;
    r.bit_count -= r.bit_count & 7u;
}

} // namespace

void lzwstart(tiff_lzw_decoder &d, byte_input &input, uint64_t bytes)
{
    d.input = &input;
    d.strip_left = bytes;
    lzw_registers &r = d.registers;
    r = lzw_registers{};
    restart_stream(r);
    lzw_single_bytes(d.strings, clear_code);
}

void lzwbytes(tiff_lzw_decoder &d, uint8_t *out, uint32_t count)
{
    lzw_take_pending(d.strings, out, count);
    lzw_registers r = d.registers;
    while (count > 0) {
        if (r.exhausted) {
            std::memset(out, 0, count);
            break;
        }
        uint32_t code;
        if (r.first_pending) {
            r.first_pending = false;
            code = clear_code;
        } else {
            code = lzwbits(d, r);
        }
        if (code == clear_code) {
            lzwclear(r);
            do
                code = lzwbits(d, r);
            while (code == clear_code);
            if (code == end_code) {
                restart_stream(r);
                continue;
            }
            // A first code the empty table does not hold gives the byte 0.
            if (code > end_code)
                code = 0;
            r.old = r.first = code;
            *out++ = uint8_t(code);
            --count;
            continue;
        }
        if (code == end_code) {
            restart_stream(r);
            continue;
        }
        learn_entry<1>(d.strings, r, emit_string(d.strings, r, code, out, count));
    }
    d.registers = r;
}

} // namespace tessoran
