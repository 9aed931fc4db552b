/* The few operations of the host system that Quendrix uses: global memory blocks for the pixel
 * block it hands out, and synchronous messages for progress. On Windows they are kernel32's and
 * user32's; elsewhere they are libtessoran's platform layer, so that blocks cross between the two
 * libraries and are counted in one place. */
#ifndef QUENDRIX_HOST_H
#define QUENDRIX_HOST_H

#include "quendrix.h"

#ifdef _WIN32
#define quendrix_alloc(bytes) GlobalAlloc(GMEM_MOVEABLE, (bytes))
#define quendrix_lock(block) ((BYTE *)GlobalLock(block))
#define quendrix_unlock(block) GlobalUnlock(block)
#define quendrix_free(block) GlobalFree(block)
#define quendrix_progress(window, percent) SendMessageA((HWND)(window), WM_USER, (WPARAM)(percent), 0)
#else
#define quendrix_alloc(bytes) tessoran_global_alloc(0x0002u /* movable */, (bytes))
#define quendrix_lock(block) ((BYTE *)tessoran_global_lock(block))
#define quendrix_unlock(block) tessoran_global_unlock(block)
#define quendrix_free(block) tessoran_global_free(block)
#define quendrix_progress(window, percent)                                                                   \
    tessoran_send_message((HWND)(window), 0x0400u, (uintptr_t)(percent), 0)
#endif

#endif
