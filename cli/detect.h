// The type of a file told by its first bytes, as the signatures of the formats give it.
#pragma once

#include <string>
#include <vector>

namespace cli {

struct detected {
    int type = 0;        // the type code of a format the library knows, or 0
    std::string foreign; // else the name of another format it looks like ("PNG", "text"), or empty
};

// BMP "BM", GIF "GIF87a"/"GIF89a", TIFF "II*\0"/"MM\0*" (BigTIFF "II+\0"/"MM\0+"), JPEG
// FF D8 FF, IFF "FORM" with "ILBM" or "PBM ", PCX 0x0A with a known version and encoding 1, and
// last a TGA header whose fields hold together. `head` is at least the first 64 bytes of the file, or the whole of a shorter one.
detected detect_type(const std::vector<unsigned char> &head);

} // namespace cli
