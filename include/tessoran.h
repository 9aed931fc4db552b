/*
 * tessoran.h - the public interface of the Tessoran raster-image library.
 *
 * One C header for hosts on Windows (Tessoran.dll, 32-bit) and Linux (libtessoran.so).
 * It declares the image record `dibst`, the exported functions, and outside Windows the
 * Windows types they use plus a small host API that stands in for windows, message boxes,
 * beeps and device contexts.
 *
 * Ownership: every `dibst` returned by newdib, OpenDib, DIBHalftoneDIB, DIBHalftoneDIBXY and
 * (outside Windows) tessoran_adaptive_palette belongs to the caller, who releases it exactly
 * once with deldib. Copies passed by value share the same pixel block, so drawing into any
 * copy changes the one image.
 *
 * Failure: a reader reports failure by a null `pixels` pointer; the reason is a zero-terminated
 * German text (Windows-1252) stored in place of the palette entries, see dib_error_text(), and
 * outside Windows tessoran_error_text_utf8() gives it in UTF-8.
 *
 * Threads: every function keeps its working state in the call, so any number of threads may
 * call the library at once on different records and files. The one value shared by the
 * process is the JPEG quality of SetJPEGQual (read and written atomically). Two threads that
 * draw into the same image at once must take turns themselves.
 *
 * Tessoran is released under the MIT licence; see LICENSE (LICENSE.txt in the Windows zip).
 * Copyright (c) 2026 the Tessoran developers.
 */
#ifndef TESSORAN_H
#define TESSORAN_H

#include <stddef.h>
#include <stdint.h>

#ifdef _WIN32
#include <windows.h>
#define TESSORAN_API WINAPI
#define TESSORAN_PUBLIC
#else
#define TESSORAN_API
#define TESSORAN_PUBLIC __attribute__((visibility("default")))

/* Windows types, with the layouts the library and its files rely on. */
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t COLORREF;
typedef struct tessoran_window *HWND;
typedef struct tessoran_dc *HDC;
typedef struct tessoran_palette *HPALETTE;
typedef struct tessoran_global *HGLOBAL;

typedef struct tagBITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
} BITMAPINFOHEADER;

typedef struct tagRGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
} RGBQUAD;

typedef struct tagBITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
} BITMAPINFO;

typedef struct tagPALETTEENTRY {
    BYTE peRed;
    BYTE peGreen;
    BYTE peBlue;
    BYTE peFlags;
} PALETTEENTRY;
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The image record: 1084 bytes on 32-bit Windows, crossing the interface by value.
 * Offsets (32-bit): info 0, hpixels 4, hinfo 8, pixels 12, stride 16, haspalette 20,
 * palversion 22, palcount 24, palentries 26 (a LOGPALETTE from offset 22), hpalette 1052,
 * extra 1056..1083.
 */
typedef struct dibst {
    BITMAPINFO *info;           /* locked info block: header, then the colour table */
    HGLOBAL hpixels;            /* pixel block; null in the error form */
    HGLOBAL hinfo;              /* info block (1064 bytes from newdib) */
    BYTE *pixels;               /* locked pixel block, bottom row first; null marks failure */
    int32_t stride;             /* bytes per row: ((width * bits + 31) / 32) * 4 */
    BYTE haspalette;            /* non-zero: palversion..palentries and hpalette are valid */
    BYTE pad0;
    WORD palversion;            /* 0x300 */
    WORD palcount;              /* 1..256 entries */
    PALETTEENTRY palentries[256]; /* red, green, blue, 0; the error text in the error form */
    BYTE pad1[2];
    HPALETTE hpalette;          /* created from the LOGPALETTE at palversion */
    int32_t extra[7];           /* carried for the host: 1, 0, 0, 0, 0, 0, 0 from newdib */
} dibst;

