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

// The encoder: a 5003-slot open-addressed hash of (prefix code, pixel) -> code. Codes leave in
// pieces of 255 bytes (the last one shorter) through the sink.
constexpr int gif_lzw_hash_slots = 5003;

struct gif_lzw_encoder {
    lzw_sink sink;
    uint8_t block[255];    // the piece being filled
    uint32_t block_count;  // data bytes held, 0..254 between calls
    uint32_t bits;         // bits waiting to leave, the next at bit 0
    uint32_t bit_count;    // 0..7 between codes
    uint32_t initial_size; // minimum code size + 1
    uint32_t size;         // bits per code now
    uint32_t largest;      // the largest code the size holds; 4096 at 12 bits, so it stays there
    uint32_t clear, end, next;
    uint32_t matched; // the code of the string matched so far
    bool no_pixel_yet;
    uint16_t codes[gif_lzw_hash_slots]; // 0: empty slot
    uint32_t keys[gif_lzw_hash_slots];  // prefix code << 8 | pixel
};

// Starts a code stream of the minimum code size (4 or 8): emits the first clear code.
void gif_lzw_encode_start(gif_lzw_encoder &encoder, const lzw_sink &sink, int min_code_size);
void gif_lzw_encode_pixels(gif_lzw_encoder &encoder, const uint8_t *pixels, uint32_t count);
// Emits the last string and the end code and hands on the last piece.
void gif_lzw_encode_finish(gif_lzw_encoder &encoder);

} // namespace tessoran
