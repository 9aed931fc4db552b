#include "io/reader.h"

#include <cstring>
#include <memory>
#include <new>

#include "image/dib.h"
#include "io/progress.h"

namespace tessoran
{

read_result refused(refusal why, const char *detail)
{
    return {dib_error(nullptr), why, detail};
}

const char *text_for(refusal why, const reader_texts &texts)
{
    for (const refusal_text &row : texts.rows)
        if (row.why == why && !row.after)
            return row.text;
    return texts.plain;
}

dibst record_or_text(const read_result &result, const reader_texts &texts)
{
    if (result.why == refusal::none)
        return result.dib;
    if (result.detail)
        for (const refusal_text &row : texts.rows)
            if (row.why == result.why && row.after) {
                // The text of the error form holds at most 1023 bytes; these are far shorter.
                char text[1024] = {};
                std::strncat(text, row.text, sizeof text - 1);
                std::strncat(text, result.detail, sizeof text - 1 - std::strlen(text));
                std::strncat(text, row.after, sizeof text - 1 - std::strlen(text));
                return dib_error(text);
            }
    return dib_error(text_for(result.why, texts));
}

read_result read_file(const char *path, HWND window, read_core core, const file_reading &how)
{
    HFILE file = _lopen(path, OF_READ);
    if (file == HFILE_ERROR) {
        if (how.progress_if_unopened) {
            if (how.opening_progress)
                send_progress(window, 0);
            send_progress(window, 0);
        }
        return {dib_error(nullptr), refusal::cannot_open};
    }
    if (how.opening_progress)
        send_progress(window, 0);
    // The input's buffer is a block of its own rather than a part of the caller's stack, which
    // the readers need for their own state.
    read_result result{dib_error(nullptr), refusal::no_memory};
    std::unique_ptr<byte_input> input(new (std::nothrow) byte_input);
    if (input) {
        input_from_file(*input, file, how.block);
        result = core(*input, window);
    }
    _lclose(file);
    send_progress(window, 0);
    return result;
}

} // namespace tessoran
