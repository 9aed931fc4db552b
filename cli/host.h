// The program as the library's host: standard error as the place for notes, message boxes and
// the progress bar, and the windows that receive the library's WM_USER progress messages.
// Several threads may call the library at once: each holds its own window and counts its own
// message boxes, and every line on the terminal is drawn under one lock, so that messages of
// several threads never cut into each other or into the bar.
#pragma once

#include <atomic>
#include <chrono>
#include <csignal>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "tessoran.h"

namespace cli {

// Windows-1252 (the library's texts) to UTF-8.
std::string utf8_from_cp1252(const char *text);

// Lines on standard error, prefixed "tessoran: " (notes "tessoran: note: "). Notes are silenced by
// --quiet; errors never.
constexpr const char *line_prefix = "tessoran: ";
constexpr const char *note_prefix = "tessoran: note: ";
// While the calling thread holds a capture, its lines are kept there instead.
void note(const std::string &text);
void error(const std::string &text);

// Keeps the lines that the calling thread's notes, errors and message boxes would print (each
// with its newline), so that the messages of one file come out together and in order.
class capture {
public:
    capture();
    ~capture();
    capture(const capture &) = delete;
    capture &operator=(const capture &) = delete;
    const std::string &text() const { return text_; }

private:
    std::string text_;
    std::string *previous_;
};

// One per run. While it lives, message boxes of the library are printed as "caption: text" lines
// and counted instead of waiting for a user, and, when `progress` is set, host windows draw a
// progress bar from the WM_USER messages: for one file its operation and percentage, for a
// batch the files done of all and the current rate.
class session {
public:
    session(bool quiet, bool progress);
    ~session();
    session(const session &) = delete;
    session &operator=(const session &) = delete;

    // The calling thread's window to pass to OpenDib and SaveDib: null when no bar is drawn.
    HWND window() const;
    // Names the bar for the next operation ("reading", "in.gif"); end() removes the bar.
    void begin(const char *action, const std::string &path);
    void end();
    // A step without progress messages of its own ("halftoning"): its label stays on the
    // bar's line until end().
    void step(const char *action);
    // Message boxes shown on the calling thread so far.
    int boxes() const;
    // While muted, the calling thread's message boxes are counted but not printed (the
    // program's own trial saves).
    void mute(bool muted);

    // A batch of `total` files: one bar for all of them until end_batch().
    void start_batch(size_t total);
    // One file of the batch is finished (converted, failed or skipped).
    void file_done();
    void end_batch();

    // Text on standard output or error (whole lines), drawn under the lock with the bar put
    // back after it. False when standard output could not be written.
    bool print_out(const std::string &text);
    void print_err(const std::string &text);

    // A thread other than the one that made the session holds one while it calls the library:
    // its own window for the progress messages and, on Windows, its own hook for the boxes.
    class worker {
    public:
        explicit worker(session &host);
        ~worker();
        worker(const worker &) = delete;
        worker &operator=(const worker &) = delete;

    private:
        session &host_;
    };

    static session *current() { return current_; }
    void show_box(const char *caption, const char *text);
    void show_progress(int percent);
    void clear_bar();
    bool quiet() const { return quiet_; }

private:
    void clear_locked();
    static constexpr int bar_cell_count = 30; // at most; fewer on a narrow terminal
    // `cells` cells, filled ('#') for the part `done` of `total`, the rest '.'.
    static std::string bar_cells(int cells, double done, double total);
    void draw_bar_locked(std::string bar);
    // The characters a bar may take: one less than the terminal's columns (80 when it does not
    // say), so that the cursor never wraps to a new line.
    static size_t line_room();
    void draw_batch_locked();
    void maybe_draw_batch();

    static session *current_;
    bool quiet_;
    bool progress_;
    std::mutex mutex_;
    // One file: the operation ("reading") and the path of its label, and the bar's width on
    // the line.
    std::string action_, path_;
    size_t bar_width_ = 0;
    // A batch: files finished, the sum of the percentages of files in flight, and samples of
    // (time, files finished) over the last seconds for the rate.
    bool batch_ = false;
    size_t total_ = 0, finished_ = 0;
    std::atomic<long> in_flight_{0};
    std::atomic<long long> last_draw_{0};
    std::deque<std::pair<std::chrono::steady_clock::time_point, size_t>> samples_;
};

// Set while a bar or step label is on the terminal's line, so that an interrupt can clear it.
extern volatile std::sig_atomic_t bar_on_screen;

// Clears the bar's line from a signal handler.
void clear_bar_line();

// Writes bytes to standard error with the one call that a signal handler may make.
void write_error_bytes(const char *bytes, size_t count);

// Standard error is a terminal (a console on Windows) that can draw a bar: not TERM=dumb.
bool stderr_is_terminal();

// The columns of the terminal on descriptor `fd` (1 or 2), or 0 when it is none or does not say.
int terminal_columns(int fd);

// `path` in at most `room` characters: shortened in the middle, its last component (the file's
// name) kept whole where it fits.
std::string shortened(const std::string &path, size_t room);

// `text` with its lines wrapped at spaces to at most `width` columns; a line's continuation is
// indented to where its description column starts (after a run of two spaces), or to its own
// indentation.
std::string wrapped(const std::string &text, size_t width);

} // namespace cli
