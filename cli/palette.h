// An adaptive palette for 24-bit pictures saved in 8-bit formats: 256 colours chosen from the
// picture by Wu's variance-minimising cuts of its colour histogram, and the pixels mapped onto
// them with or without Floyd-Steinberg error diffusion. Written in the program; the library's
// fixed halftone palette stays available as the other choice.
#pragma once

#include "images.h"

namespace cli {

// An 8-bit copy of a 24-bit picture on up to 256 colours of its own; a picture of 256 colours
// or fewer keeps them exactly. The error form (not ok()) when there is no memory.
image quantize(const dibst &source, dithering dither);

} // namespace cli
