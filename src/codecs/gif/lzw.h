// GIF's variable-width LZW: codes packed least significant bit first into data sub-blocks.
//
// With a minimum code size m, codes below C = 2^m are single pixels, C clears the table, C + 1
// ends the data, and C + 2 up are the strings the table has learnt: each one an earlier string
// (its prefix) extended by one pixel (its suffix). Codes start m + 1 bits wide and grow by one
// bit, up to 12, as the table fills; at 4096 entries the table stops learning until the next
// clear.
#pragma once

#include <cstdint>

#include "codecs/gif/blocks.h"
#include "io/stream.h"

namespace tessoran {

constexpr uint32_t lzw_max_codes = 4096;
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
struct lzw_decoder {
    byte_input *input;

    // The current data sub-block and its unread bytes [block_position, block_end).
    uint8_t block[255];
    uint32_t block_position, block_end;
    bool exhausted;     // the data ran out: a zero count, a short block or the end of the input
    bool ended;         // the end code came; every later pixel is 0
    bool first_pending; // the first code is yet to come: it is decoded as after a clear code

    uint64_t bits;      // data bits not yet used, the next at bit 0; the bits above bit_count are 0
    uint32_t bit_count; // 0..63

    uint32_t initial_size; // m + 1
    uint32_t clear;        // C = 2^m, 1..2048
    uint32_t end;          // C + 1
    uint32_t size;         // bits per code, m + 1..12
    uint32_t limit;        // the size grows once `next` reaches this, 2^size
    uint32_t next;         // the next free code, C + 2..4096
    uint32_t old;          // the previous code: the prefix of the next entry
    uint32_t first_pixel;  // first pixel of the last string decoded

    // A string is cut into chunks of 8 pixels from its start; an entry keeps its last chunk (1 to
    // 8 pixels, pixel i in bits 8i..8i+7) and the code of the string before that chunk.
    uint64_t chunk[lzw_max_codes];
    uint16_t chunk_prefix[lzw_max_codes]; // meaningless for strings of up to 8 pixels
    uint16_t length[lzw_max_codes];       // string length, 1..4096
    uint8_t first[lzw_max_codes];         // first pixel of the string (a pixel's low 8 bits)

    // The rest of a string that did not fit: [pending_position, pending_end).
    uint8_t pending[lzw_max_codes];
    uint32_t pending_position, pending_end;
};

// Starts decoding the data sub-blocks that follow in `input`; min_code_size is 0..11.
void lzw_start(lzw_decoder &decoder, byte_input &input, int min_code_size);
// The next `count` pixels, in order. After the end code the decoder skips the remaining data
// sub-blocks of the input once.
void lzw_pixels(lzw_decoder &decoder, uint8_t *out, uint32_t count);
// True once every later pixel is 0: the end code came or the data ran out, and nothing waits.
inline bool lzw_done(const lzw_decoder &decoder)
{
    return (decoder.ended || decoder.exhausted) && decoder.pending_position == decoder.pending_end;
}

// The encoder: a 5003-slot open-addressed hash of (prefix code, pixel) -> code. Codes leave in
// data sub-blocks of 255 bytes (the last one shorter) through `output`.
constexpr int lzw_hash_slots = 5003;

struct lzw_encoder {
    byte_output *output;
    uint8_t block[256];    // a count byte, then up to 255 data bytes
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
void lzw_encode_start(lzw_encoder &encoder, byte_output &output, int min_code_size);
void lzw_encode_pixels(lzw_encoder &encoder, const uint8_t *pixels, uint32_t count);
// Emits the last string and the end code and writes the last sub-block.
void lzw_encode_finish(lzw_encoder &encoder);

} // namespace tessoran
