#include "host.h"
#include "messages.h"

#include "cp1252.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace cli {

session *session::current_ = nullptr;
volatile std::sig_atomic_t bar_on_screen = 0;

void clear_bar_line()
{
    if (bar_on_screen) {
        // \r, blanks over a bar of up to 120 columns, \r: written with the one call that a
        // signal handler may make, and nothing that needs a terminal type.
        static const char blank[] = "\r                                                                                "
                                    "                                        \r";
#ifdef _WIN32
        _write(2, blank, sizeof blank - 1);
#else
        ssize_t ignored = write(2, blank, sizeof blank - 1);
        (void)ignored;
#endif
        bar_on_screen = 0;
    }
}

void write_error_bytes(const char *bytes, size_t count)
{
#ifdef _WIN32
    _write(2, bytes, unsigned(count));
#else
    ssize_t ignored = write(2, bytes, count);
    (void)ignored;
#endif
}

std::string utf8_from_cp1252(const char *text)
{
    std::string out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); p && *p; ++p) {
        char bytes[3];
        out.append(bytes, size_t(tessoran::cp1252::to_utf8(*p, bytes)));
    }
    return out;
}

namespace {

// What belongs to one thread: its window and message boxes, its share of a batch's bar, and
// the capture its lines go to. Plain values only, so that every platform's thread storage
// holds it without constructors.
struct thread_state {
    HWND window = nullptr;
    int boxes = 0;
    bool muted = false;
    int shown_percent = -1; // one file: the percentage on the bar
    int phase = 0;          // a batch: 0 while reading, 1 while writing
    long share = 0;         // a batch: this thread's file's part of the bar, 0..100
    std::string *capture = nullptr;
#ifdef _WIN32
    HHOOK hook = nullptr;
#endif
};
thread_local thread_state here;

void print_line(const std::string &text, const char *prefix = line_prefix)
{
    std::string line = prefix + text + "\n";
    if (here.capture) {
        *here.capture += line;
        return;
    }
    if (session *s = session::current()) {
        s->print_err(line);
    } else {
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    }
}

#ifdef _WIN32
LRESULT CALLBACK progress_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_USER) {
        if (session *s = session::current())
            s->show_progress(int(wparam));
        return 0;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

HWND create_progress_window()
{
    static const char class_name[] = "TessoranProgress";
    static const bool registered = [] {
        WNDCLASSA window_class{};
        window_class.lpfnWndProc = progress_proc;
        window_class.hInstance = GetModuleHandleA(nullptr);
        window_class.lpszClassName = class_name;
        return RegisterClassA(&window_class) != 0;
    }();
    (void)registered;
    // A message-only window of the calling thread: SendMessageA from this thread calls
    // progress_proc directly, without waiting for another thread's message loop.
    return CreateWindowExA(0, class_name, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleA(nullptr), nullptr);
}

void destroy_progress_window(HWND window)
{
    if (window)
        DestroyWindow(window);
}

// Message boxes of the library would wait for a click that a command line never gives. A
// hook on each thread that calls the library sees each box as it activates, prints its
// caption and text and presses OK.
UINT console_code_page = 0;

LRESULT CALLBACK box_hook_proc(int code, WPARAM wparam, LPARAM lparam)
{
    if (code == HCBT_ACTIVATE) {
        HWND box = reinterpret_cast<HWND>(wparam);
        char class_name[16] = "";
        GetClassNameA(box, class_name, sizeof class_name);
        if (std::strcmp(class_name, "#32770") == 0) {
            char caption[256] = "", text[1100] = "";
            GetWindowTextA(box, caption, sizeof caption);
            // The text control's id: 0xFFFF on Windows, 100 in Wine's template.
            if (!GetDlgItemTextA(box, 0xFFFF, text, sizeof text))
                GetDlgItemTextA(box, 100, text, sizeof text);
            if (session *s = session::current())
                s->show_box(caption, text);
            PostMessageA(box, WM_COMMAND, IDOK, 0);
        }
    }
    return CallNextHookEx(here.hook, code, wparam, lparam);
}

void hook_boxes()
{
    here.hook = SetWindowsHookExA(WH_CBT, box_hook_proc, nullptr, GetCurrentThreadId());
}

void unhook_boxes()
{
    if (here.hook)
        UnhookWindowsHookEx(here.hook);
    here.hook = nullptr;
}

void catch_boxes()
{
    hook_boxes();
    // Texts are printed as UTF-8; a console shows them right only in that code page.
    if (_isatty(_fileno(stderr)) || _isatty(_fileno(stdout))) {
        console_code_page = GetConsoleOutputCP();
        SetConsoleOutputCP(CP_UTF8);
    }
}

void release_boxes()
{
    unhook_boxes();
    if (console_code_page)
        SetConsoleOutputCP(console_code_page);
}
#else
intptr_t progress_proc(HWND, unsigned message, uintptr_t wparam, intptr_t)
{
    if (message == 0x0400)
        if (session *s = session::current())
            s->show_progress(int(wparam));
    return 0;
}

HWND create_progress_window()
{
    return tessoran_create_window(progress_proc, nullptr);
}

void destroy_progress_window(HWND window)
{
    if (window)
        tessoran_destroy_window(window);
}

// The library calls the handler on the thread that shows the box.
int box_handler(HWND, const char *text, const char *caption, unsigned, void *)
{
    if (session *s = session::current())
        s->show_box(caption, text);
    return 1; // IDOK
}

void hook_boxes() {}
void unhook_boxes() {}

void catch_boxes()
{
    tessoran_set_message_box_handler(box_handler, nullptr);
}

void release_boxes()
{
    tessoran_set_message_box_handler(nullptr, nullptr);
}
#endif

long long now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The bar of a batch is drawn at most this often.
constexpr long long redraw_ns = 100'000'000;

} // namespace

