// TGA files: image types 1 (colour-mapped), 2 (true colour) and 3 (grey), and their run-length
// forms 9, 10 and 11, with 8-, 15-, 16-, 24- and 32-bit pixels, read into 8-bit records (8-bit
// pixels) or 24-bit records (all others); 8- and 24-bit records written uncompressed.
//
// File layout: an 18-byte header (little-endian fields), the image ID, the colour map (entries
// of blue, green, red), then the pixels, bottom row first unless descriptor bit 5 is set, each
// row left to right unless bit 4 is set. A run-length packet starts with a byte h: with bit 7
// set one pixel follows that stands for (h & 0x7F) + 1 pixels, otherwise (h & 0x7F) + 1 pixels
// follow. Packets may run on from one row into the next.
#pragma once

#include <cstdint>

#include "io/reader.h"
#include "io/refusal.h"
#include "io/stream.h"
#include "platform/platform.h"

namespace tessoran
{

// Reads a TGA file from `input` (positioned at its first byte): the record, or the error form
// and the reason. Sends a progress message before each row.
read_result tga_decode(byte_input &input, HWND window);

// The texts a refused file shows: the format text, or one of these.
constexpr refusal_text tga_text_rows[] = {{refusal::truncated, texts::cannot_read},
                                          {refusal::bad_palette, texts::bad_palette_format},
                                          {refusal::bad_size, texts::no_memory},
                                          {refusal::no_memory, texts::no_memory},
                                          {refusal::cannot_open, texts::cannot_open}};
constexpr reader_texts tga_texts{texts::bad_format, tga_text_rows};

// tga_decode over the file at `path`, through io/reader.h's read_file: progress 0 before and
// after; the error form on failure.
dibst readtga(const char *path, HWND window);

// The pixel source of the reader: raw pixels, or run-length packets followed across the image.
struct tga_reader {
    byte_input *input;
    uint8_t pixel[4]; // the pixel of the current run (or the last one fetched), first byte at 0
    uint32_t repeats; // further copies of the current run's pixel, 0..127
    uint32_t raw;     // pixels of the current raw packet still to read, 0..128
};

void tga_start(tga_reader &source, byte_input &input);

// A stretch of pixels from the source: `count` copies of source.pixel (a run), or `count`
// pixels that follow in the input (raw).
struct tga_span {
    uint32_t count;
    bool run;
};
// The next stretch of at most `limit` pixels (limit >= 1) of `size` bytes each. Image types up
// to 8 are raw throughout; above 8 the stretch stays inside one packet, and a run's pixel is
// read when its packet starts.
tga_span tga_next_span(tga_reader &source, int size, int type, uint32_t limit);
// Places the next pixel's `size` bytes (1 to 4) in source.pixel.
void tgapixel(tga_reader &source, int size, int type);

// Writes an 8-bit record as type 1 with its 256 colours, a 24-bit one as type 2, top row
// first; 1 when every byte was written, else 0. Other depths are refused with a message box and
// no file.
int writetga(const dibst &dib, const char *path, HWND window);

} // namespace tessoran
