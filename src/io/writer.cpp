/*
 * Gives the format writers their common start, refusals and end. Once create_file succeeds, the
 * handle must go to either abandon_file or finish_file, and only once, since each closes it and
 * sends the closing progress message.
 */
#include "io/writer.h"

#include "io/progress.h"
#include "io/texts.h"

namespace tessoran
{

bool start_writing(const dibst &dib, HWND window)
{
    send_progress(window, 0);
    return dib.info && dib.pixels;
}

bool write_exact(HFILE file, const void *bytes, UINT count)
{
    return _lwrite(file, static_cast<const char *>(bytes), count) == count;
}

int refuse_depth(HWND window, const char *text)
{
    MessageBoxA(window, text, texts::wrong_colour_format, MB_TASKMODAL | MB_ICONINFORMATION | MB_OK);
    return 0;
}

HFILE create_file(const char *path, HWND window)
{
    HFILE file = _lcreat(path, 0);
    // The caller has no handle to finish after this failure, so the last progress message is sent
    // here.
    if (file == HFILE_ERROR)
        send_progress(window, 0);
    return file;
}

int abandon_file(HFILE file, HWND window)
{
    _lclose(file);
    send_progress(window, 0);
    return 0;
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
