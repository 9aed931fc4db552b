#include "formats.h"

#include <cstdlib>

namespace cli {

namespace {

constexpr unsigned any_depth = depth_bit(1) | depth_bit(4) | depth_bit(8) | depth_bit(24);
constexpr unsigned palette_depths = depth_bit(4) | depth_bit(8);
constexpr unsigned pcx_tiff_depths = depth_bit(4) | depth_bit(8) | depth_bit(24);

// Indexed by type code - 3.
const format formats[] = {
    {3, "BMP", "BMP", any_depth, false},
    {4, "DIB", "BMP", any_depth, false},
    {5, "GIF", "GIF", palette_depths, false},
    {6, "IFF", "IFF", palette_depths, false},
    {7, "JIF", "JPEG", depth_bit(24), true},
    {8, "JPG", "JPEG", depth_bit(24), true},
    {9, "LBM", "IFF", palette_depths, false},
    {10, "PCX", "PCX", pcx_tiff_depths, false},
    {11, "RLE", "BMP", any_depth, false},
    {12, "TGA", "TGA", depth_bit(8) | depth_bit(24), false},
    {13, "TIF", "TIFF", pcx_tiff_depths, false},
};
constexpr int first_type = 3;
constexpr int last_type = 13;

constexpr int extension_order[] = {3, 4, 11, 6, 9, 8, 7, 5, 10, 12, 13};

char upper_ascii(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

std::string upper(const std::string &text)
{
    std::string out = text;
    for (char &c : out)
        c = upper_ascii(c);
    return out;
}

} // namespace

const format *format_for_type(int type)
{
    return type >= first_type && type <= last_type ? &formats[type - first_type] : nullptr;
}

const format *format_for_argument(const std::string &text)
{
    if (!text.empty() && text.size() <= 2 && text.find_first_not_of("0123456789") == std::string::npos)
        return format_for_type(std::atoi(text.c_str()));
    std::string name = upper(text);
    if (name == "JPEG")
        name = "JPG";
    else if (name == "TIFF")
        name = "TIF";
    for (const format &f : formats)
        if (name == f.name)
            return &f;
    return nullptr;
}

const format *format_for_path(const std::string &path)
{
    size_t n = path.size();
    if (n > 2 && path[n - 2] == '.')
        return nullptr;
    if (n > 3 && path[n - 3] == '.')
        return nullptr;
    if (!(n > 4 && path[n - 4] == '.'))
        return nullptr;
    std::string extension = upper(path.substr(n - 3));
    for (int type : extension_order)
        if (extension == formats[type - first_type].name)
            return &formats[type - first_type];
    return nullptr;
}

const format *const *demo_formats(int &count)
{
    static const format *const list[] = {&formats[0], &formats[2], &formats[3], &formats[5],
                                         &formats[7], &formats[9], &formats[10]};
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
        if (listed)
            out += listed + 1 == total ? " or " : ", ";
        out += std::to_string(bits);
        ++listed;
    }
    return out + " bits";
}

} // namespace cli
