/*
 * Implements the helpers that tests use to touch the world outside the library: disk files, host
 * windows, message boxes, resource counts and shell commands. Temporary files share one folder per
 * process, which the first TempFile creates. Objects that hook into the platform do so in their
 * constructor and undo it in their destructor, so recording lasts exactly as long as the object.
 * Windows builds use real user32 windows; other builds use the tessoran_ calls and add the message
 * catcher and the peer runner.
 */
#include "support/support.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <gtest/gtest.h>

namespace testing_support {

namespace fs = std::filesystem;

fs::path scratch_folder()
{
    // One folder per test process: two runs of the same test program at once (two build trees,
    // or CTest's parallel runs) never share a file.
#ifdef _WIN32
    unsigned long process = GetCurrentProcessId();
#else
    unsigned long process = static_cast<unsigned long>(getpid());
#endif
    // Only the path is worked out here, once; the folder itself is made by TempFile.
    static const fs::path folder = fs::temp_directory_path() / ("tessoran-tests-" + std::to_string(process));
    return folder;
}

TempFile::TempFile(const std::string &name)
{
    static std::atomic<int> serial{0};
    fs::path folder = scratch_folder();
    fs::create_directories(folder);
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    // No test is current while globals or a test environment are being set up, hence the fallback.
    std::string prefix = test ? std::string(test->test_suite_name()) + "." + test->name() : "global";
    // Parameterised tests have a slash in their names, which would otherwise act as a folder
    // separator.
    for (char &c : prefix)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '.')
            c = '_';
    // The serial keeps two files of one name apart within a test: the second TempFile of the
    // process, "a.gif" in test Gif.Reads/0, becomes "Gif.Reads_0.1.a.gif". The name comes last so
    // that its extension survives.
    path_ = (folder / (prefix + "." + std::to_string(serial++) + "." + name)).string();
    // A later process can get the same process id, so a leftover file may sit here; afterwards the
    // path names nothing until the test writes it.
    fs::remove(path_);
}

TempFile::~TempFile()
{
    // The error_code overload keeps the destructor from throwing.
    std::error_code ignored;
    fs::remove(path_, ignored);
}

// A file that cannot be opened gives an empty vector, just as an empty file does.
std::vector<uint8_t> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

std::string corpus_dir()
{
    const char *from_env = std::getenv("TESSORAN_CORPUS");
    // A variable that is set but empty counts as unset and falls back to the compiled-in path.
    std::string dir = from_env && *from_env ? from_env : TESSORAN_CORPUS;
    std::error_code ec;
    return fs::is_directory(dir, ec) ? dir : std::string();
}

#ifdef _WIN32
namespace {

LRESULT CALLBACK progress_procedure(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    if (msg == WM_USER) {
        // The user data is null until the constructor stores the object, after creation has
        // already sent messages.
        if (auto *window = reinterpret_cast<ProgressWindow *>(GetWindowLongPtrA(hwnd, GWLP_USERDATA)))
            window->percents.push_back(int(wparam));
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wparam, lparam);
}

const char *progress_class()
{
    // The class is registered once per process, on first use; if that throws, the static stays
    // uninitialised and the next call tries again.
    static const char *name = [] {
        WNDCLASSA window_class{};
        window_class.lpfnWndProc = progress_procedure;
        window_class.hInstance = GetModuleHandleA(nullptr);
        window_class.lpszClassName = "TessoranTestProgress";
        if (!RegisterClassA(&window_class))
            throw std::runtime_error("RegisterClassA failed");
        return window_class.lpszClassName;
    }();
    return name;
}

} // namespace

ProgressWindow::ProgressWindow()
{
    window_ = CreateWindowExA(0, progress_class(), "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleA(nullptr), nullptr);
    if (!window_)
        throw std::runtime_error("CreateWindowExA failed");
    SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

ProgressWindow::~ProgressWindow()
{
    DestroyWindow(window_);
}
#else
ProgressWindow::ProgressWindow()
{
    window_ = tessoran_create_window(
        [](HWND hwnd, unsigned msg, uintptr_t wparam, intptr_t) -> intptr_t {
            // 0x0400 is the value of WM_USER.
            if (msg == 0x0400)
                static_cast<ProgressWindow *>(tessoran_window_user(hwnd))->percents.push_back(int(wparam));
            return 0;
        },
        this);
}

ProgressWindow::~ProgressWindow()
{
    tessoran_destroy_window(window_);
}
#endif

#ifndef _WIN32

MessageCatcher::MessageCatcher()
{
    tessoran_set_message_box_handler(
        [](HWND, const char *text, const char *caption, unsigned flags, void *user) {
            static_cast<MessageCatcher *>(user)->boxes.push_back({text, caption, flags});
            return 1;
        },
        this);
    tessoran_set_beep_handler(
        [](unsigned type, void *user) { static_cast<MessageCatcher *>(user)->beeps.push_back(type); }, this);
}

MessageCatcher::~MessageCatcher()
{
    // Both handlers are cleared, not set back to earlier ones, so only one catcher should live at
    // a time.
    tessoran_set_message_box_handler(nullptr, nullptr);
    tessoran_set_beep_handler(nullptr, nullptr);
}

#endif

#ifdef _WIN32
LiveResources::LiveResources() {}
void LiveResources::expect_same() const {}
#else
LiveResources::LiveResources() : before_(tessoran_resource_counts()) {}

// Counts must be equal, so releasing something taken before the snapshot fails too.
void LiveResources::expect_same() const
{
    tessoran_resources now = tessoran_resource_counts();
    EXPECT_EQ(now.global_blocks, before_.global_blocks);
    EXPECT_EQ(now.palettes, before_.palettes);
    EXPECT_EQ(now.files, before_.files);
}

bool peer_installed(const std::string &program)
{
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// On failure `out` keeps whatever the command wrote before it failed. A missing program still
// starts the shell, so it shows up in the exit status from pclose, not as a null pipe.
bool run_peer(const std::string &command, std::vector<uint8_t> *out)
{
    out->clear();
    FILE *pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return false;
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out->insert(out->end(), buffer, buffer + got);
    return pclose(pipe) == 0;
}

std::string quoted(const std::string &path)
{
    return "'" + path + "'";
}

// The "[0]" goes inside the quotes, so the shell does not take it for a file name pattern.
bool magick_rgb(const std::string &path, std::vector<uint8_t> *out)
{
    // The first image only, for the formats that hold several.
    if (run_peer("convert " + quoted(path + "[0]") + " -depth 8 rgb:-", out))
        return true;
    out->clear();
    return false;
}
#endif

} // namespace testing_support
