// Windows-1252, the encoding of the library's texts, to UTF-8, for hosts outside Windows.
#pragma once

#include <cstddef>

namespace tessoran::cp1252 {

// Writes the UTF-8 form of the Windows-1252 byte c (not 0) to out and returns its length, 1 to 3.
// The five bytes that Windows-1252 leaves unassigned keep their C1 code points.
inline int to_utf8(unsigned char c, char out[3])
{
    static constexpr char16_t high[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                          0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                          0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                          0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    unsigned code = c < 0x80 ? c : c < 0xA0 ? high[c - 0x80] : c;
    if (code < 0x80) {
        out[0] = char(code);
        return 1;
    }
    if (code < 0x800) {
        out[0] = char(0xC0 | (code >> 6));
        out[1] = char(0x80 | (code & 0x3F));
        return 2;
    }
    out[0] = char(0xE0 | (code >> 12));
    out[1] = char(0x80 | ((code >> 6) & 0x3F));
    out[2] = char(0x80 | (code & 0x3F));
    return 3;
}

} // namespace tessoran::cp1252
