/*
 * Finds the reader and writer of a file format from its type code or from a path's extension. A
 * path is first turned into a code by the list in format_names, and codec_for_type then picks the
 * row from constant tables. Static assertions tie the rows, that list and the public type codes
 * together, so a misplaced name stops the build.
 */
#include "front/codecs.h"
#include "front/bitmaps.h"
#include "front/format_names.h"

#include "codecs/bmp/bmp.h"
#include "codecs/gif/gif.h"
#include "codecs/iff/iff.h"
#include "codecs/jpeg/jpeg.h"
#include "codecs/pcx/pcx.h"
#include "codecs/png/png.h"
#include "codecs/tga/tga.h"
#include "codecs/tiff/tiff.h"

namespace tessoran {

namespace {

// Indexed by type code - 3. A codec issue fills in its reader and writer here.
constexpr codec codecs[] = {
    {"BMP", read_bitmap, writebmp}, // 3
    {"DIB", read_bitmap, writebmp}, // 4
    {"GIF", readgif, writegif}, // 5
    {"IFF", readiff, writeiff}, // 6
    {"JIF", readjpeg, writejpeg}, // 7
    {"JPG", readjpeg, writejpeg}, // 8
    {"LBM", readiff, writeiff}, // 9
    {"PCX", readpcx, writepcx}, // 10
    {"RLE", read_bitmap, writebmp}, // 11
    {"TGA", readtga, writetga}, // 12
    {"TIF", readtiff, writetiff}, // 13
};
// codec_for_type checks a code only against first_type and last_type, so a shorter table would be
// read past its end.
static_assert(sizeof codecs / sizeof codecs[0] == last_type - first_type + 1);
// As a row of the array, code 15 would be index 12 and need a filler at index 11 for code 14.
constexpr codec png_codec = {"PNG", readpng, writepng}; // 15
static_assert(first_type == format_names::first_type && last_type == format_names::last_type &&
              png_type == format_names::png_type);

// The rows carry the names of the shared list, in its order.
constexpr bool rows_named_as_listed()
{
    // The fourth character compared is the terminating null, so a longer name in a row fails too.
    for (int type = first_type; type <= last_type; ++type)
        for (int i = 0; i < 4; ++i)
            if (codecs[type - first_type].name[i] != format_names::name_of(type)[i])
                return false;
    return true;
}
static_assert(rows_named_as_listed());

// The header's named codes are the codes of the list.
static_assert(TESSORAN_TYPE_BMP == first_type && TESSORAN_TYPE_TIF == last_type);
static_assert(format_names::type_for_name("BMP") == TESSORAN_TYPE_BMP &&
              format_names::type_for_name("DIB") == TESSORAN_TYPE_DIB &&
              format_names::type_for_name("GIF") == TESSORAN_TYPE_GIF &&
              format_names::type_for_name("IFF") == TESSORAN_TYPE_IFF &&
              format_names::type_for_name("JIF") == TESSORAN_TYPE_JIF &&
              format_names::type_for_name("JPG") == TESSORAN_TYPE_JPG &&
              format_names::type_for_name("LBM") == TESSORAN_TYPE_LBM &&
              format_names::type_for_name("PCX") == TESSORAN_TYPE_PCX &&
              format_names::type_for_name("RLE") == TESSORAN_TYPE_RLE &&
              format_names::type_for_name("TGA") == TESSORAN_TYPE_TGA &&
              format_names::type_for_name("TIF") == TESSORAN_TYPE_TIF &&
              format_names::type_for_name("PNG") == TESSORAN_TYPE_PNG && png_type == TESSORAN_TYPE_PNG);

} // namespace

const codec *codec_for_type(int type)
{
    if (type == png_type)
        return &png_codec;
    // Code 8 gives index 5, the JPG row; 0 and 14 give null.
    return type >= first_type && type <= last_type ? &codecs[type - first_type] : nullptr;
}

const codec *codec_for_path(const char *path)
{
    // A null path or unmatched extension yields code 0, which becomes null here: "photo.jpeg"
    // finds no codec.
    return codec_for_type(format_names::type_for_path(path));
}

int type_for_name(const char *name)
{
    // The qualifier matters: without it this function would call itself.
    return format_names::type_for_name(name);
}

} // namespace tessoran
