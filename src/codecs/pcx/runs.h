// The run-length codes of PCX lines turned into their bytes, apart so that the tests can hold
// the vector decoder against the plain one byte for byte.
//
// A code byte c of 0xC0 or more gives c - 0xC0 copies (one when that is 0) of the byte after it;
// any other byte is one copy of itself. A run may go on past the end of a line into the next.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessoran::pcx {

// The copies that the run code `code` (0xC0 or more) gives.
inline uint32_t copies_of(uint8_t code)
{
    return code > 0xC0 ? code - 0xC0u : 1;
}

// Bytes past the end of the output that the decoders may write (and leave undefined).
constexpr size_t line_slack = 32;

// A run still to deliver: `count` copies of `value`.
struct pending_run {
    uint32_t count = 0;
    uint8_t value = 0;
};

// Where a decoding stopped: the input bytes used and the output bytes made.
struct expanded {
    size_t used;
    size_t made;
};

// Decodes the codes in `in` (`size` bytes) into `out` until `room` bytes are made, the codes are
// used up, or the next code is a run whose byte is not in `in`. A run that passes `room` is
// cut there and the rest of it left in `rest` (which must be empty on entry). `out` has
// line_slack bytes past `room`.
expanded expand_runs(const uint8_t *in, size_t size, uint8_t *out, size_t room, pending_run &rest);

// The vector sets of the decoder; expand_runs uses the best one the processor runs.
enum class vector_set { plain, ssse3, avx2 };

// expand_runs with the given set: false, with nothing done, where the build or the processor
// lacks it. `plain` is one code at a time, the reference for the others.
bool expand_runs_using(vector_set set, const uint8_t *in, size_t size, uint8_t *out, size_t room, pending_run &rest,
                       expanded &result);

} // namespace tessoran::pcx
