// The steps every writer takes around its own bytes, in the order the host sees them: the first
// progress message, nothing for the error form, a message box for a depth the format does not
// store, the file created, and at the end the file closed and the last progress message.
//
//     if (!start_writing(dib, window))              // progress 0; false for the error form
//         return 0;
//     if (depth not stored)
//         return refuse_depth(window, text);
//     HFILE file = create_file(path, window);       // the closing 0 where it cannot be created
//     if (file == HFILE_ERROR)
//         return 0;
//     ... the bytes; abandon_file(file, window) when giving up on the file begun ...
//     return finish_file(file, written, window);
//
// A few writers leave out a message where they stop early, as hosts have long seen from them;
// they say so with the arguments below, so that no tidying removes it unseen.
#pragma once

#include "platform/platform.h"
#include "tessoran.h"

namespace tessoran
{

// Whether a step that ends the save early sends the closing progress message 0.
enum class closing_progress {
    sent,
    not_sent, // what the BMP and GIF writers have always done for a file they cannot create
};

// Where the first progress message 0 goes.
enum class opening_progress {
    before_checks, // before the record is checked: a refused record has sent it too
    after_checks,  // only once the record passed its checks (GIF: a refused record sends none)
};

// The record can be written: not the error form.
bool writable(const dibst &dib);

// Sends progress 0 (unless `opening` defers it to send_opening_progress); false for the error
// form (no record: nothing to write).
bool start_writing(const dibst &dib, HWND window, opening_progress opening = opening_progress::before_checks);
// The first progress message of a writer whose record passed its checks (after_checks).
void send_opening_progress(HWND window);

// Who owns the message box of a refused depth: the host window, or no window (the GIF and JPEG
// writers have always shown theirs without one).
enum class box_owner { host, none };

// Tells the user in a message box that the record's depth cannot be stored (`text`, under the
// colour format caption); 0, the writer's result.
int refuse_depth(HWND window, const char *text, box_owner owner = box_owner::host);

// Whether the record's width or height is above `limit`, the largest its format's fields hold.
bool too_large(const dibst &dib, int32_t limit);

// Tells the user in a message box that the record is too large for the format (under the save
// error caption, owned like the writer's depth box); 0, the writer's result. A size the fields
// cannot hold would be written as another picture.
int refuse_size(HWND window, box_owner owner = box_owner::host);

// Creates the file at `path`; where it cannot be, sends the last progress message (unless told
// not to) and gives HFILE_ERROR.
HFILE create_file(const char *path, HWND window, closing_progress closing = closing_progress::sent);

// One _lwrite of `count` bytes; false when it comes up short.
bool write_exact(HFILE file, const void *bytes, UINT count);

// Gives up on a file begun: closes it, sends the last progress message (unless told not to); 0.
int abandon_file(HFILE file, HWND window, closing_progress closing = closing_progress::sent);

// Gives up before the file is created (a block the writer needs could not be had): sends the
// last progress message (unless told not to); 0.
int give_up(HWND window, closing_progress closing = closing_progress::sent);

// Closes the file and sends the last progress message; 1 when every byte was written (`written`)
// and the close succeeded, else 0.
int finish_file(HFILE file, bool written, HWND window);

} // namespace tessoran
