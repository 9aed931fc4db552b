#include "front/codecs.h"

#include <cstring>

#include "codecs/bmp/bmp.h"
#include "codecs/gif/gif.h"
#include "codecs/iff/iff.h"

namespace tessoran {

namespace {

// Indexed by type code - 3. A codec issue fills in its reader and writer here.
const codec codecs[] = {
    {"BMP", readbmp, writebmp}, // 3
    {"DIB", readbmp, writebmp}, // 4
    {"GIF", readgif, writegif}, // 5
    {"IFF", readiff, writeiff}, // 6
    {"JIF", nullptr, nullptr}, // 7
    {"JPG", nullptr, nullptr}, // 8
    {"LBM", readiff, writeiff}, // 9
    {"PCX", nullptr, nullptr}, // 10
    {"RLE", readbmp, writebmp}, // 11
    {"TGA", nullptr, nullptr}, // 12
    {"TIF", nullptr, nullptr}, // 13
};
static_assert(sizeof codecs / sizeof codecs[0] == last_type - first_type + 1);

// The order in which the extension rule tries the names.
constexpr int extension_order[] = {3, 4, 11, 6, 9, 8, 7, 5, 10, 12, 13};

char upper_ascii(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

} // namespace

const codec *codec_for_type(int type)
{
    return type >= first_type && type <= last_type ? &codecs[type - first_type] : nullptr;
}

const codec *codec_for_path(const char *path)
{
    size_t n = path ? std::strlen(path) : 0;
    // A dot two or three characters from the end rules out a reader before a dot four from it
    // can pick one: "x.tf" and "a.b.c" find none.
    if (n > 2 && path[n - 2] == '.')
        return nullptr;
    if (n > 3 && path[n - 3] == '.')
        return nullptr;
    if (!(n > 4 && path[n - 4] == '.'))
        return nullptr;
    const char extension[4] = {upper_ascii(path[n - 3]), upper_ascii(path[n - 2]), upper_ascii(path[n - 1]), 0};
    for (int type : extension_order)
        if (std::strcmp(extension, codecs[type - first_type].name) == 0)
            return &codecs[type - first_type];
    return nullptr;
}

int type_for_name(const char *name)
{
    if (!name || std::strlen(name) != 3)
        return 0;
    for (int type = first_type; type <= last_type; ++type) {
        const char *candidate = codecs[type - first_type].name;
        if (upper_ascii(name[0]) == candidate[0] && upper_ascii(name[1]) == candidate[1] &&
            upper_ascii(name[2]) == candidate[2])
            return type;
    }
    return 0;
}

} // namespace tessoran
