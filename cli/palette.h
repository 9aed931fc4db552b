// The adaptive palette for 24-bit pictures saved in 8-bit formats: 256 colours of the picture's
// own (Wu's quantizer, src/halftone/adaptive.cpp) with or without Floyd-Steinberg diffusion.
// The Linux library exports it; the Windows program carries its own copy, since the DLL
// exports its fixed functions alone. The library's halftone palette stays the other choice.
#pragma once

#include "images.h"

namespace cli {

// An 8-bit copy of a 24-bit picture on up to 256 colours of its own; a picture of 256 colours
// or fewer keeps them exactly. The error form (not ok()) when there is no memory.
image quantize(const dibst &source, dithering dither);

} // namespace cli
