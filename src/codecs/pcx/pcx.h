// PCX files: 16 colours (1 bit x 4 planes), 256 colours (8 bits x 1 plane and a colour table
// at the end), true colour (8 bits x 3 planes, red, green, blue) and monochrome (1 bit x 1
// plane), plain or run-length encoded, read into records of 4, 8, 24 and 1 bits; 4-, 8- and
// 24-bit records written as run-length encoded version-5 files.
//
// File layout: a 128-byte header (little-endian fields), then the rows top row first, each row
// its plane lines, plane 0 first. A run-length code byte c of 0xC0 or more repeats the byte
// that follows it c - 0xC0 times (once when that is 0); any other byte stands for itself. Runs
// may continue from one line into the next. A 256-colour file ends with the byte 12 and 256
// red, green, blue triples.
#pragma once

#include <cstdint>

#include "io/reader.h"
#include "io/refusal.h"
#include "io/stream.h"
#include "platform/platform.h"

namespace tessoran
{

// Reads a PCX file from `input` (positioned at its first byte): the record, or the error form
// and the reason. Sends a progress message before each row.
read_result pcx_decode(byte_input &input, HWND window);

// The texts a refused file shows: the format text, or one of these. A size no record can hold
// shows the memory text, as it always has.
constexpr refusal_text pcx_text_rows[] = {{refusal::truncated, texts::cannot_read},
                                          {refusal::unsupported, texts::unsupported_colour_format},
                                          {refusal::bad_size, texts::no_memory},
                                          {refusal::no_memory, texts::no_memory},
                                          {refusal::cannot_open, texts::cannot_open}};
constexpr reader_texts pcx_texts{texts::bad_format, pcx_text_rows};

// pcx_decode over the file at `path`, through io/reader.h's read_file: progress 0 before and
// after; the error form on failure.
dibst readpcx(const char *path, HWND window);

// The run encoder of the writer, fed one plane-line byte at a time. It holds one pending byte
// value and how often it came; runs hold at most 63 bytes and end at every plane line.
struct pcx_writer {
    byte_output *output;
    bool first;    // no byte fed yet: the next one only becomes the pending value
    uint8_t value; // the pending byte
    int count;     // how many times it is pending, 1..63
};

void pcx_start(pcx_writer &run, byte_output &output);
// Feeds byte `value` with its index in the plane line (0 starts a line). A final call with
// byte 0 and index 0 writes out what is pending.
void pcxrun(pcx_writer &run, uint8_t value, uint32_t index);

// The instructions the writer's loops use: plain C++, or SSE2, SSSE3 or AVX2 vector code on x86.
// Each writes the same bytes; writepcx takes the best the processor has, and tests hold the
// others to the plain one.
enum class pcx_code_path { plain, sse2, ssse3, avx2 };
bool pcx_path_available(pcx_code_path path);
pcx_code_path pcx_best_path();

// Feeds a whole plane line of `count` bytes: the same bytes out as pcxrun of each byte with its
// index, with equal bytes taken together.
void pcxrun_line(pcx_writer &run, const uint8_t *bytes, uint32_t count, pcx_code_path path = pcx_best_path());

// Writes a 4-, 8- or 24-bit record (any depth but 1) as a PCX file; 1 when every byte was
// written, else 0. A 1-bit record is refused with a message box and no file.
int writepcx(const dibst &dib, const char *path, HWND window);
// writepcx with the loops of `path` (one that pcx_path_available allows).
int writepcx(const dibst &dib, const char *path, HWND window, pcx_code_path code_path);

} // namespace tessoran
