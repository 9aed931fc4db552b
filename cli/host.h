// The program as the library's host: standard error as the place for notes, message boxes and
// the progress bar, and the window that receives the library's WM_USER progress messages.
#pragma once

#include <csignal>
#include <string>

#include "tessoran.h"

namespace cli {

// Windows-1252 (the library's texts) to UTF-8.
std::string utf8_from_cp1252(const char *text);

// Lines on standard error, prefixed "tessoran: ". Notes are silenced by --quiet; errors never.
void note(const std::string &text);
void error(const std::string &text);

// One per run. While it lives, message boxes of the library are printed as "caption: text" lines
// and counted instead of waiting for a user, and, when `progress` is set, a host window draws a
// progress bar from the WM_USER messages.
class session {
public:
    session(bool quiet, bool progress);
    ~session();
    session(const session &) = delete;
    session &operator=(const session &) = delete;

    // The window to pass to OpenDib and SaveDib: null when no bar is drawn.
    HWND window() const { return window_; }
    // Names the bar for the next operation ("reading", "in.gif"); end() removes the bar.
    void begin(const char *action, const std::string &path);
    void end();
    // A step without progress messages of its own ("halftoning"): its label stays on the
    // bar's line until end().
    void step(const char *action);
    // Message boxes shown so far.
    int boxes() const { return boxes_; }
    // While muted, message boxes are counted but not printed (the program's own trial saves).
    void mute(bool muted) { muted_ = muted; }

    static session *current() { return current_; }
    void show_box(const char *caption, const char *text);
    void show_progress(int percent);
    void clear_bar();
    bool quiet() const { return quiet_; }

private:
    static session *current_;
    bool quiet_;
    HWND window_ = nullptr;
    std::string label_;
    int shown_percent_ = -1;
    size_t bar_width_ = 0;
    int boxes_ = 0;
    bool muted_ = false;
};

// Set while a bar or step label is on the terminal's line, so that an interrupt can clear it.
extern volatile std::sig_atomic_t bar_on_screen;

// Clears the bar's line from a signal handler.
void clear_bar_line();

// Standard error is a terminal (a console on Windows) that can draw a bar: not TERM=dumb.
bool stderr_is_terminal();

} // namespace cli
