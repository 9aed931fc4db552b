// What every reader's edge shares: the table that maps a refusal to the text the format shows,
// and the opening of a file around the reader's core.
//
// A reader lists the reasons whose text is not its format's plain one:
//     constexpr refusal_text pcx_texts[] = {{refusal::truncated, texts::cannot_read}, ...};
// and its edge is
//     read_result r = read_file(path, window, readpcx_from);
//     return r.why == refusal::none ? r.dib : dib_error(text_for(r.why, pcx_texts));
#pragma once

#include <cstddef>

#include "io/refusal.h"
#include "io/stream.h"
#include "io/texts.h"
#include "platform/platform.h"

namespace tessoran
{

// One row of a reader's table: a reason and the text a file refused for it shows.
struct refusal_text {
    refusal why;
    const char *text;
};

// The text of `why` in `table`, or `otherwise` (the format's plain text) where no row names it.
template <size_t N>
constexpr const char *text_for(refusal why, const refusal_text (&table)[N],
                               const char *otherwise = texts::bad_format)
{
    for (const refusal_text &row : table)
        if (row.why == why)
            return row.text;
    return otherwise;
}

// A reader's core: the record read from `input` (at the file's first byte), or the reason.
using read_core = read_result (*)(byte_input &input, HWND window);

// Sends progress 0, opens the file at `path` and hands it to `core` through the 256-byte
// buffered reader, closes it and sends progress 0 again. A file that cannot be opened is
// refused as cannot_open (the error form without a text); the core is not called.
read_result read_file(const char *path, HWND window, read_core core);

} // namespace tessoran
