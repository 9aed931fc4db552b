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

// The order in which the extension rule tries the names.
constexpr int extension_order[] = {3, 4, 11, 6, 9, 8, 7, 5, 10, 12, 13};
static_assert(sizeof extension_order / sizeof extension_order[0] == last_type - first_type + 1);

constexpr char upper_ascii(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// The name of a type code 3..13, or null.
constexpr const char *name_of(int type)
{
    return type >= first_type && type <= last_type ? names[type - first_type] : nullptr;
}

// The type code whose name equals the three characters at `text` (case-insensitive, a to z
// only), or 0.
constexpr int type_for_three(const char *text)
{
    for (int type = first_type; type <= last_type; ++type) {
        const char *name = names[type - first_type];
        if (upper_ascii(text[0]) == name[0] && upper_ascii(text[1]) == name[1] &&
            upper_ascii(text[2]) == name[2])
            return type;
    }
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
    const char extension[3] = {upper_ascii(path[n - 3]), upper_ascii(path[n - 2]), upper_ascii(path[n - 1])};
    for (int type : extension_order) {
        const char *name = names[type - first_type];
        if (extension[0] == name[0] && extension[1] == name[1] && extension[2] == name[2])
            return type;
    }
    return 0;
}

static_assert(type_for_path("photo.bmp") == 3 && type_for_path("a.Tif") == 13 && type_for_path("x.tf") == 0);
static_assert(type_for_name("gif") == 5 && type_for_name("jpeg") == 0);

} // namespace tessoran::format_names
