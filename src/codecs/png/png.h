// PNG files, read and written through libspng: every colour type and bit depth, Adam7
// interlacing, the default image of an animated file. Records: palette files give palette
// records of 1, 4 (for 2 and 4 bits) or 8 bits with the file's colours; grey files of up to
// 8 bits give palette records of the grey ramp; grey of 16 bits and grey with alpha give 8-bit
// grey records; RGB and RGB with alpha give 24-bit records. 16-bit samples are narrowed with
// rounding, alpha is dropped and the colours kept; gamma, chromaticities and colour profiles
// leave the pixels as stored.
#pragma once

#include "io/refusal.h"
#include "io/stream.h"
#include "platform/platform.h"
#include "tessoran.h"

namespace tessoran
{

// Reads a PNG file from `input` (positioned at its first byte): the record, or the error form
// and the reason with libspng's words for it as the detail (the edge's text is a German
// sentence and that detail in brackets). Sends a progress message before each row (each row of each pass when interlaced).
read_result png_decode(byte_input &input, HWND window);

// png_decode over the file at `path`, through io/reader.h's read_file: progress 0 before and
// after; the error form on failure.
dibst readpng(const char *path, HWND window);

// Writes a 1-, 4- or 8-bit record as a palette PNG of that depth with the record's colours and a
// 24-bit one as 8-bit RGB, rows filtered adaptively and deflated at level 6; 1 when every byte
// was written and the file closed, else 0. Other depths are refused with a message box and no
// file.
int writepng(const dibst &dib, const char *path, HWND window);

} // namespace tessoran
