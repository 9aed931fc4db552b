// The string-expanding core of GIF's LZW decoder, which hands out its bytes in pieces and keeps
// no output to copy strings from (TIFF's decoder, tiff_decode.cpp, copies each string from where
// it was decoded before). The decoder brings its bit reader (least significant bit first, from
// data sub-blocks) and its rule for the first code after a clear, and hands every other code to
// the two steps here: `emit_string` writes the code's string, and `learn_entry` adds the string
// the encoder learnt at the same point and widens the codes.
//
// Codes below `clear` are single bytes, `clear` empties the table, `clear + 1` ends the data, and
// `clear + 2` up are the strings learnt: each an earlier string (its prefix) and one byte more.
// Every entry keeps its string's length and first byte, and the string itself as chunks of 8
// bytes from its start, so a string leaves in one 8-byte store per chunk rather than one step
// per byte.
#pragma once

#include <cstdint>
#include <cstring>

#include "io/bytes.h"

namespace tessoran {

constexpr uint32_t lzw_max_codes = 4096;

// Eight bytes as one value, byte i in bits 8i..8i+7 (little-endian, as on every target).
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);

struct lzw_strings {
    // An entry's last chunk (1 to 8 bytes, byte i in bits 8i..8i+7) and the code of the string
    // before that chunk (meaningless for strings of up to 8 bytes).
    uint64_t chunk[lzw_max_codes];
    uint16_t chunk_prefix[lzw_max_codes];
    uint16_t length[lzw_max_codes]; // string length, 1..4096
    uint8_t first[lzw_max_codes];   // first byte of the string

    // The rest of a string that did not fit the bytes asked for: [pending_position, pending_end).
    uint8_t pending[lzw_max_codes];
    uint32_t pending_position, pending_end;
};

// The scalars of the decoding loop. A decoder copies them into a local in one statement when a
// call starts and back in one when it ends, so that they live in registers: the byte stores go
// through a byte pointer, which could otherwise alias every field and force it back to memory.
struct lzw_registers {
    uint64_t bits;      // input bits not yet used (where the next one sits is the reader's rule)
    uint32_t bit_count; // 0..64
    uint32_t position;  // the next input byte: an index into the decoder's current byte run
    uint32_t available; // end of the current byte run
    uint32_t size;      // bits per code, up to 12
    uint32_t limit;     // the code width grows once `next` reaches limit (less one, TIFF)
    uint32_t next;      // the next free code, clear + 2..4096
    uint32_t old;       // the previous code: the prefix of the next entry
    uint32_t first;     // first byte of the last string written
    bool exhausted;     // the input ran out
    bool ended;         // the end code came
    bool first_pending; // the first code is yet to come: it is decoded as after a clear code
};

// Makes codes 0..clear-1 the single bytes (their low 8 bits) and empties the output in waiting.
inline void lzw_single_bytes(lzw_strings &t, uint32_t clear)
{
    for (uint32_t c = 0; c < clear; ++c) {
        t.chunk_prefix[c] = 0;
        t.length[c] = 1;
        t.first[c] = uint8_t(c);
        t.chunk[c] = uint8_t(c);
    }
    t.pending_position = t.pending_end = 0;
}

// Copies what waits from the last call to `out` and moves out and count past it.
inline void lzw_take_pending(lzw_strings &t, uint8_t *&out, uint32_t &count)
{
    uint32_t waiting =
        count < t.pending_end - t.pending_position ? count : t.pending_end - t.pending_position;
    std::memcpy(out, t.pending + t.pending_position, waiting);
    t.pending_position += waiting;
    out += waiting;
    count -= waiting;
}

inline bool lzw_nothing_pending(const lzw_strings &t)
{
    return t.pending_position == t.pending_end;
}

// What `emit_string` found out about a code: the first byte of its string, and the code that
// becomes the previous one (0 for a code beyond the next free one).
struct lzw_emitted {
    uint32_t first;
    uint32_t keep;
};

