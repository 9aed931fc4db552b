// The plain data of the file types: type codes, three-letter names and the extension rule.
// Header-only and free of the rest of the library, so that the codec table and the tessoran
// program compile the same list and cannot drift apart.
#pragma once

#include <cstddef>

namespace tessoran::format_names {

constexpr int first_type = 3;
constexpr int last_type = 13;

// Indexed by type code - 3: the name is also the extension.
constexpr const char *names[] = {"BMP", "DIB", "GIF", "IFF", "JIF", "JPG", "LBM", "PCX", "RLE", "TGA", "TIF"};
static_assert(sizeof names / sizeof names[0] == last_type - first_type + 1);

// PNG, added after the eleven: code 14 stays without a codec.
constexpr int png_type = 15;
constexpr const char png_name[] = "PNG";

// The order in which the extension rule tries the names: the eleven, then PNG.
constexpr int extension_order[] = {3, 4, 11, 6, 9, 8, 7, 5, 10, 12, 13, png_type};
static_assert(sizeof extension_order / sizeof extension_order[0] == last_type - first_type + 2);

constexpr char upper_ascii(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// The name of a type code 3..13 or 15, or null.
constexpr const char *name_of(int type)
{
    if (type == png_type)
        return png_name;
    return type >= first_type && type <= last_type ? names[type - first_type] : nullptr;
}

// Whether the three characters at `text` equal `name` (case-insensitive, a to z only).
constexpr bool same_three(const char *text, const char *name)
{
    return upper_ascii(text[0]) == name[0] && upper_ascii(text[1]) == name[1] && upper_ascii(text[2]) == name[2];
}

// The type code whose name equals the three characters at `text` (case-insensitive, a to z
// only), or 0.
constexpr int type_for_three(const char *text)
{
    for (int type : extension_order)
        if (same_three(text, name_of(type)))
            return type;
    return 0;
}

// The type code whose name equals `name` (case-insensitive, a to z only), or 0.
constexpr int type_for_name(const char *name)
{
    if (!name)
        return 0;
    std::size_t n = 0;
    while (name[n] && n < 4)
        ++n;
    return n == 3 ? type_for_three(name) : 0;
}

// The type code that the extension rule picks for a path, or 0: only a three-letter extension
// after a dot counts, compared upper-cased in the order of `extension_order`. A dot two or
// three characters from the end rules out a type before a dot four from it can pick one:
// "x.tf" and "a.b.c" find none.
constexpr int type_for_path(const char *path)
{
    std::size_t n = 0;
    while (path && path[n])
        ++n;
    if (n > 2 && path[n - 2] == '.')
        return 0;
    if (n > 3 && path[n - 3] == '.')
        return 0;
    if (!(n > 4 && path[n - 4] == '.'))
        return 0;
    return type_for_three(path + n - 3);
}

static_assert(type_for_path("photo.bmp") == 3 && type_for_path("a.Tif") == 13 && type_for_path("x.tf") == 0);
static_assert(type_for_name("gif") == 5 && type_for_name("jpeg") == 0 && type_for_name("png") == png_type);
static_assert(type_for_path("x.png") == png_type && name_of(14) == nullptr);

} // namespace tessoran::format_names
