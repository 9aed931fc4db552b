// TIFF's LZW decoder: a bit reader over a strip (most significant bit first), and strings copied
// from where they were decoded before (tiff_lzw.h).
#include <algorithm>
#include <cstring>
#include <new>

#include "codecs/lzw/tiff_lzw.h"
#include "io/bytes.h"
#include "platform/simd.h"

namespace tessoran
{

namespace
{

constexpr uint32_t clear_code = 256, end_code = 257, table_size = 4096;
// What the reader gives once the strip's bytes ran out: above every code, so the decoding loop
// leaves its fast part for it.
constexpr uint32_t no_code = 0xFFFF;

// The window: the single bytes 0..255, then 4 bytes for each entry whose string does not lie
// in the output (at most 3 bytes, see slow_code), then the output.
constexpr size_t own_strings = 256, own_string_bytes = 4;
constexpr size_t window_start = own_strings + own_string_bytes * table_size;
// A code writes at most the longest string (3,840 bytes: the first code after a clear is one
// byte long, each later one at most one byte longer than the longest before it) and its last
// 16-byte step up to 15 bytes past it; the window keeps room for four such codes past the bytes
// asked for, as the fast loop checks the window after every fourth code.
constexpr size_t string_room = 4 * table_size + 16;
// The first window is large enough for a strip of common size, so that it needs no moves.
constexpr size_t first_output = 65536;

enum : uint8_t {
    normal,       // the previous string lies just before the next one in the window
    stream_start, // the next code is the first of a stream: read as after a clear code
    detached,     // after a code above the next free one: the previous string lies elsewhere
};

#if TESSORAN_X86
TESSORAN_SSE2_FUNCTION inline __attribute__((always_inline)) void copy16(uint8_t *to, const uint8_t *from)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to),
                     _mm_loadu_si128(reinterpret_cast<const __m128i *>(from)));
}
#else
inline __attribute__((always_inline)) void copy16(uint8_t *to, const uint8_t *from)
{
    uint64_t a = load_le64(from), b = load_le64(from + 8);
    store_le64(to, a);
    store_le64(to + 8, b);
}
#endif

// Copies n bytes from `from` to `to`, 16 a step, writing up to 15 bytes past to + n. The bytes
// read are all before `to` (from + n <= to): each step's load then reads bytes that are either
// final or past the string, which the copy does not need.
TESSORAN_SSE2_FUNCTION inline __attribute__((always_inline)) void copy_string(uint8_t *to,
                                                                              const uint8_t *from, uint32_t n)
{
    copy16(to, from);
    for (uint32_t i = 16; i < n; i += 16)
        copy16(to + i, from + i);
}

// The code starting at bit `bit` of the bytes, `size` bits wide (8 bytes from its first byte
// must be readable).
inline uint32_t peek(const uint8_t *bytes, uint64_t bit, uint32_t size)
{
    return uint32_t(load_be64(bytes + (bit >> 3)) << (bit & 7) >> (64 - size));
}

// Fewer strip bytes at hand than this are copied to the block rather than read where they lie.
constexpr size_t fewest_borrowed = 1024;

// Keeps the unread bytes in the block and takes more of the strip after them: where none are
// kept and the input holds many in memory, those where they lie.
void refill(tiff_lzw_decoder &d)
{
    const uint32_t from = uint32_t(d.bit >> 3), kept = d.available - from;
    std::memmove(d.block, d.bytes + from, kept);
    d.bytes = d.block;
    d.bit &= 7;
    if (kept == 0 && d.strip_left >= fewest_borrowed) {
        const input_bytes at = input_at_hand(*d.input);
        // Offsets into the bytes are 32-bit.
        const uint32_t n = uint32_t(std::min<uint64_t>({at.size, d.strip_left, UINT32_MAX / 8}));
        if (n >= fewest_borrowed) {
            input_take(*d.input, n);
            d.strip_left -= n;
            d.bytes = at.data;
            d.available = n;
            return;
        }
    }
    const uint32_t room = uint32_t(sizeof d.block - 8) - kept;
    const uint32_t want = d.strip_left < room ? uint32_t(d.strip_left) : room;
    const uint32_t got = want ? uint32_t(input_read(*d.input, d.block + kept, want)) : 0;
    d.strip_left = got < want ? 0 : d.strip_left - got;
    d.available = kept + got;
    std::memset(d.block + d.available, 0, 8);
}

