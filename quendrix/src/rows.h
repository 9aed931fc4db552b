/* Rows between libjpeg-turbo and a pixel block stored bottom-up: image row y is block row
 * height - 1 - y. Both directions hand the codec up to ROWS_PER_CALL rows at a time and send
 * progress whenever the percentage of rows done changes. */
#ifndef QUENDRIX_ROWS_H
#define QUENDRIX_ROWS_H

#include <stdint.h>

#include <jpeglib.h>

#include "host.h"

#define ROWS_PER_CALL 16

static inline BYTE *quendrix_row(BYTE *pixels, size_t stride, JDIMENSION height, JDIMENSION y)
{
    return pixels + (size_t)(height - 1 - y) * stride;
}

/* Points rows[] at image rows y, y + 1, ... (at most ROWS_PER_CALL, none past the last) and
 * gives their count. */
static inline JDIMENSION quendrix_rows_from(JSAMPROW *rows, BYTE *pixels, size_t stride, JDIMENSION height,
                                            JDIMENSION y)
{
    JDIMENSION count = height - y < ROWS_PER_CALL ? height - y : ROWS_PER_CALL;
    for (JDIMENSION i = 0; i < count; ++i)
        rows[i] = quendrix_row(pixels, stride, height, y + i);
    return count;
}

/* Sends the percentage of `done` rows of `total` when it differs from the last one sent. */
static inline void quendrix_send_percent(void *window, JDIMENSION done, JDIMENSION total, int *last)
{
    int percent = (int)((int64_t)done * 100 / total);
    if (percent != *last) {
        quendrix_progress(window, percent);
        *last = percent;
    }
}

#endif
