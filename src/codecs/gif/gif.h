// GIF files: the first image of a GIF87a or GIF89a file read into a 4- or 8-bit record, and
// 4- and 8-bit records written as GIF87a.
//
// Each direction has two layers joined by `gifst`: a core that knows the file and the LZW
// codes and deals in plain pixel rows and colours, and a front that turns the record into a
// `dibst` (reading) or takes it from one (writing).
#pragma once

#include <cstdint>

#include "codecs/gif/blocks.h"
#include "io/stream.h"
#include "platform/platform.h"

namespace tessoran {

// What the cores exchange with the fronts.
struct gifst {
    int32_t width;           // image width in pixels, from the image descriptor
    int32_t height;          // image height in rows
    int32_t stride;          // bytes per pixel row: ((bits * width + 31) / 32) * 4
    HGLOBAL block;           // the pixel rows, bottom-up in DIB layout; null means the read failed
    BYTE *pixels;            // the rows' address; the writer reads through it
    uint8_t bits;            // 4 or 8
    uint8_t colours[256][3]; // red, green, blue
};

// Reads the first image of the file at `path`; the result's block is null on any failure.
// Progress: 0 before the header, a percentage before each row in decoding order, 0 at the end.
gifst loadgif(const char *path, HWND window);
// The same from an input that is already open (for the file core and for in-memory callers).
gifst loadgif_from(byte_input &input, HWND window);
// loadgif as a `dibst`, or the error form with "Die Datei konnte nicht geladen werden.".
dibst readgif(const char *path, HWND window);

// Writes `image` (4 or 8 bits) as GIF87a; 1 when the whole file was written, else 0.
int savegif(const char *path, const gifst &image, HWND window);
// savegif of a 4- or 8-bit record; other depths are refused with a message box and no file.
int writegif(const dibst &dib, const char *path, HWND window);

} // namespace tessoran
