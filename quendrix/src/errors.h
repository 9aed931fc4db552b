/* libjpeg-turbo's error manager with a way back: a fatal error formats the decoder's own message
 * and jumps back to the setjmp of the call that started the work, which then releases what it
 * took. No C++ object and nothing of the caller is alive between the setjmp and the jump. */
#ifndef QUENDRIX_ERRORS_H
#define QUENDRIX_ERRORS_H

#include <setjmp.h>
#include <stdio.h>

#include <jpeglib.h>

#include "quendrix.h"

struct quendrix_errors {
    struct jpeg_error_mgr pub;
    jmp_buf escape;
    char message[JMSG_LENGTH_MAX];
};

/* Installs the manager on a codec object whose err field the caller then points at it. */
struct jpeg_error_mgr *quendrix_errors_init(struct quendrix_errors *errors);

/* Ends the work with `message` instead of a decoder message (for Quendrix's own limits). */
void quendrix_fail(j_common_ptr cinfo, const char *message);

/* Copies a message into the record's text field, cut to fit and terminated. */
void quendrix_set_message(jpegst *record, const char *message);

#endif
