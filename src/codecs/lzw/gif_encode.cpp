#include <algorithm>
#include <bit>
#include <cstring>

#include "codecs/lzw/gif_lzw.h"
#include "io/bytes.h"

namespace tessoran {

namespace {

constexpr uint32_t hash_multiplier = 0x9E3779B1u; // 2^32 divided by the golden ratio

inline uint32_t home_slot(const gif_lzw_encoder &e, uint32_t key)
{
    return (key * hash_multiplier) >> e.shift;
}

// The first empty slot from the key's home on (the key is not in the table).
inline uint32_t free_slot(const gif_lzw_encoder &e, uint32_t key)
{
    uint32_t slot = home_slot(e, key);
    while (e.entries[slot] != 0)
        slot = (slot + 1) & (e.slots - 1);
    return slot;
}

// Looks `key` up from `slot`, its home: true with its code in `code`, or false with `slot` at
// the empty slot that ended the search.
[[gnu::always_inline]] inline bool find(const gif_lzw_encoder &e, uint32_t key, uint32_t &slot, uint32_t &code)
{
    for (;;) {
        uint32_t entry = e.entries[slot];
        if (entry >> 12 == key) {
            code = entry & 0xFFF;
            return true;
        }
        if (entry == 0)
            return false;
        slot = (slot + 1) & (e.slots - 1);
    }
}

// Hands on the first 255 bytes held and keeps the rest (up to 3) for the next piece.
void write_block(gif_lzw_encoder &e)
{
    e.sink.put(e.sink.context, e.block, 255);
    e.block_count -= 255;
    std::memcpy(e.block, e.block + 255, e.block_count);
}

// Packs the code at the current size, least significant bit first; each 32 bits go into the
// piece in one store.
inline void emit(gif_lzw_encoder &e, uint32_t code)
{
    e.bits |= uint64_t(code) << e.bit_count;
    e.bit_count += e.size;
    if (e.bit_count >= 32) {
        store_le32(e.block + e.block_count, uint32_t(e.bits));
        e.bits >>= 32;
        e.bit_count -= 32;
        e.block_count += 4;
        if (e.block_count >= 255)
            write_block(e);
    }
}

// The codes grow by a bit after a code once the next code to assign no longer fits, so the
// change counts from the next code; they stay at 12 bits.
inline void widen(gif_lzw_encoder &e)
{
    if (e.size < 12 && e.next >= 1u << e.size)
        ++e.size;
}

// The code whose assignment would fill more than half of the slots: the table doubles first.
inline uint32_t doubling_code(const gif_lzw_encoder &e)
{
    return e.clear + 2 + e.slots / 2;
}

void set_event(gif_lzw_encoder &e)
{
    uint32_t widens = e.size < 12 ? 1u << e.size : lzw_max_codes;
    e.event = std::min({widens, doubling_code(e), lzw_max_codes});
}

void clear_table(gif_lzw_encoder &e)
{
    std::memset(e.entries, 0, e.slots * sizeof e.entries[0]);
    e.next = e.clear + 2;
    e.size = e.initial_size;
    set_event(e);
}

// Twice the slots, filled again with every code assigned.
void double_table(gif_lzw_encoder &e)
{
    e.slots *= 2;
    --e.shift;
    std::memset(e.entries, 0, e.slots * sizeof e.entries[0]);
    for (uint32_t code = e.clear + 2; code < e.next; ++code)
        e.entries[free_slot(e, e.keys[code])] = e.keys[code] << 12 | code;
}

// At the event, before code `next` is assigned to `key` (found at `slot`): the codes widen, the
// table doubles (the key's slot moves) or, when it is full, a clear code goes out at 12 bits and
// the table starts again (nothing is assigned; the result is -1). Otherwise the slot to fill.
[[gnu::noinline]] int make_room(gif_lzw_encoder &e, uint32_t key, uint32_t slot)
{
    if (e.next >= lzw_max_codes) {
        emit(e, e.clear);
        clear_table(e);
        return -1;
    }
    widen(e);
    if (e.next >= doubling_code(e)) {
        double_table(e);
        slot = free_slot(e, key);
    }
    set_event(e);
    return int(slot);
}

} // namespace

void gif_lzw_encode_start(gif_lzw_encoder &e, const lzw_sink &sink, int min_code_size, uint64_t pixels)
{
    e.sink = sink;
    e.initial_size = uint32_t(min_code_size) + 1;
    e.clear = 1u << min_code_size;
    e.end = e.clear + 1;
    e.block_count = 0;
    e.bits = 0;
    e.bit_count = 0;
    e.matched = 0;
    e.no_pixel_yet = true;
    // Twice the codes the pixels can assign (one fewer than the pixels, at most the table's).
    uint64_t codes = std::min<uint64_t>(pixels, lzw_max_codes);
    e.slots = gif_lzw_least_slots;
    while (e.slots < 2 * codes && e.slots < gif_lzw_most_slots)
        e.slots *= 2;
    e.shift = 32 - uint32_t(std::countr_zero(e.slots));
    clear_table(e);
    emit(e, e.clear);
}

void gif_lzw_encode_pixels(gif_lzw_encoder &e, const uint8_t *pixels, uint32_t count)
{
    uint32_t i = 0;
    if (count > 0 && e.no_pixel_yet) {
        e.matched = pixels[0];
        e.no_pixel_yet = false;
        i = 1;
    }
    uint32_t matched = e.matched;
    for (; i < count; ++i) {
        uint32_t c = pixels[i];
        uint32_t key = (matched ^ e.clear) << 8 | c;
        uint32_t slot = home_slot(e, key);
        if (find(e, key, slot, matched))
            continue;
        emit(e, matched);
        if (e.next >= e.event) {
            int room = make_room(e, key, slot);
            if (room < 0) {
                matched = c;
                continue;
            }
            slot = uint32_t(room);
        }
        e.entries[slot] = key << 12 | e.next;
        e.keys[e.next++] = key;
        matched = c;
    }
    e.matched = matched;
}

void gif_lzw_encode_finish(gif_lzw_encoder &e)
{
    if (!e.no_pixel_yet) {
        emit(e, e.matched);
        widen(e);
    }
    emit(e, e.end);
    // The last bits, in whole bytes.
    store_le32(e.block + e.block_count, uint32_t(e.bits));
    e.block_count += (e.bit_count + 7) / 8;
    if (e.block_count >= 255)
        write_block(e);
    if (e.block_count > 0)
        e.sink.put(e.sink.context, e.block, e.block_count);
    e.block_count = 0;
}

} // namespace tessoran
