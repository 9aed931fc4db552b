// Why a reader refused a file. A reader's checks return one of these; the reader's edge maps it
// to the one text its format shows (the BMP and GIF readers have a single text for all), and
// tests name the reason they expect, so a file refused for the wrong reason fails its test.
#pragma once

#include "tessoran.h"

namespace tessoran {

enum class refusal {
    none,            // not refused
    cannot_open,     // the file could not be opened
    not_this_format, // the signature, magic number or form type is not the format's
    unsupported,     // a variant the reader does not decode: depth, compression, planes, ...
    bad_size,        // a width or height of 0, negative, or too large for a record
    bad_header,      // header fields that contradict each other or point where nothing can be
    truncated,       // the file ends before data the reader cannot do without
    bad_data,        // the coded image data is damaged beyond what the reader repairs
    no_memory,       // a block could not be allocated
    bad_palette,     // a colour map of a size, start or entry size the reader does not take
    embedded,        // the image data is a whole file of another format, which the detail names
};

// The enumerator's name, for test messages.
constexpr const char *refusal_name(refusal why)
{
    switch (why) {
    case refusal::none: return "none";
    case refusal::cannot_open: return "cannot_open";
    case refusal::not_this_format: return "not_this_format";
    case refusal::unsupported: return "unsupported";
    case refusal::bad_size: return "bad_size";
    case refusal::bad_header: return "bad_header";
    case refusal::truncated: return "truncated";
    case refusal::bad_data: return "bad_data";
    case refusal::no_memory: return "no_memory";
    case refusal::bad_palette: return "bad_palette";
    case refusal::embedded: return "embedded";
    }
    return "?";
}

// What a reader's core hands its edge: the record, or the error form (without a text: the
// edge gives it) and the reason, and for a reason whose text names something of the file, that
// name (TIFF's compression).
struct read_result {
    dibst dib;
    refusal why;
    const char *detail = nullptr;
};

// The result of a core that refused the file for `why`.
read_result refused(refusal why, const char *detail = nullptr);

} // namespace tessoran
