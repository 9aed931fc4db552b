#include <cstring>

#include "codecs/lzw/gif_lzw.h"

namespace tessoran {

namespace {

void write_block(gif_lzw_encoder &e)
{
    if (e.block_count == 0)
        return;
    e.sink.put(e.sink.context, e.block, e.block_count);
    e.block_count = 0;
}

inline void append_byte(gif_lzw_encoder &e, uint8_t byte)
{
    e.block[e.block_count++] = byte;
    if (e.block_count == 255)
        write_block(e);
}

// Packs the code at the current size, least significant bit first. The size grows after the
// code once the next code to assign no longer fits, so the change counts from the next code.
inline void emit(gif_lzw_encoder &e, uint32_t code)
{
    e.bits |= code << e.bit_count;
    e.bit_count += e.size;
    while (e.bit_count >= 8) {
        append_byte(e, uint8_t(e.bits));
        e.bits >>= 8;
        e.bit_count -= 8;
    }
    if (e.next > e.largest) {
        ++e.size;
        e.largest = e.size == 12 ? lzw_max_codes : (1u << e.size) - 1;
    }
}

void clear_table(gif_lzw_encoder &e)
{
    std::memset(e.codes, 0, sizeof e.codes);
    e.next = e.clear + 2;
}

} // namespace

void gif_lzw_encode_start(gif_lzw_encoder &e, const lzw_sink &sink, int min_code_size)
{
    e.sink = sink;
    e.initial_size = uint32_t(min_code_size) + 1;
    e.size = e.initial_size;
    e.largest = (1u << e.initial_size) - 1;
    e.clear = 1u << min_code_size;
    e.end = e.clear + 1;
    e.block_count = 0;
    e.bits = 0;
    e.bit_count = 0;
    e.matched = 0;
    e.no_pixel_yet = true;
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
        uint32_t key = matched << 8 | c;
        // (16 c + matched) mod 5003, then a fixed secondary step down through the table.
        int slot = int(c << 4) + int(matched);
        if (slot >= gif_lzw_hash_slots)
            slot -= gif_lzw_hash_slots;
        if (e.codes[slot] != 0) {
            if (e.keys[slot] == key) {
                matched = e.codes[slot];
                continue;
            }
            int step = slot == 0 ? 1 : gif_lzw_hash_slots - slot;
            bool found = false;
            for (;;) {
                slot -= step;
                if (slot < 0)
                    slot += gif_lzw_hash_slots;
                if (e.codes[slot] == 0)
                    break;
                if (e.keys[slot] == key) {
                    found = true;
                    break;
                }
            }
            if (found) {
                matched = e.codes[slot];
                continue;
            }
        }
        emit(e, matched);
        if (e.next < lzw_max_codes) {
            e.codes[slot] = uint16_t(e.next++);
            e.keys[slot] = key;
        } else {
            // The table is full: a clear code, still at 12 bits, and a fresh start.
            clear_table(e);
            emit(e, e.clear);
            e.size = e.initial_size;
            e.largest = (1u << e.initial_size) - 1;
        }
        matched = c;
    }
    e.matched = matched;
}

void gif_lzw_encode_finish(gif_lzw_encoder &e)
{
    if (!e.no_pixel_yet)
        emit(e, e.matched);
    emit(e, e.end);
    if (e.bit_count > 0)
        append_byte(e, uint8_t(e.bits));
    write_block(e);
}

} // namespace tessoran
