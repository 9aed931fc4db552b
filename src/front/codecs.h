// The table from type code to codec. Every reader takes (path, host window) and every writer
// (image, path, host window); codes that share a codec reach the same function.
#pragma once

#include "tessoran.h"

namespace tessoran {

using reader_fn = dibst (*)(const char *path, HWND window);
using writer_fn = int (*)(const dibst &dib, const char *path, HWND window);

struct codec {
    const char *name; // the type's three-letter name and extension
    reader_fn read;   // null while the format has no reader
    writer_fn write;  // null while the format has no writer
};

constexpr int first_type = 3;
constexpr int last_type = 13;
// PNG's code, after the eleven (14 has no codec).
constexpr int png_type = 15;

// The codec of a type code 3..13 or 15, or null for any other code.
const codec *codec_for_type(int type);

// The codec that the extension rule picks for a path, or null: only a three-letter extension
// after a dot counts, compared upper-cased (a to z only) in the order BMP, DIB, RLE, IFF, LBM,
// JPG, JIF, GIF, PCX, TGA, TIF, PNG.
const codec *codec_for_path(const char *path);

// The type code whose name equals `name` (case-insensitive, a to z only), or 0.
int type_for_name(const char *name);

} // namespace tessoran