#if defined(__cplusplus) && (UINTPTR_MAX == 0xFFFFFFFFu)
static_assert(sizeof(dibst) == 1084, "dibst is a 1084-byte binary interface");
static_assert(offsetof(dibst, info) == 0 && offsetof(dibst, hpixels) == 4 &&
                  offsetof(dibst, hinfo) == 8 && offsetof(dibst, pixels) == 12 &&
                  offsetof(dibst, stride) == 16 && offsetof(dibst, haspalette) == 20 &&
                  offsetof(dibst, palversion) == 22 && offsetof(dibst, palcount) == 24 &&
                  offsetof(dibst, palentries) == 26 && offsetof(dibst, hpalette) == 1052 &&
                  offsetof(dibst, extra) == 1056,
              "dibst field offsets are a binary interface");
#elif !defined(__cplusplus) && (UINTPTR_MAX == 0xFFFFFFFFu)
_Static_assert(sizeof(dibst) == 1084, "dibst is a 1084-byte binary interface");
#endif

/* The reason text of an error-form record (empty when no reader was found). */
#define dib_error_text(dib) ((const char *)(dib).palentries)

/* Bitmaps. newdib creates a blank image (zero pixels) with count colours taken from byte 40
 * on of `colours`, or with the default palette of the depth when count is 0: black and white
 * at 1 bit, 16 greys (0..240) at 4 bits, 256 greys at 8 bits, none at 24 bits. When the
 * blocks cannot be allocated it returns the error form with an empty text. */
TESSORAN_PUBLIC dibst TESSORAN_API newdib(int width, int height, int bits, const BITMAPINFO *colours,
                                          int count);
TESSORAN_PUBLIC void TESSORAN_API deldib(dibst dib);

/* The file type codes of OpenDib and SaveDib. Every code reads and writes; the reader takes the
 * format's common variants into a 1-, 4-, 8- or 24-bit record, the writer takes the depths named
 * here and refuses the others with a message box. Readers keep the file's resolution in the
 * record's biXPelsPerMeter and biYPelsPerMeter (0 when it has none); the BMP, PCX, JPEG (JFIF
 * density), TIFF and PNG (pHYs) writers store the record's (TIFF 72 dpi for a record without
 * one). */
typedef enum tessoran_type {
    TESSORAN_TYPE_BMP = 3,  /* Windows and OS/2 bitmap; writes 1, 4, 8 and 24 bits */
    TESSORAN_TYPE_DIB = 4,  /* the same, by another extension */
    TESSORAN_TYPE_GIF = 5,  /* GIF87a and GIF89a; writes 4 and 8 bits */
    TESSORAN_TYPE_IFF = 6,  /* IFF ILBM and PBM; writes 4 and 8 bits as ILBM */
    TESSORAN_TYPE_JIF = 7,  /* JPEG (JFIF), through Quendrix; writes 24 bits */
    TESSORAN_TYPE_JPG = 8,  /* the same, by another extension */
    TESSORAN_TYPE_LBM = 9,  /* IFF, by another extension */
    TESSORAN_TYPE_PCX = 10, /* ZSoft PCX; writes 4, 8 and 24 bits */
    TESSORAN_TYPE_RLE = 11, /* BMP, by another extension */
    TESSORAN_TYPE_TGA = 12, /* Truevision TGA; writes 8 and 24 bits */
    TESSORAN_TYPE_TIF = 13, /* TIFF; writes 4, 8 and 24 bits */
    TESSORAN_TYPE_PNG = 15  /* PNG, through libspng; writes 1, 4 and 8 bits as palette files, 24 as RGB */
} tessoran_type;

/* Files. type is one of the codes above; any other value lets OpenDib choose by the
 * three-letter extension, and makes SaveDib return 0. Progress goes to `window` as WM_USER
 * messages with the percentage in wParam. SaveDib returns 1 when written. */
TESSORAN_PUBLIC dibst TESSORAN_API OpenDib(const char *path, int type, HWND window);
TESSORAN_PUBLIC int TESSORAN_API SaveDib(dibst dib, const char *path, int type, HWND window);
TESSORAN_PUBLIC const char *TESSORAN_API GetDIBOpenFilter(void);
TESSORAN_PUBLIC const char *TESSORAN_API GetDIBSaveFilter(void);
/* The JPEG quality of every JPEG save in the process, 75 at first: a value 0..100 is stored,
 * any other is ignored. Returns the value passed, in both cases. */
