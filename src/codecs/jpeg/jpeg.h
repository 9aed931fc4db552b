// JPEG files: the bridge between the image record and the JPEG codec library, which does all
// decoding and encoding and exchanges 24-bit pixel blocks with the bridge as `jpegst`.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "quendrix.h"

namespace tessoran
{

// The codec's image as a 24-bit record that owns the codec's pixel block and a 40-byte info
// block, or the error form with the codec's reason as its text.
dibst readjpeg(const char *path, HWND window);

// The same for a JPEG file held in memory (the `size` bytes at `data`).
dibst readjpeg_bytes(const uint8_t *data, size_t size, HWND window);

// Saves a 24-bit record through the codec at the process-wide quality and returns the codec's
// result. Other depths are refused with a message box (no owner) before the codec is called and
// before any file is touched; a codec failure shows "Fehler beim Speichern" over the host window.
int writejpeg(const dibst &dib, const char *path, HWND window);

// The quality that JPEG saves use: 75 until SetJPEGQual stores another value 0..100.
int jpeg_quality();

} // namespace tessoran
