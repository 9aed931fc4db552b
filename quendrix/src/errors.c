#include "errors.h"

#include <string.h>

#include <jerror.h>

static void fail_with_message(j_common_ptr cinfo)
{
    struct quendrix_errors *errors = (struct quendrix_errors *)cinfo->err;
    errors->pub.format_message(cinfo, errors->message);
    longjmp(errors->escape, 1);
}

/* Warnings go nowhere, except the two that say image data is missing (the file ends early, or a
 * marker comes where scan data should): the decoder would fill the rest of the image with grey
 * and report success, so a truncated file is a failure with the decoder's text instead. This also
 * keeps a short file that declares a large image from costing a whole decode of nothing. */
static void emit_message(j_common_ptr cinfo, int level)
{
    if (level < 0) {
        int code = cinfo->err->msg_code;
        if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)
            fail_with_message(cinfo);
        cinfo->err->num_warnings++;
    }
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
