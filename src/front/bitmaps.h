// The reader of the bitmap types (BMP, DIB, RLE) in the codec table.
#pragma once

#include "tessoran.h"

namespace tessoran {

// readbmp's file, progress and text, with one more variant: a bitmap whose pixels are a whole
// JPEG or PNG file (compression 4 or 5) gives that file's picture.
dibst read_bitmap(const char *path, HWND window);

} // namespace tessoran
