// ByteRun1, the run-length coding of IFF plane rows, decoded from the bytes at hand; apart so
// that the tests can hold the vector decoder against the plain one byte for byte.
//
// A control byte n is followed, for n = 0..127, by n + 1 bytes taken as they are; for n =
// -1..-127 by one byte taken 1 - n times; -128 is followed by nothing. A run that reaches past the
// end of the row is cut there (the bytes of a literal run beyond it are passed over).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessoran::iff {

// Bytes past the end of the row that the decoders may write (and leave undefined).
constexpr size_t row_slack = 32;

// The longest run in the input: a control byte and 128 bytes.
constexpr size_t longest_run = 129;

// Where a decoding stopped: the input bytes used and the row bytes made.
struct unpacked {
    size_t used;
    uint32_t made;
};

// Decodes runs from `in` (`size` bytes) into `out` while fewer than `count` bytes are made and a
// run of any length is whole in the bytes left (longest_run of them). `out` has row_slack bytes
// past `count`.
unpacked unpack_runs(const uint8_t *in, size_t size, uint8_t *out, uint32_t count);

// The vector sets of the decoders: unpack_runs uses the best one the build runs, the plane
// transpose the best one the processor runs.
enum class vector_set { plain, sse2, avx2 };

// unpack_runs with the given set: false, with nothing done, where the build lacks it (it has no
// AVX2 form). `plain` copies each run with memcpy or memset, the reference for the others.
bool unpack_runs_using(vector_set set, const uint8_t *in, size_t size, uint8_t *out, uint32_t count,
                       unpacked &result);

} // namespace tessoran::iff