TESSORAN_PUBLIC int TESSORAN_API SetJPEGQual(int quality);

/* Pixels. Coordinates: x from the left, y from the top (rows are stored bottom-up). Colours:
 * a palette index at 1, 4 and 8 bits; a COLORREF 0x00BBGGRR at 24 bits. Pixels outside the
 * rows' bytes and other depths are ignored (getpixel returns 0). setpixel returns 0. */
TESSORAN_PUBLIC int TESSORAN_API setpixel(dibst dib, int x, int y, int colour);
TESSORAN_PUBLIC int TESSORAN_API getpixel(dibst dib, int x, int y);
/* base raised to exponent, as the C library's pow. */
TESSORAN_PUBLIC double TESSORAN_API power(double base, double exponent);

/* Shapes, with setpixel's coordinates, colours and clipping; corners given in any order, both
 * included. ellipse writes the colour's low 8 bits, FilledEllipse the whole colour; a box of zero
 * width or height draws no ellipse. */
TESSORAN_PUBLIC void TESSORAN_API line(dibst dib, int x1, int y1, int x2, int y2, int colour);
TESSORAN_PUBLIC void TESSORAN_API rechteck(dibst dib, int x1, int y1, int x2, int y2, int colour);
TESSORAN_PUBLIC void TESSORAN_API recht_filled(dibst dib, int x1, int y1, int x2, int y2, int colour);
TESSORAN_PUBLIC void TESSORAN_API ellipse(dibst dib, int x1, int y1, int x2, int y2, int colour);
TESSORAN_PUBLIC void TESSORAN_API FilledEllipse(dibst dib, int x1, int y1, int x2, int y2, int colour);
/* The outline of the ellipse in the box, each point inverted once on the device context. */
TESSORAN_PUBLIC void TESSORAN_API ScreenEllipse(HDC dc, int x1, int y1, int x2, int y2);

/* Flood fill of the 4-connected region around the seed (x, y) of `target`.
 * A pixel belongs to the region when it matches the seed's value (tolerance 0: equal; tolerance
 * t > 0: each colour channel within t of the seed's, the palette colours below 24 bits; t < 0:
 * nothing matches) or, with use_mask non-zero, when `mask` holds 0 there: the fill then passes
 * through without painting. Region pixels whose mask holds 1 (all of them without a mask) are
 * painted c1, and `mark` (the target's size, any depth, all 0 on entry) gets 1 on the whole region.
 * kind 1 repaints the region with `pattern`, tiled from the top left of the painted pixels' box;
 * kind 2 with a linear gradient from c1 to c2 (direction: where c1 lies, 0 top left, 1 top,
 * 2 top right, 3 right, 4 bottom right, 5 bottom, 6 bottom left, other values left), 3 a box,
 * 4 a radial and 5 an angular gradient, 6 and above the linear one from the left. Gradients never
 * paint c1 itself. Repainting happens at 4, 8 and 24 bits when the painted pixels span two rows
 * and two columns or more; it walks down freely but up only where the mask holds 1, and clears
 * the marks of what it repaints. A seed outside the image changes nothing; a pattern without
 * pixels leaves the fill flat. */
TESSORAN_PUBLIC void TESSORAN_API filldib(dibst target, int x, int y, int c1, int c2, int tolerance,
                                          dibst mask, int use_mask, dibst mark, int kind, int direction,
                                          dibst pattern);

/* A new 8-bit record on the fixed 256-colour halftone palette, dithered from a 24-bit source
 * (at its size, or resampled to width x height). The source is not changed. Any other source
 * gives the error form with an empty text. */
TESSORAN_PUBLIC dibst TESSORAN_API DIBHalftoneDIB(dibst source);
TESSORAN_PUBLIC dibst TESSORAN_API DIBHalftoneDIBXY(dibst source, int width, int height);

#ifndef _WIN32
/* Host API outside Windows. */
typedef intptr_t (*TESSORAN_WNDPROC)(HWND hwnd, unsigned int msg, uintptr_t wparam, intptr_t lparam);
typedef int (*TESSORAN_MSGBOXPROC)(HWND owner, const char *text, const char *caption, unsigned int flags,
                                   void *user);
