/* savejpeg: a 24-bit pixel block (bottom-up blue, green, red rows) written by libjpeg-turbo as
 * a baseline JFIF file with 2x2 chroma subsampling, libjpeg-turbo's defaults at the quality, and
 * the record's density in the JFIF marker. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "errors.h"
#include "host.h"
#include "rows.h"

struct writer {
    struct jpeg_compress_struct cinfo;
    struct quendrix_errors errors;
    FILE *file;
    int created;
};

static int usable(const jpegst *record)
{
    return record->pixels != NULL && record->width > 0 && record->height > 0 &&
           record->width <= JPEG_MAX_DIMENSION && record->height <= JPEG_MAX_DIMENSION &&
           (int64_t)record->stride >= (int64_t)record->width * 3;
}

static int encode(struct writer *w, const char *path, const jpegst *record, void *window)
{
    struct jpeg_compress_struct *cinfo = &w->cinfo;
    cinfo->err = quendrix_errors_init(&w->errors);
    if (setjmp(w->errors.escape))
        return 0;
    jpeg_create_compress(cinfo);

    w->file = fopen(path, "wb");
    if (!w->file)
        return 0;
    w->created = 1;
    jpeg_stdio_dest(cinfo, w->file);
    cinfo->image_width = (JDIMENSION)record->width;
    cinfo->image_height = (JDIMENSION)record->height;
    cinfo->input_components = 3;
    cinfo->in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(cinfo);
    int quality = record->quality < 1 ? 1 : record->quality > 100 ? 100 : record->quality;
    jpeg_set_quality(cinfo, quality, TRUE);
    if ((record->density_unit == 1 || record->density_unit == 2) && record->x_density && record->y_density) {
        cinfo->density_unit = record->density_unit;
        cinfo->X_density = record->x_density;
        cinfo->Y_density = record->y_density;
    }
    jpeg_start_compress(cinfo, TRUE);

    JDIMENSION height = cinfo->image_height;
    int last = -1;
    while (cinfo->next_scanline < height) {
        JDIMENSION y = cinfo->next_scanline;
        JSAMPROW rows[ROWS_PER_CALL];
        JDIMENSION count = quendrix_rows_from(rows, record->pixels, (size_t)record->stride, height, y);
        if (jpeg_write_scanlines(cinfo, rows, count) == 0)
            return 0;
        quendrix_send_percent(window, cinfo->next_scanline, height, &last);
    }
    jpeg_finish_compress(cinfo); /* flushes, and fails on a write error */
    FILE *file = w->file;
    w->file = NULL;
    return fclose(file) == 0;
}

int QUENDRIX_API savejpeg(const char *path, jpegst record, void *window)
{
    quendrix_progress(window, 0);
    if (!path || !usable(&record)) {
        quendrix_progress(window, 0);
        return 0;
    }
    struct writer w;
    memset(&w, 0, sizeof w);
    int ok = encode(&w, path, &record, window);
    jpeg_destroy_compress(&w.cinfo);
    if (w.file)
        fclose(w.file);
    /* Only a plain file is removed: a device or pipe named as the target stays. */
    struct stat target;
    if (!ok && w.created && stat(path, &target) == 0 && S_ISREG(target.st_mode))
        remove(path);
    quendrix_progress(window, 0);
    return ok;
}
