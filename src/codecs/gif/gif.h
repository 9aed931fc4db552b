// GIF files: the first image of a GIF87a or GIF89a file read into a 4- or 8-bit record, and
// 4- and 8-bit records written as GIF87a.
#pragma once

#include "io/reader.h"
#include "io/refusal.h"
#include "io/stream.h"
#include "platform/platform.h"

namespace tessoran {

// The reader's core: the first image of the GIF stream in `input` (a file or memory) as a 4-bit
// (minimum code size 4 or less) or 8-bit record, or the error form and the reason. Progress: a
// percentage before each row in decoding order.
read_result gif_decode(byte_input &input, HWND window);

// The reader's one text, whatever the reason.
constexpr reader_texts gif_texts{texts::load_failed, {}};

// The reader's edge: the file through gif_decode, with progress 0 before and after (none at all
// for a file that cannot be opened).
dibst readgif(const char *path, HWND window);

// Writes a 4- or 8-bit record as GIF87a; 1 when the whole file was written and closed, else 0.
// Progress: 0, a percentage before each row, 0. Other depths are refused with a message box and
// no file.
int writegif(const dibst &dib, const char *path, HWND window);

} // namespace tessoran
