// Amiga IFF pictures (types IFF and LBM): FORM files of type "ILBM" (interleaved bit planes)
// read and written, and of types "PBM " (a byte per pixel), "RGBN" and "RGB8" (colour runs)
// read: palette pictures as 1-, 4- and 8-bit records, hold-and-modify, deep and run pictures as
// 24-bit ones.
//
// A file is "FORM", its length and its form type, then chunks: a 4-byte id, a big-endian
// 4-byte length, the data, and a pad byte after data of odd length. The reader uses BMHD (the
// picture header), CMAP (the colours) and BODY (the rows, top first, each row W16 pixels wide:
// the width rounded up to a multiple of 16) and passes over every other chunk.
#pragma once

#include "io/reader.h"
#include "io/refusal.h"
#include "io/stream.h"
#include "platform/platform.h"

namespace tessoran {

// Reads a FORM from `input`, which starts at the file's first byte, into a record,
// or refuses it with the reason. Sends a percentage before each BODY row; the messages at the
// start and the end are the edge's.
read_result iff_decode(byte_input &input, HWND window);

// The texts a refused file shows: the format text, or one of these.
constexpr refusal_text iff_text_rows[] = {{refusal::cannot_open, texts::cannot_open},
                                          {refusal::truncated, texts::cannot_read},
                                          {refusal::unsupported, texts::unsupported_colour_format},
                                          {refusal::no_memory, texts::no_memory}};
constexpr reader_texts iff_texts{texts::bad_format, iff_text_rows};

// Opens the file at `path` through the buffered reader; the record, or the error form
// with the text of the refusal. Progress 0 before the file is opened and 0 at the end on every
// path.
dibst readiff(const char *path, HWND window);

// Writes a 4- or 8-bit record as an uncompressed ILBM (other depths are refused with a message
// box and no file). 1 when the whole file was written and closed, else 0.
int writeiff(const dibst &dib, const char *path, HWND window);

} // namespace tessoran
