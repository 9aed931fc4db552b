// TIFF files (type TIF): the reader of palette (4 and 8 bits), RGB (24 bits), grey (8 bits) and
// bilevel (1 bit) images, uncompressed, LZW or PackBits, which hands every other file to libtiff;
// and the writer of 4-, 8- and 24-bit records as uncompressed single-strip files.
//
// File layout: an 8-byte header ("II" little-endian or "MM" big-endian, the version 42, the
// position of the first directory), then directories anywhere in the file: a 16-bit entry count,
// 12-byte entries (tag, type, count, a 4-byte value field holding the values when they fit and
// their position otherwise) and the position of the next directory (0 ends the chain). The
// pixels lie in strips of RowsPerStrip rows each, wherever StripOffsets says.
#pragma once

#include <cstdint>

#include "codecs/lzw/tiff_lzw.h"
#include "io/reader.h"
#include "io/refusal.h"
#include "io/stream.h"
#include "platform/platform.h"

namespace tessoran
{

// Compression values.
constexpr uint32_t tiff_uncompressed = 1, tiff_lzw = 5, tiff_packbits = 32773;

// The numbers of a TIFF file in its byte order, read from the input. A read past the end gives
// the last byte again and marks the read short, which ends the read with the format text.
struct tiff_numbers {
    byte_input *input;
    bool big_endian;
    bool short_read;
    uint8_t last; // the last byte read
};

uint8_t tiffbyte(tiff_numbers &n);
uint16_t tiffshort(tiff_numbers &n);
uint32_t tifflong(tiff_numbers &n);

// One strip being decoded: its bytes are taken from the input's position on, at most `left` of
// them; past them the strip gives zero bytes.
struct tiff_strip {
    byte_input *input;
    uint32_t compression;
    uint64_t bytes;    // the strip's bytes
    uint64_t left;     // strip bytes not yet taken (uncompressed and PackBits)
    int32_t packbits;  // 0: a header is due; above 0: literal bytes to copy; below 0: -repeats
    uint8_t run_value; // the byte a PackBits run repeats
    tiff_lzw_decoder lzw;
};

// Starts a strip of `bytes` bytes at the input's position.
void strip_start(tiff_strip &strip, byte_input &input, uint32_t compression, uint64_t bytes);
// The next `count` image bytes of the strip, decompressed: where they lie (LZW's window; an
// uncompressed strip's bytes in the input's buffer, which for a memory input they always are)
// or else in `scratch`, valid until the next call; null when there was no memory for them.
const uint8_t *strip_row(tiff_strip &strip, uint8_t *scratch, uint32_t count);
// Bytes of the strip decoded so far (those taken from the input but not yet used do not count).
uint64_t strip_used(const tiff_strip &strip);
// True once every further byte of the strip is 0: its data ran out and no run is pending.
bool strip_drained(const tiff_strip &strip);

// The horizontal predictor undone in place: each sample was stored as its difference from the
// one `samples` bytes before (8-bit samples).
void undo_predictor(uint8_t *row, uint32_t bytes, int samples);
// A row of `width` RGB pixels stored as differences to the record's blue, green, red in one
// pass; vector steps where the processor has them. `from` and `to` do not overlap.
void predicted_rgb_to_bgr(const uint8_t *from, uint8_t *to, uint32_t width);
// The same one pixel at a time: the reference for the vector steps.
void predicted_rgb_to_bgr_plain(const uint8_t *from, uint8_t *to, uint32_t width);

// The reader's core over an input that is open (a file or memory): the record, or the error
// form and the reason, with the name of a compression it does not decode. Progress: a
// percentage before each row; the edge sends the 0 before and after.
read_result tiff_decode(byte_input &input, HWND window);

// The texts a refused file shows: the format text, or one of these; a compression the reader
// does not decode is named in its text.
constexpr refusal_text tiff_text_rows[] = {
    {refusal::cannot_open, texts::cannot_open},
    {refusal::no_memory, texts::no_memory},
    {refusal::unsupported, texts::tiff_sub_format},
    {refusal::unsupported, texts::tiff_compression_before, texts::tiff_compression_after}};
constexpr reader_texts tiff_texts{texts::bad_format, tiff_text_rows};

// Sets the record's resolution from XResolution, YResolution and ResolutionUnit (2 dots per inch,
// 3 per centimetre; 1, no unit, and any other leave none), for both of the reader's paths.
void tiff_set_resolution(dibst &dib, double x, double y, uint32_t unit);

// The first directory of the TIFF file at the input read through libtiff: the files the reader's
// own path refuses as unsupported (libtiff.cpp). unsupported when libtiff cannot read it either.
read_result tiff_decode_libtiff(byte_input &input, HWND window);

// Opens `path` as a record, or returns the error form with the text of the refusal.
dibst readtiff(const char *path, HWND window);

// Writes a 4-, 8- or 24-bit record as an uncompressed little-endian single-strip file; 1 when
// every byte was written. Other depths are refused with a message box and no file.
int writetiff(const dibst &dib, const char *path, HWND window);

} // namespace tessoran
