// Saving through a temporary file beside the target, renamed over it only when the writer
// reports success: a failed save leaves OUT as it was, or absent when it was absent.
#pragma once

#include <string>

#include "tessoran.h"

namespace cli {

enum class save_result {
    written,
    refused,     // SaveDib returned 0 (no writer, the depth refused, or the file not written)
    no_place,    // no temporary file could be made beside the target
    not_renamed, // written, but the rename over the target failed
};

save_result save_atomically(const dibst &dib, const std::string &path, int type, HWND window, std::string &reason);

} // namespace cli
