/*
 * Turns what a user types, be it an extension, a type code, a path or a prefixed argument, into an
 * entry of one constant table of formats. The lookups funnel down: a path or prefix is cut to its
 * extension or name, the extension table gives a type code, and format_for_type turns the code
 * into a pointer. Results point into static storage, so callers never free them, and null means
 * that nothing matched.
 */
#include "formats.h"

#include <cstdlib>

#include "format_names.h"
#include "messages.h"

namespace cli {

namespace {

constexpr unsigned any_depth = depth_bit(1) | depth_bit(4) | depth_bit(8) | depth_bit(24);
constexpr unsigned palette_depths = depth_bit(4) | depth_bit(8);
constexpr unsigned pcx_tiff_depths = depth_bit(4) | depth_bit(8) | depth_bit(24);

namespace names = tessoran::format_names;
using names::first_type;
using names::last_type;

// Indexed by type code - 3; the codes and names are the library's own list. GIF, IFF and TGA
// store sizes in 16 bits, PCX a window of up to 65536, JPEG at most 65500 pixels a side.
constexpr format formats[] = {
    {3, names::name_of(3), "BMP", any_depth, false, 0},
    {4, names::name_of(4), "BMP", any_depth, false, 0},
    {5, names::name_of(5), "GIF", palette_depths, false, 65535},
    {6, names::name_of(6), "IFF", palette_depths, false, 65535},
    {7, names::name_of(7), "JPEG", depth_bit(24), true, 65500},
    {8, names::name_of(8), "JPEG", depth_bit(24), true, 65500},
    {9, names::name_of(9), "IFF", palette_depths, false, 65535},
    {10, names::name_of(10), "PCX", pcx_tiff_depths, false, 65536},
    {11, names::name_of(11), "BMP", any_depth, false, 0},
    {12, names::name_of(12), "TGA", depth_bit(8) | depth_bit(24), false, 65535},
    {13, names::name_of(13), "TIFF", pcx_tiff_depths, false, 0},
};
// format_for_type checks a code only against first_type and last_type, so a missing row would let
// it read past the end of the array.
static_assert(sizeof formats / sizeof formats[0] == last_type - first_type + 1);
// PNG, after the eleven.
constexpr format png_format = {names::png_type, names::name_of(names::png_type), "PNG", any_depth, false, 0};

// The extensions users give image files and the type each opens and saves as, in the order
// help texts list them.
struct extension {
    // Lower case and without the dot, since format_for_extension compares it with lowered text; a
    // capital here would never match.
    const char *name;
    int type;
};
constexpr extension extensions[] = {
    {"bmp", 3},  {"dib", 4},  {"rle", 11}, {"gif", 5},   {"iff", 6},  {"ilbm", 6}, {"lbm", 9},
    {"jpg", 8},  {"jpeg", 8}, {"jpe", 8},  {"jfif", 8},  {"jif", 7},  {"pcx", 10}, {"png", names::png_type},
    {"tga", 12}, {"tif", 13}, {"tiff", 13},
};

const format *format_for_extension(const std::string &text)
{
    std::string name = lower(text);
    for (const extension &e : extensions)
        if (name == e.name)
            return format_for_type(e.type);
    return nullptr;
}

// Rows are found by position alone, so two swapped rows would hand out the wrong format; this
// stops the build instead.
constexpr bool in_code_order()
{
    for (int type = first_type; type <= last_type; ++type)
        if (formats[type - first_type].type != type)
            return false;
    return true;
}
static_assert(in_code_order());

} // namespace

// Changes ASCII letters only, so the result does not depend on the locale and the bytes of UTF-8
// names pass unchanged.
std::string lower(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

const format *format_for_type(int type)
{
    if (type == names::png_type)
        return &png_format;
    return type >= first_type && type <= last_type ? &formats[type - first_type] : nullptr;
}

const format *format_for_argument(const std::string &text)
{
    // At most two digits count as a type code, which also keeps atoi in range: "5" and "05" both
    // give GIF, while "005" is looked up as an extension and gives null.
    if (!text.empty() && text.size() <= 2 && text.find_first_not_of("0123456789") == std::string::npos)
        return format_for_type(std::atoi(text.c_str()));
    return format_for_extension(text);
}

const format *format_for_path(const std::string &path)
{
    size_t base = path.find_last_of("/\\");
    base = base == std::string::npos ? 0 : base + 1;
    size_t dot = path.rfind('.');
    // The dot must lie inside the file name and not start it: in "dir.gif/x" the base is 8 and the
    // dot 3, and ".bmp" has both at 0, so neither has an extension.
    if (dot == std::string::npos || dot <= base)
        return nullptr;
    return format_for_extension(path.substr(dot + 1));
}

std::string known_extensions()
{
    std::string out;
    for (const extension &e : extensions)
        if (format_for_type(e.type))
            out += (out.empty() ? "" : " ") + std::string(e.name);
    return out;
}

// Sets `path` in every case but `type` only when it returns true: "tif:scan.dat" gives TIFF and
// "scan.dat".
bool split_prefix(const std::string &argument, const format *&type, std::string &path)
{
    size_t colon = argument.find(':');
    // Two letters at least, so that a Windows drive ("C:\x.bmp") stays a path.
    if (colon == std::string::npos || colon < 2) {
        path = argument;
        return false;
    }
    const format *named = format_for_argument(argument.substr(0, colon));
    // A number before the colon is no prefix, although format_for_argument accepts it, so
    // "12:30.bmp" stays a whole path.
    if (!named || argument.substr(0, colon).find_first_not_of("0123456789") == std::string::npos) {
        path = argument;
        return false;
    }
    type = named;
    path = argument.substr(colon + 1);
    return true;
}

const format *const *demo_formats(int &count)
{
    // One type per codec, named, in the order the demo writes them.
    static const format *const list[] = {format_for_argument("bmp"), format_for_argument("gif"),
                                         format_for_argument("iff"), format_for_argument("pcx"),
                                         format_for_argument("jpg"), format_for_argument("tga"),
                                         format_for_argument("tif"), format_for_argument("png")};
    count = int(sizeof list / sizeof list[0]);
    return list;
}

std::string depth_list(unsigned depths)
{
    std::string out;
    int listed = 0, total = 0;
    for (int bits : {1, 4, 8, 24})
        total += (depths & depth_bit(bits)) != 0;
    for (int bits : {1, 4, 8, 24}) {
        if (!(depths & depth_bit(bits)))
            continue;
        // The total counted beforehand tells which depth is last: for 4, 8 and 24 the total is 3,
        // so a comma precedes 8 and the "or" precedes 24.
        if (listed)
            out += listed + 1 == total ? say(" or ") : ", ";
        out += std::to_string(bits);
        ++listed;
    }
    return say("%s bits", {out});
}

} // namespace cli
