// The steps every writer takes around its own bytes, in the order the host sees them: the first
// progress message, nothing for the error form, a message box for a depth the format does not
// store, the file created, and at the end the file closed and the last progress message.
#pragma once

#include "platform/platform.h"
#include "tessoran.h"

namespace tessoran
{

// Sends progress 0; false for the error form (no record: nothing to write).
bool start_writing(const dibst &dib, HWND window);

// Tells the user in a message box that the record's depth cannot be stored (`text`, under the
// colour format caption); 0, the writer's result.
int refuse_depth(HWND window, const char *text);

// Creates the file at `path`; where it cannot be, sends the last progress message and gives
// HFILE_ERROR.
HFILE create_file(const char *path, HWND window);

// One _lwrite of `count` bytes; false when it comes up short.
bool write_exact(HFILE file, const void *bytes, UINT count);

// Gives up on a file begun: closes it, sends the last progress message; 0.
int abandon_file(HFILE file, HWND window);

// Closes the file and sends the last progress message; 1 when every byte was written (`written`)
// and the close succeeded, else 0.
int finish_file(HFILE file, bool written, HWND window);

} // namespace tessoran
