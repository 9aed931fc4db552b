// OpenDib, SaveDib and the file-dialog filter texts.
#include "image/dib.h"
#include "front/codecs.h"
#include "io/progress.h"

using namespace tessoran;

namespace {

// Each entry is a label and a pattern parted by bars. Counted from 1, open entry n is type code n
// + 1 up to TIF: GIF is entry 4 and code 5.
const char open_filter[] =
    "Alle Grafiken|*.BMP;*.DIB;*.GIF;*.IFF;*.JIF;*.JPG;*.LBM;*.PCX;*.RLE;*.TGA;*.TIF|"
    "BMP - Windows,OS/2 Bitmap|*.BMP|DIB - Windows,OS/2 DIB|*.DIB|"
    "GIF - CompuServe Graphics Interchange|*.GIF|IFF - Amiga|*.IFF|"
    "JIF - JPEG - JFIF Compilant|*.JIF|JPG - JPEG - JFIF Compilant|*.JPG|LBM - Deluxe Paint|*.LBM|"
    "PCX - ZSoft Paintbrush|*.PCX|RLE - Windows RLE|*.RLE|TGA - Truevision Targa|*.TGA|"
    "TIF - Tagged Image File Format|*.TIF|Alle Dateien (*.*)|*.*";

// Without the leading "all graphics" entry, save entry n is type code n + 2: GIF is entry 3 and
// code 5.
const char save_filter[] =
    "BMP - Windows,OS/2 Bitmap|*.BMP|DIB - Windows,OS/2 DIB|*.DIB|"
    "GIF - CompuServe Graphics Interchange|*.GIF|IFF - Amiga|*.IFF|"
    "JIF - JPEG - JFIF Compilant|*.JIF|JPG - JPEG - JFIF Compilant|*.JPG|LBM - Deluxe Paint|*.LBM|"
    "PCX - ZSoft Paintbrush|*.PCX|RLE - Windows RLE|*.RLE|TGA - Truevision Targa|*.TGA|"
    "TIF - Tagged Image File Format|*.TIF|";

// The length without the closing null is pinned, so a changed text fails to compile until the
// number follows.
static_assert(sizeof open_filter - 1 == 437);
static_assert(sizeof save_filter - 1 == 335);

} // namespace

extern "C" {

dibst TESSORAN_API OpenDib(const char *path, int type, HWND window)
{
    send_progress(window, 0);
    const codec *format = codec_for_type(type);
    // A code of 3..13 wins over the extension: type 5 with "a.bmp" reads as GIF, while type 0
    // falls back to BMP.
    if (!format)
        format = codec_for_path(path);
    // A format without a reader yet answers like a name without one.
    if (!format || !format->read)
        return dib_error(nullptr);
    return format->read(path, window);
}

int TESSORAN_API SaveDib(dibst dib, const char *path, int type, HWND window)
{
    send_progress(window, 0);
    const codec *format = codec_for_type(type);
    // Saving needs a valid code, as the path's extension is not consulted.
    if (!format || !format->write)
        return 0;
    return format->write(dib, path, window);
}

const char *TESSORAN_API GetDIBOpenFilter(void)
{
    return open_filter;
}

const char *TESSORAN_API GetDIBSaveFilter(void)
{
    return save_filter;
}

} // extern "C"