typedef void (*TESSORAN_BEEPPROC)(unsigned int type, void *user);
struct tessoran_resources {
    int global_blocks;
    int palettes;
    int files;
};

/* A host window: SendMessageA to it calls proc synchronously. A null window receives nothing. */
TESSORAN_PUBLIC HWND tessoran_create_window(TESSORAN_WNDPROC proc, void *user);
TESSORAN_PUBLIC void *tessoran_window_user(HWND hwnd);
TESSORAN_PUBLIC void tessoran_destroy_window(HWND hwnd);
/* Receives every message box (texts in Windows-1252); null restores the default, which prints
 * "caption: text" to standard error in UTF-8. The handler's result is what MessageBoxA returns. */
TESSORAN_PUBLIC void tessoran_set_message_box_handler(TESSORAN_MSGBOXPROC proc, void *user);
/* Receives every MessageBeep; the default does nothing. */
TESSORAN_PUBLIC void tessoran_set_beep_handler(TESSORAN_BEEPPROC proc, void *user);
/* A 32-bit pixel surface (0x00RRGGBB per pixel, all 0 at first) for InvertRect and ScreenEllipse. */
TESSORAN_PUBLIC HDC tessoran_create_memory_dc(int width, int height);
TESSORAN_PUBLIC void tessoran_delete_dc(HDC dc);
TESSORAN_PUBLIC uint32_t tessoran_dc_pixel(HDC dc, int x, int y);
TESSORAN_PUBLIC void tessoran_dc_set_pixel(HDC dc, int x, int y, uint32_t value);
/* Copies up to count entries from start on; returns how many were copied, like GetPaletteEntries. */
TESSORAN_PUBLIC int tessoran_palette_entries(HPALETTE palette, int start, int count, PALETTEENTRY *out);
/* Live global memory blocks, palettes and open files of the library. */
TESSORAN_PUBLIC struct tessoran_resources tessoran_resource_counts(void);

/* The reason text of an error-form record in UTF-8 (dib_error_text() is Windows-1252): up to
 * size - 1 bytes of it, never part of a character, and a terminating zero go into buffer (when
 * size is 0, nothing). Returns the length of the whole text in UTF-8, without the zero, so a
 * result of size or more means the buffer was too short; a record that is not the error form
 * has no text and gives 0. Texts are at most 1023 bytes of Windows-1252, at most 3069 of UTF-8. */
TESSORAN_PUBLIC size_t tessoran_error_text_utf8(dibst dib, char *buffer, size_t size);

/* A new 8-bit record on up to 256 colours chosen for a 24-bit source (Wu's variance-minimising
 * cuts of its colour histogram), each pixel mapped to its nearest colour, with Floyd-Steinberg
 * error diffusion when dither is not 0. A source of 256 colours or fewer keeps exactly its own
 * colours, in ascending 0xRRGGBB order, and is not dithered; the entries past them are black.
 * The source is not changed; the caller releases the result with deldib. Any source but a
 * 24-bit record of positive size gives the error form with an empty text; no memory, the error
 * form with the library's memory text. */
TESSORAN_PUBLIC dibst tessoran_adaptive_palette(dibst source, int dither);

/* The layer's global memory blocks and window messages, as GlobalAlloc, GlobalLock,
 * GlobalUnlock, GlobalFree and SendMessageA. The JPEG codec library (libquendrix.so) allocates
 * the pixel blocks it returns and sends its progress through these, so its blocks are counted
 * and freed by deldib like the library's own. */
TESSORAN_PUBLIC HGLOBAL tessoran_global_alloc(unsigned int flags, size_t bytes);
TESSORAN_PUBLIC void *tessoran_global_lock(HGLOBAL block);
TESSORAN_PUBLIC int tessoran_global_unlock(HGLOBAL block);
TESSORAN_PUBLIC HGLOBAL tessoran_global_free(HGLOBAL block);
TESSORAN_PUBLIC intptr_t tessoran_send_message(HWND window, unsigned int message, uintptr_t wparam,
                                               intptr_t lparam);
#endif

#ifdef __cplusplus
}
#endif

#endif /* TESSORAN_H */
