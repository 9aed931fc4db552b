// The LZW coders of GIF and TIFF.
//
// GIF's variable-width LZW: codes packed least significant bit first into a byte stream that
// comes and leaves in pieces of up to 255 bytes (the GIF codec frames them as its sub-blocks).
//
// With a minimum code size m, codes below C = 2^m are single pixels, C clears the table, C + 1
// ends the data, and C + 2 up are the strings the table has learnt: each one an earlier string
// (its prefix) extended by one pixel (its suffix). Codes start m + 1 bits wide and grow by one
// bit, up to 12, as the table fills; at 4096 entries the table stops learning until the next
// clear.
#pragma once

#include <cstdint>

#include "codecs/lzw/strings.h"
#include "io/stream.h"

namespace tessoran {

constexpr int lzw_max_min_code_size = 11; // 2^11 + 2 codes still leave room in the table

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

struct lzw_decoder {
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
void lzw_start(lzw_decoder &decoder, const lzw_source &source, int min_code_size);
// The next `count` pixels, in order. After the end code the decoder lets the source finish
// the data once.
void lzw_pixels(lzw_decoder &decoder, uint8_t *out, uint32_t count);
// True once every later pixel is 0: the end code came or the data ran out, and nothing waits.
inline bool lzw_done(const lzw_decoder &decoder)
{
    return (decoder.registers.ended || decoder.registers.exhausted) && lzw_nothing_pending(decoder.strings);
}

// The encoder: a 5003-slot open-addressed hash of (prefix code, pixel) -> code. Codes leave in
// pieces of 255 bytes (the last one shorter) through the sink.
constexpr int lzw_hash_slots = 5003;

struct lzw_encoder {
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
    uint16_t codes[lzw_hash_slots]; // 0: empty slot
    uint32_t keys[lzw_hash_slots];  // prefix code << 8 | pixel
};

// Starts a code stream of the minimum code size (4 or 8): emits the first clear code.
void lzw_encode_start(lzw_encoder &encoder, const lzw_sink &sink, int min_code_size);
void lzw_encode_pixels(lzw_encoder &encoder, const uint8_t *pixels, uint32_t count);
// Emits the last string and the end code and hands on the last piece.
void lzw_encode_finish(lzw_encoder &encoder);

// TIFF's LZW: 8-bit strings (256 clears, 257 ends), codes packed most significant bit first,
// 9 bits wide at first and one bit wider each time the next free code reaches 511, 1023 and
// 2047: one code earlier than GIF's rule. Each strip is a stream of its own, read from its bytes
// in the input (at most the strip's byte count); the strip's bytes are never collected first.
//
// Its results are those of a byte-at-a-time decoder that starts each strip as after a clear
// code, decodes a code above the next free one like the next free one but then takes 0 as the
// previous code, gives the byte 0 for a first code after a clear that is above the end code,
// restarts at the next byte boundary after an end code (the strip's bytes go on), and reads
// zero bits once the strip's bytes run out (so the rest of the strip is 0).
struct tiff_lzw_decoder {
    byte_input *input;
    uint64_t strip_left; // bytes of the strip not yet taken from the input
    uint8_t block[4096]; // strip bytes taken; the unread ones are [position, available)

    // The bits in `registers` are the strip bits not yet used, the next at bit bit_count - 1;
    // those above bit_count are meaningless. bit_count is 0..63. `exhausted`: the strip's
    // bytes ran out and every later code is 0.
    lzw_registers registers;
    lzw_strings strings;
};

// Starts the strip of `bytes` bytes at the input's position.
void lzwstart(tiff_lzw_decoder &decoder, byte_input &input, uint64_t bytes);
// The next `count` bytes of the strip, in order (0 once its data run out).
void lzwbytes(tiff_lzw_decoder &decoder, uint8_t *out, uint32_t count);

} // namespace tessoran
