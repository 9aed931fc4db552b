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

// The data ended at row `row` (whose percentage was sent): the rows after it stay as the zeroed
// block has them, so instead of a message per row the host hears the last row's percentage at
// once. A file that declares millions of rows it does not hold costs no more than its bytes.
inline void send_rows_skipped(HWND window, int row, int rows)
{
    if (row < rows - 1)
        send_row_progress(window, rows - 1, rows);
}

} // namespace tessoran
