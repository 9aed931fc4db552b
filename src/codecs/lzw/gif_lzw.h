// GIF's variable-width LZW, the decoder and the encoder: codes packed least significant bit first into a byte stream that
// comes and leaves in pieces of up to 255 bytes (the GIF codec frames them as its sub-blocks).
//
// With a minimum code size m, codes below C = 2^m are single pixels, C clears the table, C + 1
// ends the data, and C + 2 up are the strings the table has learnt: each one an earlier string
// (its prefix) extended by one pixel (its suffix). Codes start m + 1 bits wide and grow by one
// bit, up to 12, as the table fills; at 4096 entries the table stops learning until the next
// clear.
//
// Names: the string core (strings.h) is lzw_*, this variant gif_lzw_*, TIFF's decoder
// tiff_lzw_* (its steps keep their own names, lzwstart and lzwbytes).
#pragma once

#include <cstdint>

#include "codecs/lzw/strings.h"

namespace tessoran {

constexpr int gif_lzw_max_min_code_size = 11; // 2^11 + 2 codes still leave room in the table

// Where the decoder takes its code bytes: `next` puts the next piece of the data (up to 255
// bytes) into `block` and gives its length, 0 once the data has ended; `finish` passes over what
// is left of the data once the end code has come.
struct lzw_source {
    uint32_t (*next)(void *context, uint8_t *block);
    void (*finish)(void *context);
    void *context;
};

// Where the encoder's code bytes go: `put` takes the next piece of up to 255 bytes.
struct lzw_sink {
    void (*put)(void *context, const uint8_t *bytes, uint32_t count);
    void *context;
};

// The decoder. It reads codes only when it needs pixels, and expands each code's whole string
// at once, straight into the row: every table entry keeps its string's length and first pixel,
// and the string itself as chunks of 8 pixels, so a string leaves in one 8-byte store per chunk
// rather than one step per pixel. A string that runs past the pixels asked for waits in
// `pending` for the next call.
//
// Its results are those of the one-pixel-at-a-time decoder of a GIF reader that treats the
// start of the data as a clear code, decodes a code above the next free one like the next free
// one but then takes 0 as the previous code, replaces a first code after a clear that is not a
// pixel by 0, keeps the low 8 bits of pixels, and delivers 0 for every pixel after the end code
// or after the data runs out.
struct gif_lzw_decoder {
    lzw_source source;

    // The current piece of the data; its unread bytes are [registers.position, registers.available).
    uint8_t block[255];

    // The bits in `registers` are the data bits not yet used, the next at bit 0, and the bits
    // above bit_count are 0 (bit_count 0..63). `exhausted`: the data ran out (a zero count, a
    // short block or the end of the input); `ended`: the end code came, every later pixel is 0.
    lzw_registers registers;
    uint32_t initial_size; // m + 1
    uint32_t clear;        // C = 2^m, 1..2048
    uint32_t end;          // C + 1

    lzw_strings strings;
};

// Starts decoding the data that `source` gives; min_code_size is 0..11.
void gif_lzw_start(gif_lzw_decoder &decoder, const lzw_source &source, int min_code_size);
// The next `count` pixels, in order. After the end code the decoder lets the source finish
// the data once.
void gif_lzw_pixels(gif_lzw_decoder &decoder, uint8_t *out, uint32_t count);
// True once every later pixel is 0: the end code came or the data ran out, and nothing waits.
inline bool gif_lzw_done(const gif_lzw_decoder &decoder)
{
    return (decoder.registers.ended || decoder.registers.exhausted) && lzw_nothing_pending(decoder.strings);
}

// The encoder. Its table is an open-addressed hash of (prefix code, pixel) -> code with linear
// probing over a power of two of slots, at most half of them in use. It is sized for the pixels
// the caller announces (64 slots up to 8192 for the 4096 codes), so that a small picture clears
// and probes a small table; should more pixels come, it doubles and is filled again from the
// codes' keys. Codes leave 32 bits at a time into pieces of 255 bytes (the last one shorter),
// which go out through the sink.
constexpr uint32_t gif_lzw_least_slots = 64;
constexpr uint32_t gif_lzw_most_slots = 2 * lzw_max_codes;

struct gif_lzw_encoder {
    lzw_sink sink;
    uint64_t bits;         // bits waiting to leave, the next at bit 0
    uint32_t bit_count;    // 0..31 between codes
    uint32_t block_count;  // data bytes held, 0..254 between calls
    uint32_t initial_size; // minimum code size + 1
    uint32_t size;         // bits per code now
    uint32_t clear, end, next;
    // The next code at which the codes widen, the table doubles or it is full (4096): the one
    // check the encoder makes for the three before it assigns a code.
    uint32_t event;
    uint32_t slots;   // 64..8192
    uint32_t shift;   // 32 - log2(slots): a key's home slot is the top bits of its product
    uint32_t matched; // the code of the string matched so far
    bool no_pixel_yet;
    uint8_t block[255 + 3]; // the piece being filled; a 4-byte store may pass its end by 3
    // key << 12 | code, where key = (prefix ^ clear) << 8 | pixel: a prefix is never the clear
    // code, so a key is never 0, and 0 is an empty slot.
    uint32_t entries[gif_lzw_most_slots];
    uint32_t keys[lzw_max_codes]; // each assigned code's key, to fill a doubled table again
};

// Starts a code stream of the minimum code size (4 or 8): emits the first clear code. `pixels` is
// how many pixels the caller means to give, which sizes the table.
void gif_lzw_encode_start(gif_lzw_encoder &encoder, const lzw_sink &sink, int min_code_size, uint64_t pixels);
void gif_lzw_encode_pixels(gif_lzw_encoder &encoder, const uint8_t *pixels, uint32_t count);
// Emits the last string and the end code and hands on the last piece.
void gif_lzw_encode_finish(gif_lzw_encoder &encoder);

} // namespace tessoran
