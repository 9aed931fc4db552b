// An adaptive palette for 24-bit pictures saved in 8-bit formats: 256 colours chosen from the
// picture by Wu's variance-minimising cuts of its colour histogram, and the pixels mapped onto
// them with or without Floyd-Steinberg error diffusion. Built on the public interface alone
// (newdib), so that the Windows program, whose DLL exports only its fixed functions, compiles
// it into itself; outside Windows the library exports it as tessoran_adaptive_palette.
#pragma once

#include "tessoran.h"

namespace tessoran {

// An 8-bit copy of `source`, a 24-bit record of positive size, on up to 256 colours of its own;
// a picture of 256 colours or fewer keeps them exactly (in ascending 0xRRGGBB order). `diffuse`
// spreads each pixel's error onto its neighbours. newdib's error form when the record cannot be
// had; throws std::bad_alloc when the working tables cannot, leaving nothing allocated.
dibst adaptive_palette(const dibst &source, bool diffuse);

} // namespace tessoran
