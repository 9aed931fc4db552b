/*
 * Wraps a format's core in the opening and closing of its file, with progress 0 sent before and
 * after.
 */
#include "io/reader.h"

#include "image/dib.h"
#include "io/bytes.h"
#include "io/progress.h"

namespace tessoran
{

read_result read_file(const char *path, HWND window, read_core core)
{
    send_progress(window, 0);
    // Stands as the answer when the open fails; otherwise the core's result replaces it.
    read_result result{dib_error(nullptr), refusal::cannot_open};
    HFILE file = _lopen(path, OF_READ);
    if (file != HFILE_ERROR) {
        byte_input input;
        initread(input, file);
        result = core(input, window);
        _lclose(file);
    }
    send_progress(window, 0);
    return result;
}

} // namespace tessoran
