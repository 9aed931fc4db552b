// Exports that the library may not have yet. Codecs, drawing, fills and the halftone grow into
// the library one by one; the program looks these functions up at run time in the library it
// was linked with, so it links against every stage and uses each one once it exists.
#pragma once

#include "tessoran.h"

namespace cli {

struct optional_exports {
    decltype(&::line) line = nullptr;
    decltype(&::rechteck) rechteck = nullptr;
    decltype(&::recht_filled) recht_filled = nullptr;
    decltype(&::ellipse) ellipse = nullptr;
    decltype(&::FilledEllipse) FilledEllipse = nullptr;
    decltype(&::filldib) filldib = nullptr;
    decltype(&::DIBHalftoneDIB) DIBHalftoneDIB = nullptr;
    decltype(&::DIBHalftoneDIBXY) DIBHalftoneDIBXY = nullptr;
    int(TESSORAN_API *SetJPEGQual)(int quality) = nullptr;
};

// The functions found in the loaded library; each is null when the library lacks it.
const optional_exports &library();

} // namespace cli