capture::capture() : previous_(here.capture)
{
    here.capture = &text_;
}

capture::~capture()
{
    here.capture = previous_;
}

void note(const std::string &text)
{
    session *s = session::current();
    if (!s || !s->quiet())
        print_line(text, note_prefix);
}

void error(const std::string &text)
{
    print_line(text);
}

int terminal_columns(int fd)
{
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info;
    HANDLE handle = GetStdHandle(fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (_isatty(fd) && GetConsoleScreenBufferInfo(handle, &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
    return 0;
#else
    struct winsize size {};
    if (isatty(fd) && ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 0;
#endif
}

std::string shortened(const std::string &path, size_t room)
{
    if (path.size() <= room)
        return path;
    if (room <= 3)
        return path.substr(path.size() - room);
    size_t slash = path.find_last_of("/\\");
    size_t name = slash == std::string::npos ? path.size() : path.size() - slash - 1;
    // The name whole, with as much of the start as fits; a name too long for the room keeps
    // its end.
    if (name + 4 > room)
        return "..." + path.substr(path.size() - (room - 3));
    return path.substr(0, room - 3 - name) + "..." + path.substr(path.size() - name);
}

std::string wrapped(const std::string &text, size_t width)
{
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        size_t indent = line.find_first_not_of(' ');
        if (line.size() <= width || indent == std::string::npos) {
            out += line + "\n";
            continue;
        }
        // The description column: the text after the first run of two spaces past the start.
        size_t hang = indent;
        size_t gap = line.find("  ", indent);
        if (gap != std::string::npos) {
            size_t column = line.find_first_not_of(' ', gap);
            if (column != std::string::npos && column <= width / 2)
                hang = column;
        }
        if (hang + 20 > width)
            hang = 0;
        // Each piece ends at the last space that fits (a word longer than a line is cut), and
        // the rest goes on under the description column.
        std::string rest = line;
        size_t lead = 0; // columns of the piece already taken by its indentation
        while (lead + rest.size() > width) {
            size_t room = width - lead;
            size_t cut = rest.rfind(' ', room);
            size_t floor = lead ? 0 : hang;
            if (cut == std::string::npos || cut <= floor)
                cut = room;
            std::string piece = rest.substr(0, cut);
            piece.erase(piece.find_last_not_of(' ') + 1);
            out += std::string(lead, ' ') + piece + "\n";
            size_t next = rest.find_first_not_of(' ', cut);
            rest = next == std::string::npos ? std::string() : rest.substr(next);
            lead = hang;
        }
        if (!rest.empty())
            out += std::string(lead, ' ') + rest + "\n";
    }
    if (!text.empty() && text.back() != '\n' && !out.empty())
        out.pop_back();
    return out;
}

bool stderr_is_terminal()
{
    const char *term = std::getenv("TERM");
    if (term && std::strcmp(term, "dumb") == 0)
        return false;
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

session::session(bool quiet, bool progress) : quiet_(quiet), progress_(progress)
{
    current_ = this;
    catch_boxes();
    if (progress)
        here.window = create_progress_window();
}

session::~session()
{
    clear_bar();
    destroy_progress_window(here.window);
    here.window = nullptr;
    release_boxes();
    current_ = nullptr;
}

session::worker::worker(session &host) : host_(host)
{
    hook_boxes();
    if (host_.progress_)
        here.window = create_progress_window();
}

session::worker::~worker()
{
    destroy_progress_window(here.window);
    here.window = nullptr;
    unhook_boxes();
}

HWND session::window() const
{
    return here.window;
}

int session::boxes() const
{
    return here.boxes;
}

void session::mute(bool muted)
{
    here.muted = muted;
}

void session::begin(const char *action, const std::string &path)
{
    if (batch_) {
        here.phase = std::strcmp(action, "writing") == 0 ? 1 : 0;
        return;
    }
    clear_bar();
    action_ = action;
    path_ = path;
}

void session::end()
{
    if (!batch_)
        clear_bar();
}

void session::step(const char *action)
{
    if (batch_)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    clear_locked();
    if (!here.window)
        return;
    std::string line = shortened(std::string(action) + " ...", line_room());
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    bar_width_ = line.size();
    bar_on_screen = 1;
}

void session::show_box(const char *caption, const char *text)
{
    ++here.boxes;
    if (here.muted)
        return;
    // "caption: text" as the box shows it; in other languages than German its English first.
    std::string original = utf8_from_cp1252(caption) + ": " + utf8_from_cp1252(text);
    std::string english_caption = explained(utf8_from_cp1252(caption)), english_text = explained(utf8_from_cp1252(text));
    if (speaks_german() || english_text == utf8_from_cp1252(text))
        print_line(original, "");
    else
        print_line(english_caption.substr(0, english_caption.find(" (\"")) + ": " +
                       english_text.substr(0, english_text.find(" (\"")) + " (\"" + original + "\")",
                   "");
}

void session::show_progress(int percent)
{
    if (!progress_)
        return;
    percent = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
    if (batch_) {
        // Reading is the first half of a file's share, writing the second; it never shrinks.
        long share = here.phase * 50 + percent / 2;
        if (share <= here.share)
            return;
        in_flight_ += share - here.share;
        here.share = share;
        maybe_draw_batch();
        return;
    }
    // Readers and writers send 0 again when they finish: a bar never runs backwards.
    if (percent <= here.shown_percent)
        return;
    here.shown_percent = percent;
    // "reading photo.gif [######........]  42%" in one column less than the terminal has, so
    // that it never wraps: the cells give way first (down to 4), then the path shrinks in the
    // middle, keeping the file's name.
    char figures[8];
    std::snprintf(figures, sizeof figures, "] %3d%%", percent);
    size_t room = line_room();
    size_t fixed = action_.size() + 3 + std::strlen(figures);
    size_t cells = room > fixed + path_.size() ? room - fixed - path_.size() : 0;
    cells = std::min<size_t>(bar_cell_count, std::max<size_t>(cells, 4));
    size_t path_room = room > fixed + cells ? room - fixed - cells : 1;
    std::string bar = action_ + " " + shortened(path_, path_room) + " [" + bar_cells(int(cells), percent, 100) + figures;
    if (bar.size() > room)
        bar.resize(room);
    std::lock_guard<std::mutex> lock(mutex_);
    draw_bar_locked(bar);
}

std::string session::bar_cells(int cells, double done, double total)
{
    int filled = total > 0 ? int(done * cells / total) : cells;
    filled = filled < 0 ? 0 : (filled > cells ? cells : filled);
    return std::string(size_t(filled), '#') + std::string(size_t(cells - filled), '.');
}

size_t session::line_room()
{
    int columns = terminal_columns(2);
    return columns > 1 ? size_t(columns - 1) : 79;
}

// Draws `bar` over the line, padded over a longer one drawn before.
void session::draw_bar_locked(std::string bar)
{
    size_t width = bar.size();
    if (width < bar_width_)
        bar += std::string(bar_width_ - width, ' ');
    bar_width_ = width > bar_width_ ? width : bar_width_;
    std::fputs(("\r" + bar).c_str(), stderr);
    std::fflush(stderr);
    bar_on_screen = 1;
}

void session::clear_bar()
{
    std::lock_guard<std::mutex> lock(mutex_);
    clear_locked();
}

void session::clear_locked()
{
    if (bar_width_) {
        std::fprintf(stderr, "\r%s\r", std::string(bar_width_, ' ').c_str());
        std::fflush(stderr);
    }
    bar_on_screen = 0;
    bar_width_ = 0;
    here.shown_percent = -1;
}

void session::start_batch(size_t total)
{
    std::lock_guard<std::mutex> lock(mutex_);
    clear_locked();
    batch_ = true;
    total_ = total;
    finished_ = 0;
    in_flight_ = 0;
    last_draw_ = 0;
    samples_.clear();
    samples_.emplace_back(std::chrono::steady_clock::now(), 0);
}

void session::file_done()
{
    in_flight_ -= here.share;
    here.share = 0;
    here.phase = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    ++finished_;
    if (finished_ == 1 || now_ns() - last_draw_ >= redraw_ns)
        draw_batch_locked();
}

void session::end_batch()
{
    std::lock_guard<std::mutex> lock(mutex_);
    clear_locked();
    batch_ = false;
}

void session::maybe_draw_batch()
{
    if (now_ns() - last_draw_ < redraw_ns || !mutex_.try_lock())
        return;
    if (now_ns() - last_draw_ >= redraw_ns)
        draw_batch_locked();
    mutex_.unlock();
}

void session::draw_batch_locked()
{
    if (!progress_ || !batch_)
        return;
    auto now = std::chrono::steady_clock::now();
    last_draw_ = now_ns();
    // The rate over the last three seconds, or the run so far when it is younger.
    samples_.emplace_back(now, finished_);
    while (samples_.size() > 2 && now - samples_.front().first > std::chrono::seconds(3))
        samples_.pop_front();
    double seconds = std::chrono::duration<double>(now - samples_.front().first).count();
    double rate = seconds > 0.01 ? double(finished_ - samples_.front().second) / seconds : 0.0;
    double done = double(finished_) + double(in_flight_.load()) / 100.0;
    if (done > double(total_))
        done = double(total_);
    char figures[96];
    std::snprintf(figures, sizeof figures, "] %zu/%zu files, %.*f files/s", finished_, total_, rate < 100 ? 1 : 0,
                  rate);
    size_t room = line_room(), fixed = 1 + std::strlen(figures);
    size_t cells = std::min<size_t>(bar_cell_count, room > fixed + 5 ? room - fixed : 5);
    std::string bar = "[" + bar_cells(int(cells), done, double(total_)) + figures;
    if (bar.size() > room)
        bar.resize(room);
    draw_bar_locked(bar);
}

bool session::print_out(const std::string &text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    clear_locked();
    bool ok = std::fputs(text.c_str(), stdout) >= 0;
    // On a terminal the lines must be out before the bar comes back under them.
    if (progress_)
        ok = std::fflush(stdout) == 0 && ok;
    draw_batch_locked();
    return ok;
}

void session::print_err(const std::string &text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    clear_locked();
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    draw_batch_locked();
}

} // namespace cli
