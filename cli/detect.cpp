#include "detect.h"

#include <cstring>

namespace cli {

namespace {

bool starts(const std::vector<unsigned char> &head, const char *magic, size_t size, size_t at = 0)
{
    return head.size() >= at + size && std::memcmp(head.data() + at, magic, size) == 0;
}

unsigned le16(const std::vector<unsigned char> &head, size_t at)
{
    return head[at] | unsigned(head[at + 1]) << 8;
}

// TGA has no signature: the header's fields must hold together. Image types 1, 2, 3 and the
// run-length forms 9, 10, 11; a colour map only for the colour-mapped types, with a known entry
// size; a pixel depth that the type takes; a width and height above 0.
bool looks_like_tga(const std::vector<unsigned char> &head)
{
    if (head.size() < 18)
        return false;
    unsigned map_type = head[1], image_type = head[2], map_bits = head[7], depth = head[16];
    unsigned base = image_type & 7u;
    if ((image_type & ~8u) < 1 || (image_type & ~8u) > 3 || map_type > 1)
        return false;
    if (base == 1) {
        if (map_type != 1 || (map_bits != 15 && map_bits != 16 && map_bits != 24 && map_bits != 32) || depth != 8)
            return false;
    } else if (map_type != 0) {
        return false;
    }
    if (base == 2 && depth != 15 && depth != 16 && depth != 24 && depth != 32)
        return false;
    if (base == 3 && depth != 8)
        return false;
    if (le16(head, 12) == 0 || le16(head, 14) == 0)
        return false;
    return (head[17] & 0xC0) == 0; // the two top bits of the descriptor are reserved
}

// Printable ASCII, tabs and line ends only: a text file.
bool looks_like_text(const std::vector<unsigned char> &head)
{
    for (unsigned char c : head)
        if (!(c >= 0x20 && c < 0x7F) && c != '\t' && c != '\n' && c != '\r')
            return false;
    return !head.empty();
}

} // namespace

detected detect_type(const std::vector<unsigned char> &head)
{
    detected result;
    if (starts(head, "BM", 2))
        result.type = 3;
    else if (starts(head, "GIF87a", 6) || starts(head, "GIF89a", 6))
        result.type = 5;
    else if (starts(head, "II*\0", 4) || starts(head, "MM\0*", 4) || starts(head, "II+\0", 4) ||
             starts(head, "MM\0+", 4))
        result.type = 13;
    else if (starts(head, "\xFF\xD8\xFF", 3))
        result.type = 8;
    else if (starts(head, "FORM", 4) && (starts(head, "ILBM", 4, 8) || starts(head, "PBM ", 4, 8)))
        result.type = 6;
    else if (head.size() >= 4 && head[0] == 0x0A && (head[1] <= 5 && head[1] != 1) && head[2] == 1 &&
             (head[3] == 1 || head[3] == 2 || head[3] == 4 || head[3] == 8))
        result.type = 10;
    else if (starts(head, "\x89PNG\r\n\x1A\n", 8))
        result.type = 15;
    else if (starts(head, "RIFF", 4) && starts(head, "WEBP", 4, 8))
        result.foreign = "WebP";
    else if (starts(head, "%PDF", 4))
        result.foreign = "PDF";
    else if (starts(head, "PK\x03\x04", 4))
        result.foreign = "ZIP";
    else if (looks_like_tga(head))
        result.type = 12;
    else if (looks_like_text(head))
        result.foreign = "text";
    return result;
}

} // namespace cli
