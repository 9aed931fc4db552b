// What every reader's edge shares: the opening of a file around the reader's core, and the
// table that maps a refusal to the text the format shows.
//
// A reader lists its plain text and the reasons whose text is not that one:
//     constexpr refusal_text pcx_rows[] = {{refusal::truncated, texts::cannot_read}, ...};
//     constexpr reader_texts pcx_texts{texts::bad_format, pcx_rows};
// and its edge is
//     return record_or_text(read_file(path, window, pcx_decode), pcx_texts);
#pragma once

#include <cstddef>
#include <span>

#include "io/refusal.h"
#include "io/stream.h"
#include "io/texts.h"
#include "platform/platform.h"

namespace tessoran
{

// One row of a reader's table: a reason and the text a file refused for it shows. A row with
// `after` is the text of a result that carries a detail (read_result::detail): the text, the
// detail and `after`; a row without it is the text of a result without one.
struct refusal_text {
    refusal why;
    const char *text;
    const char *after = nullptr;
};

// A reader's texts: the one it shows where no row names the reason, and the rows.
struct reader_texts {
    const char *plain;
    std::span<const refusal_text> rows;
};

// The text of a refusal without a detail: the row that names `why`, else the plain text.
const char *text_for(refusal why, const reader_texts &texts);

// The edge's result: the record, or the error form with the text of the reason (and of the
// detail the core named, such as a compression the reader does not decode).
dibst record_or_text(const read_result &result, const reader_texts &texts);

// How far the pixels a file declares may pass what its bytes can fill at the format's densest
// coding, before the reader refuses the picture as too large (bad_size) instead of taking its
// block: a file cut short by a failed download still opens, its missing rows blank, while a few
// bytes cannot claim a block of gigabytes.
constexpr uint64_t declared_size_allowance = 1 << 20;

// A reader's core: the record read from `input` (at the file's first byte), or the reason. It
// sends the row progress; the 0 before and after are the edge's.
using read_core = read_result (*)(byte_input &input, HWND window);

// How read_file reads a file. The plain steps are those of most readers; the others are what
// hosts have long seen from a format's reader and stay so.
struct file_reading {
    // Bytes asked of each _lread: a whole buffer (how many bytes one _lread moves is not
    // something a host sees; the bytes read are the same at any block).
    uint32_t block = sizeof(byte_input::buffer);
    // Progress 0 before the core runs (the BMP reader sends none: the closing 0 only).
    bool opening_progress = true;
    // The progress messages also for a file that cannot be opened (the GIF reader sends none).
    bool progress_if_unopened = true;
};

// Sends progress 0, opens the file at `path` and hands it to `core` through a byte input that
// asks `how.block` bytes of each _lread, closes it and sends progress 0 again. A file that cannot
// be opened is refused as cannot_open, and an input that cannot be allocated as no_memory; the
// core is not called.
read_result read_file(const char *path, HWND window, read_core core, const file_reading &how = {});

} // namespace tessoran