namespace lzw_detail {

// The string of `code` to to[0..n), one 8-byte chunk per store, from its last chunk back to its
// first. The last chunk's store may run up to 7 bytes past n when `room` allows (later strings
// overwrite them); otherwise it goes byte by byte. Bounded by n and room, so even a table that
// disagreed with its lengths could not write outside.
[[gnu::always_inline]] inline void write_string(const lzw_strings &t, uint32_t code, uint8_t *to, uint32_t n,
                                                uint32_t room)
{
    uint32_t at = (n - 1) & ~7u;
    uint64_t last = t.chunk[code];
    if (at + 8 <= room) {
        store_le64(to + at, last);
    } else {
        for (uint32_t i = at; i < n; ++i, last >>= 8)
            to[i] = uint8_t(last);
    }
    while (at > 0) {
        code = t.chunk_prefix[code];
        at -= 8;
        store_le64(to + at, t.chunk[code]);
    }
}

} // namespace lzw_detail

// Emits the string of `code` (neither clear nor end) to out[0..count), keeping what does not fit
// as pending, and moves out and count on. A code the table holds is its own string. A code it
// does not hold yet is the previous string followed by the first byte of the last one (the string
// the encoder had just learnt); if it is beyond the next free code, the next code's prefix
// becomes 0.
[[gnu::always_inline]] inline lzw_emitted emit_string(lzw_strings &t, const lzw_registers &r, uint32_t code,
                                                      uint8_t *&out, uint32_t &count)
{
    uint32_t n;
    lzw_emitted e;
    bool known = code < r.next;
    if (known) {
        n = t.length[code];
        e.first = t.first[code];
        e.keep = code;
    } else {
        n = t.length[r.old] + 1u;
        e.first = t.first[r.old];
        e.keep = code > r.next ? 0 : code;
    }
    if (n <= 8 && count >= 8) {
        // A short string and room for a whole store: the common case of busy images.
        uint64_t string = known ? t.chunk[code] : t.chunk[r.old] | uint64_t(r.first & 0xFF) << (8 * (n - 1));
        store_le64(out, string);
        out += n;
        count -= n;
        return e;
    }
    bool fits = n <= count;
    uint8_t *to = fits ? out : t.pending;
    uint32_t room = fits ? count : uint32_t(sizeof t.pending);
    if (known) {
        lzw_detail::write_string(t, code, to, n, room);
    } else {
        lzw_detail::write_string(t, r.old, to, n - 1, room);
        to[n - 1] = uint8_t(r.first);
    }
    if (fits) {
        out += n;
        count -= n;
    } else {
        std::memcpy(out, t.pending, count);
        t.pending_position = count;
        t.pending_end = n;
        out += count;
        count = 0;
    }
    return e;
}

// Learns the entry the encoder made when it sent the code just emitted (the previous string and
// that string's first byte) while the table has room, and widens the codes once the next free
// code reaches `limit - early`: GIF widens when the next code no longer fits (early 0); writers
// that widen one code before would be early 1. Then the emitted code becomes the previous one.
template <uint32_t early>
[[gnu::always_inline]] inline void learn_entry(lzw_strings &t, lzw_registers &r, lzw_emitted e)
{
    uint32_t next = r.next, old = r.old;
    if (next < lzw_max_codes) {
        // The new string is the old one and one byte: that byte joins the old string's last
        // chunk, or starts a chunk of its own after a full one.
        uint32_t filled = t.length[old] & 7u;
        if (filled != 0) {
            t.chunk[next] = t.chunk[old] | uint64_t(e.first) << (8 * filled);
            t.chunk_prefix[next] = t.chunk_prefix[old];
        } else {
            t.chunk[next] = e.first;
            t.chunk_prefix[next] = uint16_t(old);
        }
        t.length[next] = uint16_t(t.length[old] + 1u);
        t.first[next] = t.first[old];
        ++next;
        if (next + early >= r.limit && r.size < 12) {
            ++r.size;
            r.limit *= 2;
        }
        r.next = next;
    }
    r.first = e.first;
    r.old = e.keep;
}

} // namespace tessoran
