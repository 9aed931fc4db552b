// What a file holds beyond the one picture that the library's record keeps: the frames of an
// animation, the pages of a TIFF, transparency, a JPEG's EXIF data and orientation. Read from the
// file's bytes by the program, so that a conversion can say once what it loses.
#pragma once

#include <string>
#include <vector>

#include "images.h"

namespace cli {

struct file_facts {
    int frames = 1;            // pictures of an animated GIF (or APNG)
    int pages = 1;             // directories of a TIFF
    bool transparency = false; // a transparent colour or an alpha channel
    bool exif = false;         // a JPEG with an EXIF block
    int orientation = 0;       // its EXIF orientation 1 to 8, 0 when none is given
    std::string tiff_variant;  // "BigTIFF" or "tiles" for such TIFF files, else empty
};

// The facts of the file at `path`, read as the format of type code `type`. Anything the bytes do
// not tell stays at its default; a damaged file never fails here (the reader says why).
file_facts facts_of(const std::string &path, int type);

// The same, from the file's bytes.
file_facts facts_of_bytes(const std::vector<unsigned char> &file, int type);

// The notes a conversion of such a file says ("the animation keeps its first frame of 12", ...).
std::vector<std::string> losses(const file_facts &facts, bool auto_orient);

// A copy of an 8- or 24-bit record turned by an EXIF orientation 2 to 8 (1 and others: a plain
// copy is not needed, and the error form is returned). The error form when there is no memory.
image oriented(const dibst &source, int orientation);

} // namespace cli
