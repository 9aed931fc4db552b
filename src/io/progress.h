// Progress messages to the host window: WM_USER with the percentage in wParam, lParam 0.
#pragma once

#include "platform/platform.h"

namespace tessoran {

inline void send_progress(HWND window, int percent)
{
    SendMessageA(window, WM_USER, WPARAM(percent), 0);
}

// Percentage before row `row` of `rows`: row * 100 / (rows - 1), and 100 for a one-row image.
inline int row_percent(int row, int rows)
{
    return rows <= 1 ? 100 : int(int64_t(row) * 100 / (rows - 1));
}

inline void send_row_progress(HWND window, int row, int rows)
{
    send_progress(window, row_percent(row, rows));
}

} // namespace tessoran
