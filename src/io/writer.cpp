/*
 * Holds the steps writers share around their own encoding: checking the record, refusing it in a
 * message box, creating the file, and closing it with the final progress message. The refusals and
 * early exits return 0, so a writer can pass their result straight on; finish_file alone can
 * return 1.
 */
#include "io/writer.h"

#include "io/progress.h"
#include "io/texts.h"

namespace tessoran
{

bool writable(const dibst &dib)
{
    return dib.info && dib.pixels;
}

bool start_writing(const dibst &dib, HWND window, opening_progress opening)
{
    if (opening == opening_progress::before_checks)
        send_progress(window, 0);
    return writable(dib);
}

void send_opening_progress(HWND window)
{
    send_progress(window, 0);
}

bool write_exact(HFILE file, const void *bytes, UINT count)
{
    return _lwrite(file, static_cast<const char *>(bytes), count) == count;
}

int refuse_depth(HWND window, const char *text, box_owner owner)
{
    MessageBoxA(owner == box_owner::host ? window : nullptr, text, texts::wrong_colour_format,
                MB_TASKMODAL | MB_ICONINFORMATION | MB_OK);
    return 0;
}

// Reads dib.info without a check, so writable must have held before. With a limit of 65535, a
// width of 65535 passes and 65536 is refused.
bool too_large(const dibst &dib, int32_t limit)
{
    const BITMAPINFOHEADER &header = dib.info->bmiHeader;
    return header.biWidth > limit || header.biHeight > limit;
}

int refuse_size(HWND window, box_owner owner)
{
    MessageBoxA(owner == box_owner::host ? window : nullptr, texts::too_large_for_format, texts::save_failed_caption,
                MB_TASKMODAL | MB_ICONINFORMATION | MB_OK);
    return 0;
}

int give_up(HWND window, closing_progress closing)
{
    if (closing == closing_progress::sent)
        send_progress(window, 0);
    return 0;
}

HFILE create_file(const char *path, HWND window, closing_progress closing)
{
    HFILE file = _lcreat(path, 0);
    // The closing progress is dealt with here, so a caller that gets HFILE_ERROR returns without
    // calling give_up itself.
    if (file == HFILE_ERROR)
        give_up(window, closing);
    return file;
}

int abandon_file(HFILE file, HWND window, closing_progress closing)
{
    _lclose(file);
    return give_up(window, closing);
}

int finish_file(HFILE file, bool written, HWND window)
{
    // A file that could not be written whole or closed is not reported as saved.
    if (_lclose(file) == HFILE_ERROR)
        written = false;
    send_progress(window, 0);
    return written ? 1 : 0;
}

} // namespace tessoran
