// GIF files: the first image of a GIF87a or GIF89a file read into a 4- or 8-bit record, and
// 4- and 8-bit records written as GIF87a.
//
// Each direction has two layers joined by `gif_picture`: a core that knows the file and the
// LZW codes and deals in plain pixel rows and colours (`gif_decode`, `gif_encode`), and an
// edge that turns the picture into a `dibst` (`readgif`) or takes it from one (`writegif`).
#pragma once

#include <cstdint>

#include "image/block.h"
#include "io/refusal.h"
#include "io/stream.h"
#include "platform/platform.h"

namespace tessoran {

// What the cores exchange with the edges.
struct gif_picture {
    int32_t width;           // image width in pixels, from the image descriptor
    int32_t height;          // image height in rows
    int32_t stride;          // bytes per pixel row: ((bits * width + 31) / 32) * 4
    BYTE *pixels;            // the pixel rows, bottom-up in DIB layout; null when refused
    uint8_t bits;            // 4 or 8
    uint8_t colours[256][3]; // red, green, blue
};

// The reader's core: the first image of the GIF stream in `input` (a file or memory). On
// success `pixels` owns the pixel block that `image.pixels` points into; on failure nothing is
// allocated and the reason comes back. Progress: 0 before the header, a percentage before each
// row in decoding order, 0 at the end.
refusal gif_decode(byte_input &input, gif_picture &image, global_block &pixels, HWND window);
// The reader's edge: gif_decode of the file as a `dibst`, or the error form with
// "Die Datei konnte nicht geladen werden.".
dibst readgif(const char *path, HWND window);

// The writer's core: writes `image` (4 or 8 bits) to the file at `path` as GIF87a; 1 when the
// whole file was written and closed, else 0. Progress: 0, a percentage before each row, 0.
int gif_encode(const char *path, const gif_picture &image, HWND window);
// The writer's edge: gif_encode of a 4- or 8-bit record; other depths are refused with a
// message box and no file.
int writegif(const dibst &dib, const char *path, HWND window);

} // namespace tessoran