// The next code, outside the fast loop. A code the strip's bytes do not complete is read with
// zero bits for the missing ones, and every code after it is no_code.
uint32_t read_code(tiff_lzw_decoder &d)
{
    if (d.exhausted)
        return no_code;
    // The last bytes of borrowed ones go to the block, which is followed by zero bytes.
    if ((d.bit >> 3) + 8 > d.available && (d.strip_left > 0 || d.bytes != d.block))
        refill(d);
    const uint32_t code = peek(d.bytes, d.bit, d.size);
    d.bit += d.size;
    if (d.bit > uint64_t(d.available) * 8) {
        d.exhausted = true;
        d.bit = uint64_t(d.available) * 8;
    }
    return code;
}

// An entry: where its string lies in the window (the low 32 bits) and its length.
inline uint64_t string_of(uint32_t at, uint32_t length)
{
    return at | uint64_t(length) << 32;
}
inline uint32_t string_at(uint64_t string)
{
    return uint32_t(string);
}
inline uint32_t string_length(uint64_t string)
{
    return uint32_t(string >> 32);
}

// Codes 9 bits wide, nothing learnt.
void empty_table(tiff_lzw_decoder &d)
{
    d.size = 9;
    d.next = 258;
}

// One more entry learnt; the codes widen when the next free code reaches 511, 1023 and 2047.
inline void count_entry(tiff_lzw_decoder &d)
{
    ++d.next;
    if ((d.next & (d.next + 1)) == 0 && d.size < 12)
        ++d.size;
}

// After an end code the stream starts again as after a clear code, at the next byte boundary.
void restart_stream(tiff_lzw_decoder &d)
{
    d.state = stream_start;
    d.bit = (d.bit + 7) & ~uint64_t(7);
}

// The bytes up to `want` are 0: the strip's data ran out.
void zeros_to(tiff_lzw_decoder &d, size_t want)
{
    std::memset(d.window.get() + d.written, 0, want - d.written);
    d.written = want;
}

// A clear code: an empty table, and the first code after it (further clear codes are skipped),
// which learns nothing. A first code above the end code gives the byte 0.
void clear_table(tiff_lzw_decoder &d, size_t want)
{
    empty_table(d);
    uint32_t code;
    do
        code = read_code(d);
    while (code == clear_code);
    if (code == no_code)
        return zeros_to(d, want);
    if (code == end_code)
        return restart_stream(d);
    if (code > end_code)
        code = 0;
    d.window[d.written] = uint8_t(code);
    d.previous_at = uint32_t(d.written);
    d.previous_length = 1;
    d.clear_at = d.written;
    d.written += 1;
    d.state = normal;
}

// Any code, in any state: the fast loop leaves the clear and end codes, the codes it does not
// hold yet, the strip's end and the detached state to this.
TESSORAN_SSE2_FUNCTION void slow_code(tiff_lzw_decoder &d, uint32_t code, size_t want)
{
    if (code == no_code)
        return zeros_to(d, want);
    if (code == clear_code || d.state == stream_start)
        return clear_table(d, want);
    if (code == end_code)
        return restart_stream(d);

    uint8_t *const window = d.window.get();
    const size_t to = d.written;
    const uint32_t next = d.next;
    uint32_t n;
    // Whether the string written is the code's entry (not so for a code above the next free
    // one, or after one).
    bool own_entry = true;
    if (code < next) {
        n = string_length(d.strings[code]);
        copy_string(window + to, window + string_at(d.strings[code]), n);
    } else {
        // Not in the table yet: the previous string and the first byte of the last string
        // written (the string the encoder had just learnt, when the code is the next free one,
        // which then learns the previous string and its own first byte).
        const uint8_t last_first = d.state == detached ? d.last_first : window[d.previous_at];
        n = d.previous_length + 1;
        copy_string(window + to, window + d.previous_at, n - 1);
        window[to + n - 1] = last_first;
        own_entry = code == next && last_first == window[d.previous_at];
    }
    const uint8_t first = window[to]; // the first byte of the string written

    // The entry the encoder learnt: the previous string and the first byte of this one. Where
    // the previous string lies just before this one, that is the window from the previous
    // string on; else (only after a code above the next free one, whose previous string is the
    // byte 0, or the two bytes 0 0 that a next free code after it learns) its own bytes.
    if (next < table_size) {
        if (d.previous_at + d.previous_length == to) {
            d.strings[next] = string_of(d.previous_at, d.previous_length + 1);
        } else {
            uint8_t *own = window + own_strings + own_string_bytes * next;
            const uint32_t k = std::min<uint32_t>(d.previous_length, own_string_bytes - 1);
            std::memmove(own, window + d.previous_at, k);
            own[k] = first;
            d.strings[next] = string_of(uint32_t(own - window), k + 1);
        }
        count_entry(d);
    }

    // The previous string for the next code: the code's entry, which is the string written or
    // lies in the table; for a code above the next free one, the byte 0.
    if (own_entry) {
        d.previous_at = uint32_t(to);
        d.previous_length = n;
        d.state = normal;
    } else {
        d.previous_at = code == next ? string_at(d.strings[code]) : 0;
        d.previous_length = code == next ? string_length(d.strings[code]) : 1;
        d.last_first = first;
        d.state = detached;
    }
    d.written = to + n;
}

