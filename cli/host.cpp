#include "host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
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

std::string utf8_from_cp1252(const char *text)
{
    // 0x80..0x9F of Windows-1252; the five unassigned bytes keep their C1 code points.
    static const unsigned short high[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                            0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    std::string out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); p && *p; ++p) {
        unsigned code = *p < 0x80 ? *p : (*p < 0xA0 ? high[*p - 0x80] : *p);
        if (code < 0x80) {
            out += char(code);
        } else if (code < 0x800) {
            out += char(0xC0 | (code >> 6));
            out += char(0x80 | (code & 0x3F));
        } else {
            out += char(0xE0 | (code >> 12));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
    }
    return out;
}

namespace {

void print_line(const std::string &text, const char *prefix = "tessoran: ")
{
    if (session *s = session::current())
        s->clear_bar();
    std::fprintf(stderr, "%s%s\n", prefix, text.c_str());
    std::fflush(stderr);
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
    WNDCLASSA window_class{};
    window_class.lpfnWndProc = progress_proc;
    window_class.hInstance = GetModuleHandleA(nullptr);
    window_class.lpszClassName = class_name;
    RegisterClassA(&window_class);
    // A message-only window: SendMessageA from this thread calls progress_proc directly.
    return CreateWindowExA(0, class_name, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, window_class.hInstance, nullptr);
}

void destroy_progress_window(HWND window)
{
    if (window)
        DestroyWindow(window);
}

// Message boxes of the library would wait for a click that a command line never gives. A
// thread hook sees each box as it activates, prints its caption and text and presses OK.
HHOOK box_hook = nullptr;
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
    return CallNextHookEx(box_hook, code, wparam, lparam);
}

void catch_boxes()
{
    box_hook = SetWindowsHookExA(WH_CBT, box_hook_proc, nullptr, GetCurrentThreadId());
    // Texts are printed as UTF-8; a console shows them right only in that code page.
    if (_isatty(_fileno(stderr)) || _isatty(_fileno(stdout))) {
        console_code_page = GetConsoleOutputCP();
        SetConsoleOutputCP(CP_UTF8);
    }
}

void release_boxes()
{
    if (box_hook)
        UnhookWindowsHookEx(box_hook);
    box_hook = nullptr;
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

int box_handler(HWND, const char *text, const char *caption, unsigned, void *)
{
    if (session *s = session::current())
        s->show_box(caption, text);
    return 1; // IDOK
}

void catch_boxes()
{
    tessoran_set_message_box_handler(box_handler, nullptr);
}

void release_boxes()
{
    tessoran_set_message_box_handler(nullptr, nullptr);
}
#endif

} // namespace

void note(const std::string &text)
{
    session *s = session::current();
    if (!s || !s->quiet())
        print_line("note: " + text);
}

void error(const std::string &text)
{
    print_line(text);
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

session::session(bool quiet, bool progress) : quiet_(quiet)
{
    current_ = this;
    catch_boxes();
    if (progress)
        window_ = create_progress_window();
}

session::~session()
{
    clear_bar();
    destroy_progress_window(window_);
    release_boxes();
    current_ = nullptr;
}

void session::begin(const char *action, const std::string &path)
{
    clear_bar();
    // Long paths keep their end, where the file name is.
    label_ = std::string(action) + " " + (path.size() > 40 ? "..." + path.substr(path.size() - 37) : path);
}

void session::end()
{
    clear_bar();
}

void session::step(const char *action)
{
    clear_bar();
    if (!window_)
        return;
    std::string line = std::string(action) + " ...";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    bar_width_ = line.size();
    bar_on_screen = 1;
}

void session::show_box(const char *caption, const char *text)
{
    ++boxes_;
    if (muted_)
        return;
    print_line(utf8_from_cp1252(caption) + ": " + utf8_from_cp1252(text), "");
}

void session::show_progress(int percent)
{
    if (!window_)
        return;
    percent = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
    // Readers and writers send 0 again when they finish: a bar never runs backwards.
    if (percent <= shown_percent_)
        return;
    shown_percent_ = percent;
    constexpr int cells = 30;
    int filled = percent * cells / 100;
    std::string bar = "\r" + label_ + " [" + std::string(size_t(filled), '#') + std::string(size_t(cells - filled), '.') +
                      "] " + std::to_string(percent) + "%";
    // Pad over a longer line drawn before.
    size_t width = bar.size() - 1;
    if (width < bar_width_)
        bar += std::string(bar_width_ - width, ' ');
    bar_width_ = width > bar_width_ ? width : bar_width_;
    std::fputs(bar.c_str(), stderr);
    std::fflush(stderr);
    bar_on_screen = 1;
}

void session::clear_bar()
{
    if (bar_width_) {
        std::fprintf(stderr, "\r%s\r", std::string(bar_width_, ' ').c_str());
        std::fflush(stderr);
    }
    bar_on_screen = 0;
    bar_width_ = 0;
    shown_percent_ = -1;
}

} // namespace cli
