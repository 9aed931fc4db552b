/*
 * quendrix.h - the JPEG codec library (Quendrix.dll on Windows, libquendrix.so on Linux).
 *
 * Two functions exchange one plain record, `jpegst`, by value: loadjpeg reads a JPEG file into
 * a 24-bit pixel block that it allocates as a global memory block, and savejpeg writes such a
 * block as a JPEG file; loadjpegmem reads a JPEG file that the caller holds in memory. The pixel block has `height` rows of `stride` bytes, the bottom image row
 * first, three bytes per pixel in the order blue, green, red, and the stride
 * ((width * 24 + 31) / 32) * 4: exactly the pixel block of a 24-bit device-independent bitmap.
 *
 * Progress goes to the host window as WM_USER messages with a percentage (0 to 100) in wParam,
 * per block of scanlines, with 0 before the work starts and 0 again when it ends.
 *
 * Outside Windows Quendrix allocates its blocks and sends its messages through the platform
 * layer of libtessoran (tessoran_global_alloc, tessoran_send_message, ...), so a block it returns
 * is freed by deldib like any other; the process that loads Quendrix provides those functions.
 */
#ifndef QUENDRIX_H
#define QUENDRIX_H

#include <stddef.h>
#include <stdint.h>

#ifdef _WIN32
#include <windows.h>
#define QUENDRIX_API WINAPI
#define QUENDRIX_PUBLIC
#else
#include "tessoran.h"
#define QUENDRIX_API
#define QUENDRIX_PUBLIC __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The longest message text, with its terminating zero. */
#define QUENDRIX_MESSAGE_BYTES 766

/*
 * The record: 796 bytes on 32-bit Windows, crossing the interface by value.
 * Offsets (32-bit): width 0, height 4, stride 8, quality 12, hpixels 16, pixels 20, reserved 24,
 * message 25..790, density_unit 791, x_density 792, y_density 794.
 *
 * The density is the JFIF marker's: the unit (0 none, the densities then give only the pixels'
 * aspect; 1 dots per inch; 2 dots per centimetre) and the horizontal and vertical densities.
 * loadjpeg sets all three from the file's JFIF marker, 0 when it has none. savejpeg writes them
 * when the unit is 1 or 2 and both densities are non-zero, else the marker of a 1:1 aspect and
 * no unit.
 */
typedef struct jpegst {
    int32_t width;   /* pixels per row */
    int32_t height;  /* rows; the pixel block holds them bottom-up */
    int32_t stride;  /* bytes per pixel row */
    int32_t quality; /* savejpeg: 0 to 100 (0 is taken as 1) */
    HGLOBAL hpixels; /* the pixel block; from loadjpeg null exactly when reading failed */
    BYTE *pixels;    /* savejpeg: the locked pixel block it reads from; loadjpeg leaves it null */
    BYTE reserved;
    char message[QUENDRIX_MESSAGE_BYTES]; /* loadjpeg on failure: why, zero-terminated */
    BYTE density_unit;
    WORD x_density;
    WORD y_density;
} jpegst;

#if defined(__cplusplus) && (UINTPTR_MAX == 0xFFFFFFFFu)
static_assert(sizeof(jpegst) == 796, "jpegst is a 796-byte binary interface");
static_assert(offsetof(jpegst, width) == 0 && offsetof(jpegst, height) == 4 &&
                  offsetof(jpegst, stride) == 8 && offsetof(jpegst, quality) == 12 &&
                  offsetof(jpegst, hpixels) == 16 && offsetof(jpegst, pixels) == 20 &&
                  offsetof(jpegst, reserved) == 24 && offsetof(jpegst, message) == 25 &&
                  offsetof(jpegst, density_unit) == 791 && offsetof(jpegst, x_density) == 792 &&
                  offsetof(jpegst, y_density) == 794,
              "jpegst field offsets are a binary interface");
#elif !defined(__cplusplus) && (UINTPTR_MAX == 0xFFFFFFFFu)
_Static_assert(sizeof(jpegst) == 796, "jpegst is a 796-byte binary interface");
_Static_assert(offsetof(jpegst, width) == 0 && offsetof(jpegst, height) == 4 &&
                   offsetof(jpegst, stride) == 8 && offsetof(jpegst, quality) == 12 &&
                   offsetof(jpegst, hpixels) == 16 && offsetof(jpegst, pixels) == 20 &&
                   offsetof(jpegst, reserved) == 24 && offsetof(jpegst, message) == 25 &&
                   offsetof(jpegst, density_unit) == 791 && offsetof(jpegst, x_density) == 792 &&
                   offsetof(jpegst, y_density) == 794,
               "jpegst field offsets are a binary interface");
#endif

/*
 * Reads the JPEG file at `path` (baseline, extended, progressive or arithmetic-coded; grey,
 * YCbCr, RGB, CMYK or YCCK) into a new pixel block, returned unlocked: width, height, stride and
 * hpixels are set, the caller owns the block. Grey images become 24-bit grey; CMYK and YCCK
 * (stored inverted, as Adobe writes them) become R = C*K/255, G = M*K/255, B = Y*K/255, rounded.
 * On failure hpixels is null and `message` says why in the decoder's own words; every block and
 * file taken has been released. Warnings do not fail the read: a file whose image data ends
 * early opens with the rows that arrived and the rest as the decoder fills it (grey); a file with
 * no image data at all, and one whose pixel block would be 2 GiB or more, are failures.
 */
QUENDRIX_PUBLIC jpegst QUENDRIX_API loadjpeg(const char *path, void *window);

/*
 * Reads a JPEG file held in memory, the `size` bytes at `data` (read only, kept by the caller),
 * as loadjpeg reads one from a path: the same record, limits and texts ("No bytes" for a null
 * `data`). For JPEG streams inside other files, such as a bitmap's embedded JPEG.
 */
QUENDRIX_PUBLIC jpegst QUENDRIX_API loadjpegmem(const void *data, size_t size, void *window);

/*
 * Writes the pixel block of `record` (width, height, stride, pixels; read only) as a baseline
 * JFIF file at `record.quality`. Returns 1 when the whole file was written, 0 when not; a file
 * that could not be completed is removed.
 */
QUENDRIX_PUBLIC int QUENDRIX_API savejpeg(const char *path, jpegst record, void *window);

#ifdef __cplusplus
}
#endif

#endif /* QUENDRIX_H */
