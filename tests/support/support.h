// Helpers shared by the tests: temporary files, whole-file reads, progress recorders, a
// message-box catcher and the runner of peer programs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tessoran.h"

namespace testing_support {

// A fresh file name in the test's temporary folder, removed when the object goes.
class TempFile {
public:
    explicit TempFile(const std::string &name);
    ~TempFile();
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    const char *path() const { return path_.c_str(); }

private:
    std::string path_;
};

// The folder of this test process's temporary files (removed when the program ends).
std::filesystem::path scratch_folder();

std::vector<uint8_t> read_file(const std::string &path);
void write_file(const std::string &path, const std::vector<uint8_t> &bytes);

// The folder of public test images, or empty when it is absent.
std::string corpus_dir();

// A host window that records the wParam of every WM_USER message it receives. On Windows it is
// a real message-only window; SendMessageA from the same thread reaches it synchronously.
class ProgressWindow {
public:
    ProgressWindow();
    ~ProgressWindow();
    ProgressWindow(const ProgressWindow &) = delete;
    ProgressWindow &operator=(const ProgressWindow &) = delete;
    HWND handle() const { return window_; }
    std::vector<int> percents;

private:
    HWND window_;
};

// Remembers how many global blocks, palettes and files of the library are live when made;
// expect_same() then checks that the code run since gave back all it took. The platform layer
// counts them outside Windows only: on Windows both do nothing.
class LiveResources
{
  public:
    LiveResources();
    void expect_same() const;

  private:
#ifndef _WIN32
    tessoran_resources before_;
#endif
};

#ifndef _WIN32
// Catches message boxes and beeps while it lives; nothing is printed. Only the project's own
// platform layer lets a test see them: on Windows they go to the real user32.
class MessageCatcher {
public:
    MessageCatcher();
    ~MessageCatcher();
    struct Box {
        std::string text, caption;
        unsigned flags;
    };
    std::vector<Box> boxes;
    std::vector<unsigned> beeps;
};

// The peer programs (ImageMagick, giflib's tools, ...), run through the shell on the Linux
// build. `peer_installed` tells whether the shell finds a program; `run_peer` gives a
// command's standard output (its standard error is dropped), false when it cannot start or
// exits with a failure; `quoted` puts a path in single quotes for the command.
bool peer_installed(const std::string &program);
bool run_peer(const std::string &command, std::vector<uint8_t> *out);
std::string quoted(const std::string &path);
// ImageMagick's pixels of the first image of the file at `path`, as 8-bit red, green, blue;
// false (and nothing in `out`) when it does not read the file.
bool magick_rgb(const std::string &path, std::vector<uint8_t> *out);
#endif

} // namespace testing_support
