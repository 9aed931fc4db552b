#include "errors.h"

#include <string.h>


static void fail_with_message(j_common_ptr cinfo)
{
    struct quendrix_errors *errors = (struct quendrix_errors *)cinfo->err;
    errors->pub.format_message(cinfo, errors->message);
    longjmp(errors->escape, 1);
}

/* Warnings are counted and the decode goes on, as libjpeg-turbo's own tools do: stray bytes
 * before a marker and data that ends early are common in camera files and cut-off downloads,
 * and the decoder fills what is missing with its grey. A file with no image data at all still
 * fails (see loadjpeg). */
static void emit_message(j_common_ptr cinfo, int level)
{
    if (level < 0)
        cinfo->err->num_warnings++;
}

static void output_message(j_common_ptr cinfo)
{
    (void)cinfo; /* a library prints nothing */
}

struct jpeg_error_mgr *quendrix_errors_init(struct quendrix_errors *errors)
{
    jpeg_std_error(&errors->pub);
    errors->pub.error_exit = fail_with_message;
    errors->pub.emit_message = emit_message;
    errors->pub.output_message = output_message;
    errors->message[0] = 0;
    return &errors->pub;
}

void quendrix_fail(j_common_ptr cinfo, const char *message)
{
    struct quendrix_errors *errors = (struct quendrix_errors *)cinfo->err;
    snprintf(errors->message, sizeof errors->message, "%s", message);
    longjmp(errors->escape, 1);
}

void quendrix_set_message(jpegst *record, const char *message)
{
    size_t n = strlen(message);
    if (n > sizeof record->message - 1)
        n = sizeof record->message - 1;
    memcpy(record->message, message, n);
    record->message[n] = 0;
}