// Why a run of fast codes stopped.
enum class stop {
    other,   // a code the table does not hold (read): slow_code takes it
    widened, // the width or the table's fullness changed: the next run goes on
    ended,   // fewer than 8 of the bytes taken are left, or the window holds `want`
};

// The common case, in registers: codes `width` bits wide that the table holds, whose bits lie in
// the bytes taken with 8 to spare, while the window is short of `want`. A full table learns
// nothing (`full`).
template <uint32_t width, bool full>
[[gnu::always_inline]] TESSORAN_SSE2_FUNCTION inline stop fast_codes(tiff_lzw_decoder &d,
                                                                     uint8_t *const window, size_t want)
{
    // The tables are reached through `d`, which leaves registers for the rest.
    const uint8_t *const bytes = d.bytes;
    const int64_t fast_end = int64_t(d.available) * 8 - 64;
    // The next free code at which this run ends: 511, 1023 and 2047 widen the codes, 4096
    // fills the table.
    constexpr uint32_t limit = width < 12 ? (1u << width) - 1 : table_size;
    uint64_t bit = d.bit;
    uint32_t next = d.next;
    uint32_t previous_at = d.previous_at, previous_length = d.previous_length;
    size_t w = d.written;
    uint32_t code = 0;
    stop why = stop::ended;
    // One code from `word` (the bits from `bit` on, the next one highest); false when
    // the run stops at it.
    auto step = [&](uint64_t & word) TESSORAN_SSE2_FUNCTION __attribute__((always_inline))
    {
        code = uint32_t(word >> (64 - width));
        word <<= width;
        bit += width;
        if ((code - clear_code < 2) | (code >= next)) {
            why = stop::other;
            return false;
        }
        const uint64_t string = d.strings[code];
        const uint32_t n = string_length(string);
        copy_string(window + w, window + string_at(string), n);
        if (!full) {
            // The previous string and this one's first byte follow each other here.
            d.strings[next] = string_of(previous_at, previous_length + 1);
            if (++next >= limit)
                why = stop::widened;
        }
        previous_at = uint32_t(w);
        previous_length = n;
        w += n;
        return why != stop::widened;
    };
    // Four codes a round from one load of 8 bytes, which holds at least 57 of the bits (the
    // window has room for four strings past `want`).
    while (w < want && int64_t(bit) <= fast_end) {
        uint64_t word = load_be64(bytes + (bit >> 3)) << (bit & 7);
        if (!step(word) || !step(word) || !step(word) || !step(word))
            break;
    }
    d.bit = bit;
    d.next = next;
    d.previous_at = previous_at;
    d.previous_length = previous_length;
    d.written = w;
    if (why == stop::widened && width < 12)
        d.size = width + 1;
    if (why == stop::other)
        slow_code(d, code, want);
    return why;
}

