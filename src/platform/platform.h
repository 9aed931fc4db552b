// The Windows operations the library uses, by their Windows names.
// On Windows this is <windows.h> itself. Elsewhere it declares the project's own layer
// (platform_posix.cpp), which behaves like a 32-bit Windows process where the library can tell:
// integer file handles, movable global blocks with lock counts, palettes, synchronous window
// messages, message boxes, beeps and memory device contexts.
#pragma once

#include "tessoran.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdint>
#include <vector>

typedef unsigned int UINT;
typedef int BOOL;
typedef int HFILE;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef void *LPVOID;
typedef void *HGDIOBJ;
typedef uintptr_t SIZE_T;

constexpr HFILE HFILE_ERROR = -1;
constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
constexpr UINT WM_USER = 0x0400;
constexpr UINT MB_OK = 0x0000;
constexpr UINT MB_ICONERROR = 0x0010;
constexpr UINT MB_ICONINFORMATION = 0x0040;
constexpr UINT MB_TASKMODAL = 0x2000;
constexpr int OF_READ = 0;
constexpr int NULLREGION = 1;   // GetClipBox: nothing visible (0 is an error)
constexpr int SIMPLEREGION = 2;

struct RECT {
    LONG left, top, right, bottom;
};

struct LOGPALETTE {
    WORD palVersion;
    WORD palNumEntries;
    PALETTEENTRY palPalEntry[1];
};

// The names below are Windows' own; they live in a namespace so that they stay inside the
// library, and the using-directive gives the logic the same spelling as on Windows.
namespace tessoran_platform {
HFILE _lopen(const char *path, int mode);
HFILE _lcreat(const char *path, int attribute);
UINT _lread(HFILE file, void *buffer, UINT count);
UINT _lwrite(HFILE file, const char *buffer, UINT count);
LONG _llseek(HFILE file, LONG offset, int origin);
HFILE _lclose(HFILE file);

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
LPVOID GlobalLock(HGLOBAL block);
BOOL GlobalUnlock(HGLOBAL block);
HGLOBAL GlobalFree(HGLOBAL block);
SIZE_T GlobalSize(HGLOBAL block);

HPALETTE CreatePalette(const LOGPALETTE *palette);
BOOL DeleteObject(HGDIOBJ object);
UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY *out);

LRESULT SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
int MessageBoxA(HWND owner, const char *text, const char *caption, UINT flags);
BOOL MessageBeep(UINT type);
int InvertRect(HDC dc, const RECT *rect);
int GetClipBox(HDC dc, RECT *rect);

// For tests: every _lread and _lwrite call, in order, while a trace is installed.
struct FileCall {
    char op;        // 'r' for _lread, 'w' for _lwrite
    UINT requested; // byte count passed
    UINT result;    // byte count returned
};
void trace_file_calls(std::vector<FileCall> *sink); // null stops tracing
#ifdef TESSORAN_TEST_FAULTS
// For tests (only the static library that tests link has these): the n-th GlobalAlloc and the
// m-th CreatePalette from now on (counted from 1; 0 for none) fail as they do when memory is
// short, and the calls of each since then are counted.
void plan_faults(long block_call, long palette_call);
struct fault_counts {
    long blocks, palettes;
};
fault_counts faults_counted();
#endif
#ifdef TESSORAN_FUZZ_BLOCKS
// The largest global block asked for since the last call (refused ones included): the pixel
// block a file's header declared, which the fuzz driver allows a reader beside its heap.
SIZE_T take_largest_block_asked();
// Blocks of more than `bytes` are refused from now on (64 KiB unless set): a target whose reader
// still spends its runs filling pixels at 64 KiB sets less once, before its first input.
void set_fuzz_block_limit(SIZE_T bytes);
#endif
} // namespace tessoran_platform

using namespace tessoran_platform;
#endif
