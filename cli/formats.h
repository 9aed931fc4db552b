// The file types the library knows: type codes, names, which codes share a codec, and the
// depths each writer takes. The library decides what a file holds; this table only lets the
// program name things, pick a type from a file name and adapt an image before saving it.
#pragma once

#include <string>

namespace cli {

struct format {
    int type;            // type code, 3..13 or 15 (PNG)
    const char *name;    // three-letter name and extension
    const char *family;  // codec name shared by codes that reach the same reader and writer
    unsigned depths;     // bit n set: the writer takes n bits per pixel (1, 4, 8 or 24)
    bool lossy;          // pixels do not survive a round trip exactly
    int largest;         // the widest and tallest picture the format's fields hold, 0: no limit below 2^31
};

constexpr unsigned depth_bit(int bits)
{
    return bits >= 0 && bits < 32 ? 1u << bits : 0u;
}

// `text` with A to Z made lower case (nothing else changes).
std::string lower(std::string text);

// The format of a type code, or null.
const format *format_for_type(int type);

// A type given on the command line: a type code or any extension the program knows
// ("jpeg", "tiff", "ilbm", ...), case-insensitive. Null for anything else.
const format *format_for_argument(const std::string &text);

// The type of a file told by its extension (the text after the last dot of its base name),
// case-insensitive, from the extensions users give their files: ".tif" and ".tiff", ".jpg",
// ".jpeg", ".jpe", ".jfif", ".iff", ".lbm", ".ilbm", ... The library's own rule takes only the
// three-letter names; the program passes the type code it finds here. Null when none.
const format *format_for_path(const std::string &path);

// "bmp dib gif ...": the extensions, for help and error texts.
std::string known_extensions();

// A type named in front of a path as "gif:out.gif" or "bmp:-": true with the type and the
// path after the colon; false, with `path` the whole argument, when there is no such prefix.
bool split_prefix(const std::string &argument, const format *&type, std::string &path);

// One format per codec, in the order the demo writes them.
const format *const *demo_formats(int &count);

// "4 or 8 bits", "24 bits", ...
std::string depth_list(unsigned depths);

} // namespace cli