// Runs of fast codes at the width of the moment. False when the bytes taken or `want` ended them.
[[gnu::always_inline]] TESSORAN_SSE2_FUNCTION inline bool fast_runs(tiff_lzw_decoder &d,
                                                                    uint8_t *const window, size_t want)
{
    for (;;) {
        stop why;
        if (d.next >= table_size)
            why = fast_codes<12, true>(d, window, want);
        else if (d.size == 9)
            why = fast_codes<9, false>(d, window, want);
        else if (d.size == 10)
            why = fast_codes<10, false>(d, window, want);
        else if (d.size == 11)
            why = fast_codes<11, false>(d, window, want);
        else
            why = fast_codes<12, false>(d, window, want);
        if (why != stop::widened)
            return why == stop::other;
        if (d.written >= want)
            return false;
    }
}

// Decodes until the window holds `want`: whole strings, so the last one may reach past it.
TESSORAN_SSE2_FUNCTION void decode_until(tiff_lzw_decoder &d, size_t want)
{
    uint8_t *const window = d.window.get();
    while (d.written < want) {
        if (d.state == normal && !d.exhausted) {
            if (fast_runs(d, window, want))
                continue;
            if (d.written >= want)
                break;
            // Fewer than 8 of the bytes taken left: the next code on its own.
        }
        slow_code(d, d.state == stream_start ? clear_code : read_code(d), want);
    }
}

// Room in the window for `count` more bytes and a string past them: first by dropping what no
// entry and no caller needs any more (the output before the last clear code and before the
// bytes not handed out yet) when that is at least half of it, else by a window half as large
// again (so that at most a third of it is unused).
bool make_room(tiff_lzw_decoder &d, uint32_t count)
{
    size_t need = d.given + count + string_room;
    if (need <= d.capacity)
        return true;
    if (!d.window) {
        const size_t capacity = window_start + std::max<size_t>(first_output, count) + string_room;
        d.window.reset(new (std::nothrow) uint8_t[capacity]);
        if (!d.window)
            return false;
        d.capacity = capacity;
        uint8_t *const w = d.window.get();
        for (uint32_t c = 0; c < own_strings; ++c) {
            w[c] = uint8_t(c);
            d.strings[c] = string_of(c, 1);
        }
        std::memset(w + own_strings, 0, window_start - own_strings);
        return need <= capacity;
    }
    uint8_t *const w = d.window.get();
    const size_t keep = std::min(d.given, d.clear_at), drop = keep - window_start;
    if (drop > 0 && 2 * drop >= d.written - window_start) {
        std::memmove(w + window_start, w + keep, d.written - keep);
        for (uint32_t c = 258; c < d.next; ++c)
            if (string_at(d.strings[c]) >= window_start)
                d.strings[c] -= drop;
        if (d.previous_at >= window_start)
            d.previous_at -= uint32_t(drop);
        d.given -= drop;
        d.written -= drop;
        d.clear_at -= drop;
        need -= drop;
        if (need <= d.capacity)
            return true;
    }
    // Offsets in the window are 32-bit.
    const size_t capacity = std::max(need, d.capacity + d.capacity / 2);
    if (capacity > UINT32_MAX)
        return false;
    uint8_t *larger = new (std::nothrow) uint8_t[capacity];
    if (!larger)
        return false;
    std::memcpy(larger, w, d.written);
    d.window.reset(larger);
    d.capacity = capacity;
    return true;
}

} // namespace

void lzwstart(tiff_lzw_decoder &d, byte_input &input, uint64_t bytes)
{
    d.input = &input;
    d.strip_left = bytes;
    d.bytes = d.block;
    d.available = 0;
    d.bit = 0;
    std::memset(d.block, 0, 8);
    d.state = stream_start;
    d.exhausted = false;
    empty_table(d);
    d.previous_at = 0;
    d.previous_length = 1;
    d.given = d.written = d.clear_at = window_start;
}

const uint8_t *lzwbytes(tiff_lzw_decoder &d, uint32_t count)
{
    if (!make_room(d, count))
        return nullptr;
    const size_t want = d.given + count;
    decode_until(d, want);
    const uint8_t *out = d.window.get() + d.given;
    d.given = want;
    return out;
}

bool lzw_drained(const tiff_lzw_decoder &d)
{
    return d.exhausted && d.given >= d.written;
}

uint64_t lzw_used(const tiff_lzw_decoder &d, uint64_t strip_bytes)
{
    return strip_bytes - d.strip_left - (d.available - (d.bit + 7) / 8);
}

} // namespace tessoran
