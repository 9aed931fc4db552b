// Checked size arithmetic for sizes that come from files or callers.
#pragma once

#include <cstdint>

namespace tessoran {

// Bytes per row by the stride rule, ((width * bits + 31) / 32) * 4, or -1 when width or bits
// is negative or the result does not fit a signed 32-bit int.
inline int32_t stride_for(int64_t width, int64_t bits)
{
    if (width < 0 || bits < 0 || (bits != 0 && width > INT64_MAX / 64 / bits))
        return -1;
    int64_t stride = (width * bits + 31) / 32 * 4;
    return stride > INT32_MAX ? -1 : int32_t(stride);
}

// a * b as a byte count, or false when either is negative or the product exceeds `limit`.
inline bool checked_size(int64_t a, int64_t b, uint32_t *out, int64_t limit = INT32_MAX)
{
    if (a < 0 || b < 0 || (a != 0 && b > limit / a))
        return false;
    *out = uint32_t(a * b);
    return true;
}

} // namespace tessoran
