// The tessoran program, run as a separate process on small files built here, in a scratch
// folder per test. Cases that need a codec the library does not have yet skip, told by the
// library's own codec table; pipes, devices, links and users other than root are POSIX cases.
#include <gtest/gtest.h>

#ifndef TESSORAN_CLI_PATH
// A build without the program (TESSORAN_CLI off) has nothing to run.
TEST(Cli, NeedsTheProgram)
{
    // A skip, not a silent pass: the test report then shows that the program was not exercised in
    // this build.
    GTEST_SKIP() << "the tessoran program is not part of this build";
}
#else
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "detect.h"
#include "formats.h"
#include "front/codecs.h"
#include "support/fixtures.h"
#include "support/support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <csignal>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
// POSIX leaves it to the program to declare this variable. run copies the entries behind its own
// settings when it builds the child's environment.
extern char **environ;
#endif

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<uint8_t>;
using testing_support::read_file;
using testing_support::TempFile;
using testing_support::write_file;

// Fixed when the tests are built. The shell command lines further down put this path between
// single quotes, so it must not contain one itself.
const char program_path[] = TESSORAN_CLI_PATH;

// What one finished run left behind. The status starts at -1 and keeps that value when the pipes
// cannot be made or, on Windows, the process cannot be created. No table here expects -1, so a run
// that never started fails its test instead of looking like an exit code.
struct run_result {
    int status = -1;
    // Standard output and standard error, collected apart so that a test can require errors to
    // stay off standard output. The strings may hold zero bytes, since a converted image can
    // arrive in out.
    std::string out, err;
};

// How the program is started: standard input from these bytes through a pipe (or nothing),
// standard output into a pipe or a file, standard error on a pseudo-terminal, extra
// environment, and as the user nobody when the tests run as root.
struct how {
    // Not owned: the vector must live until run returns. Null leaves the child with the tests' own
    // standard input, while a pointer to an empty vector gives it an input that ends at once. The
    // tests for empty input depend on that difference.
    const bytes *input = nullptr;
    bool terminal = false;
    // NAME=value strings that take precedence over the inherited ones. Any entry here also
    // switches off the LC_ALL=C that run adds by itself, so a test that sets a variable takes over
    // the choice of language as well. The Windows run does not read this field.
    std::vector<std::string> environment;
    // Has an effect only when the tests run as root. Otherwise the child keeps the tests' user,
    // whom file modes already bar.
    bool unprivileged = false;
    int columns = 0;            // the terminal's width, when it is one
    bool output_on_terminal = false; // standard output on the terminal too (its text in err)
};

// Builds options that differ from the defaults in the input alone. Null is allowed and means the
// same as the defaults, which lets a table mix rows with and without input.
how given_input(const bytes *input)
{
    how h;
    h.input = input;
    return h;
}

#ifndef _WIN32
// Options for a run with standard error on a pseudo-terminal. Passing an environment replaces the
// default LC_ALL=C: terminal({"TERM=dumb"}) therefore runs in whatever locale the tests have, and
// its checks look at a percent sign and not at words.
how terminal(std::vector<std::string> environment = {})
{
    how h;
    h.terminal = true;
    h.environment = std::move(environment);
    return h;
}

// Options for a run that file permissions can stop. Files the child must reach have to be handed
// over first with give_to_nobody when the tests run as root.
how nobody()
{
    how h;
    h.unprivileged = true;
    return h;
}
#endif

// Builds the string from the whole range, so zero bytes inside a file survive and sizes can be
// compared.
std::string text_of(const std::string &path)
{
    bytes content = read_file(path);
    return std::string(content.begin(), content.end());
}

// Takes a std::string, so a plain literal ends at its first zero byte. Content with zeros inside
// has to be passed as std::string(literal, length), as the TIFF and RIFF heads below are.
bytes bytes_of(const std::string &text)
{
    return bytes(text.begin(), text.end());
}

// An empty part is found in every text. Table rows with "" as their message therefore check the
// exit status and nothing about the wording.
bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

#ifdef _WIN32
// The program's path in the form CreateProcessA takes: /build/tessoran becomes Z:\build\tessoran,
// and a path that already starts with a drive letter only has its slashes turned.
std::string program()
{
    // Under Wine the build's Unix path is reached through drive Z:.
    std::string path = program_path;
    // The emptiness test guards the index: path[0] of an empty string is no usable first
    // character.
    if (!path.empty() && path[0] == '/')
        path = "Z:" + path;
    for (char &c : path)
        if (c == '/')
            c = '\\';
    return path;
}

// Erases the CR of each CR LF pair and searches again from the start, so several CRs before one LF
// go too: "a\r\r\nb" becomes "a\r\nb" and then "a\nb". A CR without an LF after it stays, because
// the progress bar's carriage returns are something tests look for.
std::string without_cr_lf(std::string text)
{
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;)
        text.erase(at, 1);
    return text;
}

// Keeps an argument with spaces in one piece on the command line. Nothing inside is escaped, so
// arguments must hold no double quote and must not end in a backslash.
std::string quoted(const std::string &arg)
{
    return "\"" + arg + "\"";
}

// Standard input comes from a file holding the bytes; standard output goes to a file.
run_result run(const std::vector<std::string> &args, const how &options = {})
{
    // Files instead of pipes: the child can write as much as it likes with nobody reading, so
    // waiting for its end first and reading afterwards cannot lock the two processes together.
    TempFile in("in.bin"), out("out.txt"), err("err.txt");
    write_file(in.path(), options.input ? *options.input : bytes());
    // The TRUE marks the three handles as inheritable. The child gets them only together with the
    // TRUE passed to CreateProcessA; with either one missing its standard streams would be
    // invalid.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE in_file = CreateFileA(in.path(), GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING, 0, nullptr);
    HANDLE out_file = CreateFileA(out.path(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    HANDLE err_file = CreateFileA(err.path(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    // The input file is opened in every run but handed over only when the test gave bytes. Without
    // them the child shares the tests' own standard input, as on POSIX.
    startup.hStdInput = options.input ? in_file : GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out_file;
    startup.hStdError = err_file;
    // Changes the environment of the test process itself. CreateProcessA is given no environment
    // block, so the child starts with a copy of it.
    SetEnvironmentVariableA("LC_ALL", "C"); // the program's texts in English, inherited
    std::string command = quoted(program());
    for (const std::string &arg : args)
        command += " " + quoted(arg);
    PROCESS_INFORMATION process{};
    run_result result;
    // CreateProcessA takes the command line as a writable buffer, hence data() on a local string.
    // When the call fails, the block is skipped, the status stays -1 and both output texts come
    // out empty.
    if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        // The output files are read after this wait, so they hold everything the child wrote.
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        result.status = int(code);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    CloseHandle(in_file);
    CloseHandle(out_file);
    CloseHandle(err_file);
    // Text lines arrive as CR LF; the image bytes of "-" are binary, so only err is mended.
    result.out = text_of(out.path());
    // Tells an image from text by its start: a BMP begins with BM and a GIF carries GIF8. Removing
    // CR LF pairs from image bytes would change the picture. The size test comes first so that
    // out[0] and out[1] exist.
    if (!contains(result.out, "GIF8") && !(result.out.size() > 1 && result.out[0] == 'B' && result.out[1] == 'M'))
        result.out = without_cr_lf(result.out);
    result.err = without_cr_lf(text_of(err.path()));
    return result;
}

// A constant for small differences inside tests that both systems share, such as one table row to
// leave out. Whole tests that need POSIX calls are separated with #ifdef instead.
constexpr bool posix = false;
#else
constexpr bool posix = true;

// Looks at the effective user, the same test the child makes before it gives up its rights.
bool running_as_root()
{
    return geteuid() == 0;
}

// Standard input is a pipe fed with the bytes (or the test's own), standard output a pipe
// read to its end, standard error a file or a pseudo-terminal.
run_result run(const std::vector<std::string> &args, const how &options = {})
{
    // Standard error goes to a file so that there is one output pipe to drain. With two pipes the
    // child could block on a full standard error while the parent waits for more standard output.
    TempFile err("err.txt");
    std::vector<std::string> argv_text = {program_path};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // The pointers refer into the strings of argv_text, so that vector must be complete before
    // this loop: growing it later could move the strings and leave the pointers dangling.
    std::vector<char *> argv;
    for (std::string &arg : argv_text)
        argv.push_back(arg.data());
    // execve finds the end of the list by this null pointer; env gets one for the same reason.
    argv.push_back(nullptr);
    // The extra settings first: the first of two equal names counts. Without any, the program's
    // texts are English whatever the tests' own locale.
    std::vector<std::string> env_text = options.environment;
    if (env_text.empty())
        env_text.push_back("LC_ALL=C");
    // The inherited variables follow the test's own. A test's LC_ALL= or TERM=dumb therefore
    // stands in front of the tests' value of the same name and wins.
    for (char **e = environ; *e; ++e)
        env_text.push_back(*e);
    // Same rule as for argv: the pointers are taken once env_text has its final size.
    std::vector<char *> env;
    for (std::string &e : env_text)
        env.push_back(e.data());
    env.push_back(nullptr);

    // The -1 values stay when there is no input. Both sides then leave in_pipe alone, since each
    // use is guarded by options.input.
    int in_pipe[2] = {-1, -1}, out_pipe[2];
    if (options.input && pipe(in_pipe) != 0)
        return {};
    if (pipe(out_pipe) != 0)
        return {};
    int master = -1;
    std::string terminal_name;
    if (options.terminal) {
        // O_NOCTTY keeps the new terminal from becoming the test process's controlling terminal.
        // grantpt and unlockpt have to come before the other end is opened by name in the child.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master);
        unlockpt(master);
        // ptsname returns a pointer to storage that a later call may overwrite, so the name is
        // copied into a string, and that happens before the fork because the child needs it.
        terminal_name = ptsname(master);
        // Zero leaves the terminal's size as the system made it. A width is set before the fork,
        // so the program finds it however early it asks.
        if (options.columns) {
            struct winsize size {};
            size.ws_row = 24;
            size.ws_col = (unsigned short)options.columns;
            ioctl(master, TIOCSWINSZ, &size);
        }
    }
    // Empties the stdio buffers before the process is doubled. Otherwise the child would start
    // with a copy of pending test output that could appear a second time.
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        if (options.input) {
            // The pipe's reading end becomes descriptor 0. The two original descriptors are then
            // surplus, and the writing end in particular must go: while the child held it open,
            // its own standard input would never reach an end.
            dup2(in_pipe[0], 0);
            close(in_pipe[0]);
            close(in_pipe[1]);
        }
        // From here on the pipe lives as descriptor 1 alone, so the parent sees the end of the
        // output when the program closes it or exits.
        dup2(out_pipe[1], 1);
        close(out_pipe[0]);
        close(out_pipe[1]);
        // Opened before the change of user below, because the temporary file belongs to the tests'
        // user and nobody might not be able to open it. The open descriptor stays usable
        // afterwards.
        int err_fd = options.terminal ? open(terminal_name.c_str(), O_RDWR | O_NOCTTY)
                                      : open(err.path(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        dup2(err_fd, 2);
        // Replaces the pipe made descriptor 1 a few lines above. The parent then reads nothing
        // from out_pipe, and the text of both streams arrives in err in the order it was written.
        if (options.output_on_terminal)
            dup2(err_fd, 1);
        // The group must change first: once setuid has given up root, setgid would be refused. A
        // failure ends the child with 126 instead of running the test with root's rights, where
        // permission checks would pass unnoticed.
        if (options.unprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(126);
        // Returns only on failure. The 127 behind it lies outside the codes 0 to 3 that the tests
        // expect from the program, so a missing executable is easy to tell from a failed
        // conversion.
        execve(program_path, argv.data(), env.data());
        _exit(127);
    }
    run_result result;
    // While the parent kept its own copy of the writing end, the read loop below would wait
    // forever for an end of file.
    close(out_pipe[1]);
    if (options.input) {
        close(in_pipe[0]);
        // Small inputs: the pipe holds them, or the program reads them all before it writes.
        size_t done = 0;
        while (done < options.input->size()) {
            // write may take fewer bytes than asked, so the loop continues at done. With 102 bytes
            // and a first write of 60, the second one starts at byte 60 and asks for 42.
            ssize_t put = write(in_pipe[1], options.input->data() + done, options.input->size() - done);
            if (put <= 0)
                break;
            done += size_t(put);
        }
        // This close is what the program sees as the end of its input. Without it, a run that
        // reads "-" would go on waiting while the parent waits for its output.
        close(in_pipe[1]);
    }
    char buffer[4096];
    ssize_t n;
    // The pipe is drained before waitpid. In the other order a child with more output than the
    // pipe holds would block in its write and never end.
    while ((n = read(out_pipe[0], buffer, sizeof buffer)) > 0)
        result.out.append(buffer, size_t(n));
    close(out_pipe[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // Death by a signal is mapped as shells do it: SIGABRT, number 6, gives 134. A crash can
    // therefore not be mistaken for one of the program's own exit codes.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (options.terminal) {
        // The child has gone; what it wrote waits in the terminal's buffer.
        fcntl(master, F_SETFL, O_NONBLOCK);
        // With the descriptor non-blocking, an empty terminal buffer is an error return and ends
        // the loop. The terminal is read only here, after the child has ended, so what a test lets
        // the program draw has to fit into the terminal's buffer.
        while ((n = read(master, buffer, sizeof buffer)) > 0)
            result.err.append(buffer, size_t(n));
        close(master);
    } else {
        result.err = text_of(err.path());
    }
    return result;
}
#endif

// The command line as one text for failure messages, each argument followed by a space. It is not
// quoted for a shell.
std::string shown(const std::vector<std::string> &args)
{
    std::string out;
    for (const std::string &a : args)
        out += a + " ";
    return out;
}

using testing_support::put16;
using testing_support::put32;

// A small uncompressed Windows bitmap: palette colours 0xRRGGBB for 1 to 8 bits, pixel values
// as palette indices or 0xRRGGBB colours at 24 bits, rows written bottom-up.
struct fixture {
    // A value must fit into bits, and below 24 bits it must also be a valid index into the
    // palette: bmp ORs it into the row unmasked and colour uses it as an index unchecked.
    int width, height, bits;
    std::vector<uint32_t> palette;
    std::function<uint32_t(int, int)> value;

    // The colour a reader should report at x, y, with y counted from the top row. It has the same
    // 0xRRGGBB form as colour_of, so the two can be compared directly.
    uint32_t colour(int x, int y) const { return bits == 24 ? value(x, y) : palette[value(x, y)]; }

    // Builds the complete file: 14 bytes of file header, 40 of information header, four per
    // palette entry, then the padded rows. true_colour comes to 54 + 3 * 16 = 102 bytes, one_bit
    // to 54 + 8 + 2 * 4 = 70. Several tests require the program's output to equal these bytes
    // exactly, so a change to any header field here shows up there.
    bytes bmp() const
    {
        // Rows are padded to whole groups of 32 bits. At 24 bits, 5 pixels are 120 bits, (120 +
        // 31) / 32 = 4 groups, 16 bytes; at 1 bit, 9 pixels take one group, 4 bytes.
        int stride = (width * bits + 31) / 32 * 4;
        // Where the pixels begin. eight_bit with its 256 colours has them at 54 + 1024 = 1078; a
        // picture without a palette has them at 54.
        uint32_t offset = 14 + 40 + 4 * uint32_t(palette.size());
        bytes out = {'B', 'M'};
        put32(out, offset + uint32_t(stride * height));
        put32(out, 0);
        put32(out, offset);
        put32(out, 40);
        put32(out, uint32_t(width));
        put32(out, uint32_t(height));
        put16(out, 1);
        put16(out, uint32_t(bits));
        put32(out, 0);
        put32(out, uint32_t(stride * height));
        put32(out, 0);
        put32(out, 0);
        put32(out, uint32_t(palette.size()));
        put32(out, 0);
        for (uint32_t c : palette)
            put32(out, c & 0xFFFFFF); // blue, green, red, 0
        // Starts with the last row because the positive height in the header declares a bottom-up
        // picture.
        for (int y = height - 1; y >= 0; --y) {
            // A fresh zeroed row each time: the padding bytes stay 0, and the OR operations for 4
            // and 1 bits start from clean bytes.
            bytes row(size_t(stride), 0);
            for (int x = 0; x < width; ++x) {
                uint32_t v = value(x, y);
                if (bits == 24) {
                    // The low byte of 0xRRGGBB is blue, and blue comes first in the file.
                    row[size_t(3 * x)] = uint8_t(v);
                    row[size_t(3 * x + 1)] = uint8_t(v >> 8);
                    row[size_t(3 * x + 2)] = uint8_t(v >> 16);
                } else if (bits == 8) {
                    row[size_t(x)] = uint8_t(v);
                } else if (bits == 4) {
                    // Two pixels share a byte, the left one in the high half: x = 0 is shifted by
                    // 4, x = 1 not at all, and both land in byte 0.
                    row[size_t(x / 2)] |= uint8_t(v << (x % 2 ? 0 : 4));
                } else {
                    // The leftmost pixel takes the top bit. In a row 9 pixels wide, x = 7 is bit 0
                    // of byte 0 and x = 8 is bit 7 of byte 1.
                    row[size_t(x / 8)] |= uint8_t(v << (7 - x % 8));
                }
            }
            out.insert(out.end(), row.begin(), row.end());
        }
        return out;
    }
};

// 5 x 3 at 24 bits: an odd width, so rows carry padding; every pixel a different colour.
const fixture true_colour{5, 3, 24, {}, [](int x, int y) { return uint32_t(x * 50 << 16 | y * 100 << 8 | (x + y) * 30); }};
// 9 x 2 at 1 bit: the second byte of each row holds a single pixel.
const fixture one_bit{9, 2, 1, {0x102030, 0xF0E0D0}, [](int x, int y) { return uint32_t((x + y) % 3 == 0); }};
// 3 x 2 at 8 bits.
const fixture eight_bit{3, 2, 8, std::vector<uint32_t>(256, 0x808080), [](int x, int y) { return uint32_t(x + 3 * y); }};

// Reads one pixel of a loaded record as 0xRRGGBB, y counted from the top. It takes 24, 8 and 4
// bits and treats other depths as 1 bit. x and y must lie inside the picture; nothing is checked.
uint32_t colour_of(const dibst &dib, int x, int y)
{
    // The record's rows are stored bottom-up, so the top row is the last one: with height 3, y = 0
    // reads row 2. The multiplication is done in ptrdiff_t so that large pictures do not overflow
    // an int.
    const BYTE *row = dib.pixels + ptrdiff_t(dib.info->bmiHeader.biHeight - 1 - y) * dib.stride;
    int bits = dib.info->bmiHeader.biBitCount;
    if (bits == 24)
        return uint32_t(row[3 * x + 2]) << 16 | uint32_t(row[3 * x + 1]) << 8 | row[3 * x];
    // Undoes the packing that fixture::bmp applies: the high half first at 4 bits, the top bit
    // first at 1 bit.
    unsigned index = bits == 8 ? row[x] : bits == 4 ? (row[x / 2] >> (x % 2 ? 0 : 4)) & 15 : (row[x / 8] >> (7 - x % 8)) & 1;
    const RGBQUAD &q = dib.info->bmiColors[index];
    return uint32_t(q.rgbRed) << 16 | uint32_t(q.rgbGreen) << 8 | q.rgbBlue;
}

// Whether the library has a reader or writer for a type name, from its own codec table.
bool has_reader(const char *name)
{
    // The table entry is used without a null check, so the name must be one the library's table
    // knows. The tests pass names from the program's format list or fixed ones.
    return tessoran::codec_for_type(tessoran::type_for_name(name))->read != nullptr;
}

// Tests use this to leave out formats the library cannot save instead of failing on them, with the
// same precondition on the name as has_reader.
bool has_writer(const char *name)
{
    return tessoran::codec_for_type(tessoran::type_for_name(name))->write != nullptr;
}

// A name of a type that has no writer yet, or null when every type has one.
const char *type_without_writer()
{
    // BMP and GIF are not among the candidates. The result is used to test the message for a
    // missing writer, and a null drops that case from the table.
    for (const char *name : {"TGA", "PCX", "TIF", "IFF", "JPG"})
        if (!has_writer(name))
            return name;
    return nullptr;
}

// The 8-bit fixture as the library's GIF writer stores it.
bytes gif_bytes()
{
    // Goes through the library and not the program, so tests that need a GIF as input do not
    // depend on the conversion they are about to check.
    TempFile bmp("gif-source.bmp"), gif("gif-made.gif");
    write_file(bmp.path(), eight_bit.bmp());
    dibst dib = OpenDib(bmp.path(), 3, nullptr);
    // EXPECT and not ASSERT: the fatal form returns without a value and does not compile in a
    // function that returns bytes.
    EXPECT_TRUE(dib.pixels) << dib_error_text(dib);
    EXPECT_EQ(SaveDib(dib, gif.path(), 5, nullptr), 1);
    deldib(dib);
    return read_file(gif.path());
}

// A scratch folder of the test, removed at its end; reachable by the user nobody, so that
// tests run as root can also run the program as a normal user.
class Cli : public ::testing::Test {
protected:
    // The folder is named after the test alone, without its suite. Two tests of the same name in
    // Cli and CliBatch would share it, so names have to stay different across the suites.
    void SetUp() override
    {
        const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = testing_support::scratch_folder() / (std::string("cli-") + test->name());
        // Clears what an earlier run may have left when it was stopped before TearDown. Tests
        // compare folder contents exactly, so one old file would fail them.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        // Lets the user nobody create files here. Files made later still carry their own owner and
        // modes.
        fs::permissions(folder_, fs::perms::all);
    }
    void TearDown() override
    {
        // With an error code the removal reports a failure instead of throwing, so a file that
        // cannot be deleted does not turn a passed test into a failed one.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    std::string at(const std::string &name) const { return (folder_ / name).string(); }
    // Returns the full path, ready to be used as an argument of the program.
    std::string put(const std::string &name, const bytes &content) const
    {
        write_file(at(name), content);
        return at(name);
    }
    // Every entry of the folder but the named ones: a temporary file left behind shows here.
    std::vector<std::string> others(const std::vector<std::string> &known) const
    {
        // Looks at the folder's direct entries, directories included, and not below them.
        // Directory order is not defined, so callers compare the result with an empty list.
        std::vector<std::string> found;
        for (const auto &entry : fs::directory_iterator(folder_)) {
            std::string name = entry.path().filename().string();
            if (std::find(known.begin(), known.end(), name) == known.end())
                found.push_back(name);
        }
        return found;
    }
#ifndef _WIN32
    // Hands the folder and everything in it to nobody, for the unprivileged runs.
    void give_to_nobody() const
    {
        // Without root there is nobody to hand anything to: the program then runs as the tests'
        // user, who owns the files already.
        if (!running_as_root())
            return;
        // lchown changes a symbolic link itself and not what it points to, which matters where the
        // folder holds links. Files created after this call belong to the tests' user again, so
        // tests call it once more after adding some.
        lchown(folder_.c_str(), 65534, 65534);
        for (const auto &entry : fs::recursive_directory_iterator(folder_))
            lchown(entry.path().c_str(), 65534, 65534);
    }
#endif
    fs::path folder_;
};

// ---- the format list and the content detection ----

TEST(CliFormats, TheProgramsRuleIsTheLibrarysTable)
{
    // Walks the library's whole range of type codes. ASSERT stops the test on a null, because the
    // next lines read through the pointer.
    for (int type = tessoran::first_type; type <= tessoran::last_type; ++type) {
        ASSERT_NE(cli::format_for_type(type), nullptr) << type;
        EXPECT_STREQ(cli::format_for_type(type)->name, tessoran::codec_for_type(type)->name);
        EXPECT_EQ(cli::format_for_argument(tessoran::codec_for_type(type)->name)->type, type);
    }
    // Codes that must stay without a format. 14 lies between 13 for TIFF and 15 for PNG, as the
    // detection test below uses them, so a range check alone would let it through.
    EXPECT_EQ(cli::format_for_type(2), nullptr);
    EXPECT_EQ(cli::format_for_type(14), nullptr);
    // The program's own rule: the extensions users type, case-insensitive, after the last dot
    // of the base name. The library's rule stays three letters.
    const struct {
        const char *path;
        const char *type; // null: none
    } paths[] = {
        {"photo.bmp", "BMP"}, {"A.Tif", "TIF"},    {"a.TIFF", "TIF"},   {"x.y.JPG", "JPG"},  {"p.jpeg", "JPG"},
        {"p.JPE", "JPG"},     {"p.jfif", "JPG"},   {"j.jif", "JIF"},    {"b.lbm", "LBM"},    {"b.ILBM", "IFF"},
        {"i.iff", "IFF"},     {"a.rle", "RLE"},    {"d.dib", "DIB"},    {"c.Gif", "GIF"},    {"p.pcx", "PCX"},
        {"t.tga", "TGA"},     {"a.PNG", "PNG"},    {"photo.tf", nullptr}, {"noext", nullptr}, {".bmp", nullptr},   {"a.b.c", nullptr},
        {"", nullptr},        {"bmp", nullptr},    {"a.\xE4mp", nullptr}, {"dir.gif/x", nullptr}, {"a.tiff.txt", nullptr},
    };
    // The rows without a type mark the limits of the rule: .bmp has nothing in front of its dot,
    // the dot in dir.gif/x belongs to a folder, a.tiff.txt counts by its last extension, and a
    // byte above 127 must match no name.
    for (const auto &c : paths) {
        const cli::format *program = cli::format_for_path(c.path);
        // ASSERT, because a format missing where the table expects one would be read through in
        // the next lines.
        ASSERT_EQ(program != nullptr, c.type != nullptr) << c.path;
        if (c.type) {
            EXPECT_STREQ(program->name, c.type) << c.path;
        }
    }
    EXPECT_EQ(tessoran::codec_for_path("a.tiff"), nullptr);
    for (const char *name : {"jpeg", "TIFF", "ilbm", "jfif", "jpe"})
        EXPECT_NE(cli::format_for_argument(name), nullptr) << name;
    // Codes that share a codec share a family in the program.
    for (int type = tessoran::first_type; type <= tessoran::last_type; ++type)
        for (int other = tessoran::first_type; other <= tessoran::last_type; ++other)
            if (tessoran::codec_for_type(type)->read &&
                tessoran::codec_for_type(type)->read == tessoran::codec_for_type(other)->read) {
                // The null test on read in the condition is needed: without it, all types that
                // have no reader would look as if they shared one and would have to be of one
                // family.
                EXPECT_STREQ(cli::format_for_type(type)->family, cli::format_for_type(other)->family);
            }
}

// A prefix is split off only when it is the name of a known type. C:\x.bmp, foo:bar and 3:x must
// come back whole, or Windows paths and file names with a colon could not be used.
TEST(CliFormats, PrefixesNameATypeButNotADrive)
{
    const struct {
        const char *argument;
        const char *type; // null: no prefix
        const char *path;
    } cases[] = {
        {"gif:out.gif", "GIF", "out.gif"}, {"bmp:-", "BMP", "-"},          {"JPEG:x", "JPG", "x"},
        {"tiff:a/b", "TIF", "a/b"},        {"C:\\x.bmp", nullptr, "C:\\x.bmp"}, {"foo:bar", nullptr, "foo:bar"},
        {"3:x", nullptr, "3:x"},           {"plain.gif", nullptr, "plain.gif"}, {"gif:", "GIF", ""},
    };
    for (const auto &c : cases) {
        // Reset for every row, so a type left over from the row before cannot satisfy the check.
        const cli::format *type = nullptr;
        std::string path;
        EXPECT_EQ(cli::split_prefix(c.argument, type, path), c.type != nullptr) << c.argument;
        // Checked with and without a prefix: where none is found, the path has to be the complete
        // argument. For "gif:" it is empty, and the prefix still counts.
        EXPECT_EQ(path, c.path) << c.argument;
        if (c.type) {
            EXPECT_STREQ(type->name, c.type) << c.argument;
        }
    }
}

TEST(CliFormats, ContentTellsTheType)
{
    // A TGA header has no signature at its start, so the type can be told only from fields that
    // fit together. The three variants check this: true colour and colour-mapped are accepted, and
    // one changed depth is enough for a refusal.
    bytes tga(18, 0);
    tga[2] = 2;   // true colour
    tga[12] = 5;  // width 5
    tga[14] = 3;  // height 3
    tga[16] = 24; // bits
    bytes mapped_tga = tga;
    mapped_tga[1] = 1;
    mapped_tga[2] = 1;
    mapped_tga[7] = 24;
    mapped_tga[16] = 8;
    // Differs from the accepted header in one byte: 7 bits is no depth of a TGA picture, and the
    // detection must answer 0.
    bytes odd_tga = tga;
    odd_tga[16] = 7;
    const struct {
        bytes head;
        // 0 means that no image type was recognised. foreign may then name what the content looks
        // like, and it is empty where there is nothing to say.
        int type;
        const char *foreign;
    } cases[] = {
        {bytes_of("BM\x36\0\0\0"), 3, ""},
        {bytes_of("GIF87a\x05\0"), 5, ""},
        {bytes_of("GIF89a\x05\0"), 5, ""},
        {bytes_of("GIF88a\x05\0"), 0, ""},
        {bytes_of(std::string("II*\0\x08\0\0\0", 8)), 13, ""},
        {bytes_of(std::string("MM\0*\0\0\0\x08", 8)), 13, ""},
        {bytes_of(std::string("II+\0\x08\0\0\0", 8)), 13, ""},
        {bytes_of(std::string("MM\0+\0\x08\0\0", 8)), 13, ""},
        {{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10}, 8, ""},
        {bytes_of(std::string("FORM\0\0\0\x40ILBMBMHD", 16)), 6, ""},
        {bytes_of(std::string("FORM\0\0\0\x40PBM BMHD", 16)), 6, ""},
        {bytes_of(std::string("FORM\0\0\0\x40" "AIFF", 12)), 0, ""},
        {{0x0A, 5, 1, 8, 0, 0}, 10, ""},
        {{0x0A, 1, 1, 8, 0, 0}, 0, ""}, // no such version
        {{0x0A, 5, 0, 8, 0, 0}, 0, ""}, // not run-length encoded
        {tga, 12, ""},
        {mapped_tga, 12, ""},
        {odd_tga, 0, ""},
        {bytes_of("\x89PNG\r\n\x1A\n"), 15, ""},
        {bytes_of(std::string("RIFF\0\0\0\0WEBP", 12)), 0, "WebP"},
        {bytes_of("%PDF-1.4"), 0, "PDF"},
        {bytes_of("hello, world\n"), 0, "text"},
        {{0x01, 0x02, 0x03, 0x04}, 0, ""},
        {{}, 0, ""},
        {{'B'}, 0, "text"},
    };
    for (const auto &c : cases) {
        // The table ends with an empty head and a lone 'B'. They make the detection compare
        // lengths before bytes: one letter of the BMP signature is text, not a BMP.
        cli::detected found = cli::detect_type(c.head);
        std::string shown_head(c.head.begin(), c.head.end());
        EXPECT_EQ(found.type, c.type) << shown_head;
        EXPECT_EQ(found.foreign, c.foreign) << shown_head;
    }
}

// ---- the command line ----

TEST_F(Cli, UsageErrorsNameWhatIsWrong)
{
    std::string plain = put("plain.txt", {'x'});
    std::string in = put("in.bmp", true_colour.bmp());
    std::string folder = at("somefolder");
    fs::create_directory(folder);
    const struct {
        std::vector<std::string> args;
        // 2 stands for a command line the program refuses and 3 for an output it cannot make. The
        // demo row is a 3: its command line is fine, but its folder would have to be created below
        // a regular file.
        int status;
        // Empty for the runs that succeed, where the check on the text then always passes.
        const char *message; // part of standard error
    } cases[] = {
        {{}, 2, "A subcommand is required"},
        {{"--help"}, 0, ""},
        {{"convert", "--help"}, 0, ""},
        {{"--version"}, 0, ""},
        {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
        {{"conver", "a.bmp", "b.gif"}, 2, "unknown command 'conver'; did you mean 'convert'?"},
        {{"convert", "--tpye", "gif", in, "o"}, 2, "unknown option '--tpye'; did you mean '--type'?"},
        {{"info", "--jsno", in}, 2, "did you mean '--json'?"},
        {{"--quite", "info", in}, 2, "did you mean '--quiet'?"},
        {{"-Q", "info", in}, 2, "unknown option '-Q'; did you mean '-q'?"},
        {{"convert", in}, 2, "convert takes IN OUT, or IN... --to FORMAT --out-dir DIR"},
        {{"convert", in, in, at("out.bmp")}, 2, "convert takes IN OUT"},
        {{"convert", in, at("out.xyz")}, 2, "cannot tell the type from its name; give --type"},
        {{"convert", in, folder}, 2, "is a folder (--out-dir DIR --to FORMAT converts into a folder)"},
        {{"convert", in, at("out")}, 2, "cannot tell the type"},
        {{"convert", in, "-"}, 2, "standard output: give its type"},
        {{"convert", in, at("out.bmp"), "--type", "webp"}, 2, "unknown format 'webp'"},
        {{"convert", in, at("out.bmp"), "--type", "14"}, 2, "unknown format '14'"},
        {{"convert", in, "gif:" + at("out.gif"), "--type", "bmp"}, 2, "the prefix names GIF and --type names BMP"},
        {{"convert", in, at("out.jpg"), "--quality", "101"}, 2, "--quality: '101' is out of range (0 to 100)"},
        {{"convert", in, at("out.jpg"), "--quality", "abc"}, 2, "--quality: 'abc' is not a number (0 to 100)"},
        {{"convert", in, at("out.jpg"), "--quality", "-1"}, 2, "--quality: '-1' is out of range (0 to 100)"},
        {{"convert", in, at("out.jpg"), "--quality", "99999999999"}, 2, "is out of range (0 to 100)"},
        {{"convert", in, at("out.gif"), "--palette", "web"}, 2, "--palette"},
        {{"convert", in, at("out.gif"), "--dither", "ordered"}, 2, "--dither"},
        {{"halftone", in, at("out.bmp"), "--size", "0x5"}, 2, "not a size WxH"},
        {{"halftone", in, at("out.bmp"), "--size", "5x5!!"}, 2, "not a size WxH"},
        {{"halftone", in, at("out.bmp"), "--size", "12"}, 2, "not a size WxH"},
        {{"info"}, 2, "FILE is required"},
        {{"demo", plain + "/inside"}, 3, "cannot create"},
    };
    for (const auto &c : cases) {
        run_result r = run(c.args);
        EXPECT_EQ(r.status, c.status) << shown(c.args) << "\n" << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << shown(c.args) << "\n" << r.err;
    }
    // The table looks at standard error. These two runs check that version and help go to standard
    // output.
    EXPECT_TRUE(contains(run({"--version"}).out, "tessoran 1.0"));
    EXPECT_TRUE(contains(run({"--help"}).out, "halftone"));
    // Looked at after all rows have run, so one stray file from any of them is enough to fail
    // here. The rows name outputs such as out.bmp in this same folder on purpose.
    EXPECT_EQ(others({"plain.txt", "in.bmp", "somefolder"}), std::vector<std::string>())
        << "nothing is written on a usage error";
    EXPECT_TRUE(fs::is_empty(folder));
#ifndef _WIN32
    // Help that cannot be printed is a failure.
    std::string command = std::string("'") + program_path + "' --help > /dev/full 2>/dev/null";
    // Writes to /dev/full fail with a full-device error, which buffered output may notice only
    // when it is flushed at the end. system returns a wait status, so WEXITSTATUS is needed to get
    // the 1.
    EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 1);
#endif
}

#ifndef _WIN32
TEST_F(Cli, GermanTextsWhenTheLocaleAsksForThem)
{
    std::string text = put("notes.bmp", bytes_of("just some text\n"));
    std::string photo = put("photo.bmp", true_colour.bmp());
    // Covers the order in which the locale variables count: LC_ALL, then LC_MESSAGES, then LANG.
    // An empty value counts as not set, so LANG decides here; in the next list LC_MESSAGES=C comes
    // before the German LANG and keeps the texts English.
    const std::vector<std::string> german_by_lang = {"LC_ALL=", "LC_MESSAGES=", "LANG=de_DE.UTF-8"};
    const std::vector<std::string> english_messages = {"LC_ALL=", "LC_MESSAGES=C", "LANG=de_DE.UTF-8"};
    // An Austrian locale, to show that the language part decides and not one particular country.
    const std::vector<std::string> german_all = {"LC_ALL=de_AT.UTF-8"};
    const struct {
        std::vector<std::string> args;
        const std::vector<std::string> *environment;
        int status;
        // The expected texts are UTF-8, written as byte escapes. Where a letter that is also a
        // hexadecimal digit follows an escape, the literal is split in two, or the compiler would
        // read that letter as part of the number.
        const char *message;
    } cases[] = {
        {{"convert", at("missing.bmp"), at("out.bmp")}, &german_by_lang, 1, "missing.bmp: Datei nicht gefunden"},
        {{"convert", at("missing.bmp"), at("out.bmp")}, &english_messages, 1, "missing.bmp: no such file"},
        {{"conver"}, &german_all, 2, "unbekannter Befehl 'conver'; meinten Sie 'convert'?"},
        {{"info", text}, &german_all, 1, "notes.bmp: kein bekanntes Bildformat (sieht aus wie text)"},
        {{"convert", text, at("no/out.bmp")}, &german_all, 3, "Ordner nicht gefunden: "},
        {{"convert", text, "gif:/dev/full"}, &german_all, 1, "kein bekanntes Bildformat"},
        {{"convert", photo, at("out.gif")}, &german_all, 0,
         "note: GIF braucht 4 oder 8 Bit: 256 Farben f\xC3\xBCr das 24-Bit-Bild gew\xC3\xA4hlt"},
        {{"convert", photo, at("out.jpg"), "--quality", "-1"}, &german_by_lang, 2,
         "--quality: '-1' liegt au\xC3\x9F" "erhalb des Bereichs (0 bis 100)"},
        {{"convert", photo, at("out.gif"), "--exact"}, &german_all, 3, "Falsches Farbformat: Das Bild mu\xC3\x9F"},
        {{"convert", photo, at("out.gif"), "--exact"}, &english_messages, 3,
         "wrong colour format: for this file format the picture must be converted to 4 or 8 bits per pixel "
         "(fewer colours, 8 bits) (\"Falsches Farbformat: Das Bild mu\xC3\x9F"},
    };
    for (const auto &c : cases) {
        how options;
        // The list is not empty, so run adds no LC_ALL=C of its own and the row's variables
        // decide.
        options.environment = *c.environment;
        run_result r = run(c.args, options);
        EXPECT_EQ(r.status, c.status) << shown(c.args) << "\n" << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << shown(c.args) << "\n" << r.err;
    }
}
#endif

// ---- reading ----

TEST_F(Cli, InputErrorsSayWhatIsWrongWithTheFile)
{
    std::string folder = at("folder.bmp");
    fs::create_directory(folder);
    // An empty file gets a message of its own; it is not reported as an unknown format.
    std::string empty = put("empty.bmp", {});
    std::string text = put("notes.bmp", bytes_of("just some text\n"));
    std::string webp = put("picture.bmp", bytes_of(std::string("RIFF\0\0\0\0WEBPVP8 ", 16)));
    // The literal ends at its first zero byte, so the file holds the eight signature bytes: enough
    // to be recognised as a PNG and too little to be read.
    std::string png = put("cut.png", bytes_of("\x89PNG\r\n\x1A\n\0\0\0\rIHDR"));
    std::string binary = put("noise", {0x01, 0x02, 0x03, 0x04, 0x05});
    std::string gif = put("really-gif.bmp", gif_bytes());
    // 30 bytes are the file header and 16 of the 40 bytes of the information header. The signature
    // is there, so the type is recognised and the reader itself has to refuse.
    bytes cut = true_colour.bmp();
    cut.resize(30);
    std::string short_bmp = put("short.bmp", cut);
    // A tiled TIFF whose tile runs past the end: the library refuses it with its one text for
    // every TIFF variant it does not decode, and the program names the variant.
    bytes tiled = bytes_of(std::string("II*\0\x08\0\0\0", 8));
    // One directory entry per row: tag, field type, count, value. 322 to 325 describe the tiles:
    // 16 x 16 pixels, data at 134, and 100000 bytes claimed where 256 follow. 134 is the header's
    // 8 bytes plus 2 for the count, 10 entries of 12 bytes and 4 for the link, so adding a row
    // means changing it.
    const uint32_t fields[][4] = {{256, 3, 1, 16}, {257, 3, 1, 16}, {258, 3, 1, 8}, {259, 3, 1, 1},
                                  {262, 3, 1, 1},  {277, 3, 1, 1},  {322, 3, 1, 16}, {323, 3, 1, 16},
                                  {324, 4, 1, 134}, {325, 4, 1, 100000}};
    // The number of entries, which has to match the rows of fields.
    put16(tiled, 10);
    for (const auto &f : fields) {
        put16(tiled, f[0]);
        put16(tiled, f[1]);
        put32(tiled, f[2]);
        put32(tiled, f[3]);
    }
    // No further directory follows. These are the last four bytes before the tile data.
    put32(tiled, 0);
    tiled.resize(tiled.size() + 256, 0x80);
    std::string tiled_file = put("tiled.tif", tiled);
    // Rows refer to this object by address, and the loop recognises them by comparing that
    // address.
    const bytes empty_input;
    const struct {
        std::vector<std::string> args;
        const bytes *input;
        const char *message;
    } cases[] = {
        {{"convert", at("missing.bmp"), at("out.bmp")}, nullptr, "missing.bmp: no such file"},
        {{"info", at("missing.jpg")}, nullptr, "missing.jpg: no such file"},
        {{"convert", folder, at("out.bmp")}, nullptr, "folder.bmp: is a folder"},
        {{"convert", empty, at("out.bmp")}, nullptr, "empty.bmp: empty file"},
        {{"convert", text, at("out.bmp")}, nullptr, "notes.bmp: not a known image format (looks like text)"},
        {{"convert", webp, at("out.bmp")}, nullptr, "picture.bmp: not a known image format (looks like WebP)"},
        {{"convert", png, at("out.bmp")}, nullptr,
         "cut.png: cannot read it as PNG: could not read from the file (end of stream) (\"Konnte nicht von der Datei "
         "lesen! (end of stream)\")\n"},
        {{"convert", binary, at("out.bmp")}, nullptr, "noise: not a known image format"},
        {{"convert", "--in-type", "bmp", gif, at("out.bmp")}, nullptr,
         "really-gif.bmp: not a BMP file (looks like GIF): the file could not be loaded (\"Die Datei konnte nicht "
         "geladen werden.\")\n"},
        {{"convert", "bmp:" + gif, at("out.bmp")}, nullptr, "not a BMP file (looks like GIF)"},
        {{"convert", short_bmp, at("out.bmp")}, nullptr, "short.bmp: cannot read it as BMP: the file could not be loaded"},
        {{"convert", "-", at("out.bmp")}, &empty_input, "standard input: empty input"},
        {{"info", tiled_file}, nullptr, "tiled.tif: a TIFF variant this build cannot read (tiles): unsupported sub-format"},
        {{"info", "-"}, &empty_input, "standard input: empty input"},
    };
    for (const auto &c : cases) {
        if (!posix && c.input == &empty_input && c.args[0] == "info")
            continue; // an empty standard input is one case on Windows
        run_result r = run(c.args, given_input(c.input));
        // Every problem with an input gives 1, whichever command met it, in contrast to 2 for
        // usage and 3 for outputs.
        EXPECT_EQ(r.status, 1) << shown(c.args) << "\n" << r.err;
        EXPECT_TRUE(contains(r.err, "tessoran: ")) << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << shown(c.args) << "\n" << r.err;
        EXPECT_FALSE(contains(r.out, "tessoran")) << "errors go to standard error: " << r.out;
    }
    // The conversions above share this one output name, so a single check shows that none of them
    // left a file.
    EXPECT_FALSE(fs::exists(at("out.bmp")));
#ifndef _WIN32
    // Permission denied needs a user whom the mode bars: nobody, when the tests run as root.
    std::string locked = put("locked.bmp", true_colour.bmp());
    // The file changes owner first and loses its mode bits after that. Root can read a file of
    // mode 0, so the run below has to be made as nobody to be refused at all.
    give_to_nobody();
    chmod(locked.c_str(), 0);
    run_result r = run({"convert", locked, at("out.bmp")}, nobody());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "locked.bmp: permission denied")) << r.err;
#endif
}

TEST_F(Cli, ContentDecidesOverTheName)
{
    std::string gif = put("really-gif.bmp", gif_bytes());
    std::string bmp = put("really-bmp.gif", eight_bit.bmp());
    std::string bare = put("noextension", eight_bit.bmp());
    // The three inputs go to the same output one after the other, so each run after the first also
    // replaces an existing file.
    for (const std::string &in : {gif, bmp, bare}) {
        run_result r = run({"convert", in, at("out.bmp")});
        ASSERT_EQ(r.status, 0) << in << "\n" << r.err;
        // Opened explicitly as type 3, BMP, so that this call and not the file's name says what
        // the output must be.
        dibst back = OpenDib(at("out.bmp").c_str(), 3, nullptr);
        ASSERT_TRUE(back.pixels) << dib_error_text(back);
        EXPECT_EQ(back.info->bmiHeader.biWidth, 3);
        // Every palette entry of the fixture is this grey. The value has to come through the GIF
        // unchanged too.
        EXPECT_EQ(colour_of(back, 2, 1), 0x808080u);
        deldib(back);
    }
    EXPECT_TRUE(contains(run({"convert", gif, at("out.bmp")}).err,
                         "really-gif.bmp: looks like GIF, not BMP as its name says; reading it as GIF"));
    EXPECT_FALSE(contains(run({"-q", "convert", gif, at("out.bmp")}).err, "note:"));
    EXPECT_FALSE(contains(run({"convert", bare, at("out.bmp")}).err, "note:")) << "a name without a type says nothing";
}

// ---- info ----

TEST_F(Cli, InfoPrintsOneLinePerFileAndErrorsApart)
{
    std::string bmp = put("small.bmp", true_colour.bmp());
    std::string mono = put("mono.bmp", one_bit.bmp());
    std::string noext = put("noext", {'x'});
    // One good file, one missing and one that is no image: the list must keep an entry for each,
    // in the order of the arguments.
    run_result r = run({"info", "--json", bmp, at("missing.tga"), noext});
    EXPECT_EQ(r.status, 1) << "a file that did not open makes the status 1";
    nlohmann::json list = nlohmann::json::parse(r.out);
    ASSERT_TRUE(list.is_array());
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["file"], bmp);
    EXPECT_EQ(list[0]["reader"], "BMP");
    EXPECT_EQ(list[0]["width"], 5);
    EXPECT_EQ(list[0]["height"], 3);
    EXPECT_EQ(list[0]["bits"], 24);
    EXPECT_EQ(list[0]["palette_entries"], 0);
    // The padded row: 5 pixels of 3 bytes are 15, rounded up to 16.
    EXPECT_EQ(list[0]["stride"], 16);
    EXPECT_EQ(list[0]["bytes"], true_colour.bmp().size());
    EXPECT_FALSE(list[0].contains("error"));
    EXPECT_EQ(list[1]["error"], "no such file");
    // The key is present with the value null, so a script can read it without first testing
    // whether it exists.
    EXPECT_TRUE(list[2]["reader"].is_null());
    EXPECT_EQ(list[2]["error"], "not a known image format (looks like text)");
    EXPECT_TRUE(contains(r.err, "missing.tga: no such file")) << r.err;

    run_result text = run({"info", bmp, mono, noext});
    EXPECT_EQ(text.status, 1);
    // Compared as a whole: the file that failed must leave no line here. The two lines end in 102
    // and 70 bytes, and one_bit checks the singular "1 bit".
    EXPECT_EQ(text.out, bmp + ": BMP 5x3, 24 bits, true colour, " + std::to_string(true_colour.bmp().size()) +
                            " bytes\n" + mono + ": BMP 9x2, 1 bit, 2 colours, " +
                            std::to_string(one_bit.bmp().size()) + " bytes\n");
    EXPECT_TRUE(contains(text.err, "tessoran: " + noext + ": not a known image format")) << text.err;
#ifndef _WIN32
    // A full standard output is an error, not a success.
    std::string command = std::string("'") + program_path + "' info '" + bmp + "' > /dev/full 2>/dev/null";
    EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 1);
#endif
}

// ---- pipes both ways ----

TEST_F(Cli, PipesBothWays)
{
    if (!has_writer("GIF"))
        GTEST_SKIP() << "no GIF writer";
    const bytes bmp = true_colour.bmp();
    // bmp | tessoran convert - gif:- : a GIF on standard output.
    run_result gif = run({"convert", "-", "gif:-"}, given_input(&bmp));
    ASSERT_EQ(gif.status, 0) << gif.err;
    // Makes sure there is something to cut before substr looks at the first letters.
    ASSERT_GT(gif.out.size(), 6u);
    EXPECT_EQ(gif.out.substr(0, 3), "GIF");
    // and back through info on standard input.
    bytes piped(gif.out.begin(), gif.out.end());
    run_result info = run({"info", "-"}, given_input(&piped));
    EXPECT_EQ(info.status, 0) << info.err;
    // The 24-bit picture comes back with 8 bits, because the conversion had to choose 256 colours
    // for the GIF. On standard input the name in the line is the "-" itself.
    EXPECT_EQ(info.out, "-: GIF 5x3, 8 bits, 256 colours, " + std::to_string(piped.size()) + " bytes\n") << info.out;
    // --type names the type of standard output; --in-type that of standard input.
    run_result typed = run({"convert", "--in-type", "gif", "-", "--type", "bmp", "-"}, given_input(&piped));
    ASSERT_EQ(typed.status, 0) << typed.err;
    EXPECT_EQ(typed.out.substr(0, 2), "BM");
    if (posix) {
        // Here standard input is reached under a file name, not as "-". The content has to be
        // recognised although it is a pipe, which cannot be read a second time.
        run_result from_stdin = run({"info", "/dev/stdin"}, given_input(&bmp));
        EXPECT_EQ(from_stdin.status, 0) << from_stdin.err;
        EXPECT_TRUE(contains(from_stdin.out, "BMP 5x3, 24 bits")) << from_stdin.out;
    }
    // A pipe of text is not an image; nothing is written.
    const bytes words = bytes_of("not an image\n");
    run_result refused = run({"convert", "-", at("out.gif")}, given_input(&words));
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(contains(refused.err, "standard input: not a known image format (looks like text)")) << refused.err;
    // The type of the output was known, so the program could have begun the file before it saw
    // that the input is no image. Nothing of it may remain.
    EXPECT_EQ(others({}), std::vector<std::string>()) << "no temporary file is left";
}

// ---- writing ----

TEST_F(Cli, OutputErrorsComeBeforeTheInputIsRead)
{
    std::string in = put("in.bmp", true_colour.bmp());
    // Not an image, on purpose. If the program looked at the input first, the answer would be
    // status 1 and "not a known image format". Status 3 with the output's message proves the
    // order.
    std::string text = put("text.bmp", bytes_of("not an image\n"));
    fs::create_directory(at("folder.bmp"));
    std::vector<std::vector<std::string>> args = {
        {"convert", in, at("no-such-folder/out.bmp")},
        {"convert", text, at("no-such-folder/out.bmp")}, // the output is checked before the input
        {"halftone", text, at("no-such-folder/out.bmp")},
        {"convert", in, at("folder.bmp")},
        {"convert", in, at("in.bmp/out.bmp")},
    };
    // Matched with args by position, so a new case needs an entry in both lists.
    std::vector<std::string> messages = {"no such folder: ", "no such folder: ", "no such folder: ",
                                         "folder.bmp: is a folder", "is not a folder"};
    // Runs only while some format cannot be saved. The text input again shows that the missing
    // writer is noticed before anything is read.
    if (const char *missing = type_without_writer()) {
        std::string name = std::string("out.") + missing;
        args.push_back({"convert", text, at(name)});
        messages.push_back(std::string("this library has no ") + cli::format_for_argument(missing)->family +
                           " writer yet");
    }
    for (size_t i = 0; i < args.size(); ++i) {
        run_result r = run(args[i]);
        // A library without halftoning refuses that command earlier and with another message, so
        // the row has nothing to check.
        if (args[i][0] == "halftone" && contains(r.err, "cannot halftone: this library has no"))
            continue;
        EXPECT_EQ(r.status, 3) << shown(args[i]) << "\n" << r.err;
        EXPECT_TRUE(contains(r.err, messages[i])) << shown(args[i]) << "\n" << r.err;
        EXPECT_FALSE(contains(r.err, "not a known image format")) << r.err;
    }
    EXPECT_EQ(others({"in.bmp", "text.bmp", "folder.bmp"}), std::vector<std::string>());
#ifndef _WIN32
    // As a user whom the modes bar: a read-only OUT and a folder that cannot be written.
    std::string kept = put("kept.bmp", bytes_of("old"));
    fs::create_directory(at("closed"));
    // Ownership first, modes after it: as nobody owns both entries, 0444 and 0555 are what stops
    // the run. 0555 on a folder still lets its owner look inside but not create a file there.
    give_to_nobody();
    chmod(kept.c_str(), 0444);
    chmod(at("closed").c_str(), 0555);
    run_result read_only = run({"convert", in, kept}, nobody());
    EXPECT_EQ(read_only.status, 3) << read_only.err;
    EXPECT_TRUE(contains(read_only.err, "kept.bmp: read-only file")) << read_only.err;
    // The old content has to be intact, not merely the file present.
    EXPECT_EQ(text_of(kept), "old");
    run_result closed = run({"convert", in, at("closed/out.bmp")}, nobody());
    EXPECT_EQ(closed.status, 3) << closed.err;
    EXPECT_TRUE(contains(closed.err, "permission denied")) << closed.err;
    // A full device.
    run_result full = run({"convert", in, "bmp:/dev/full"});
    // The device's name has no extension, so the prefix gives the type. The error may come as late
    // as the final flush or close, and it has to be reported all the same.
    EXPECT_EQ(full.status, 3);
    EXPECT_TRUE(contains(full.err, "/dev/full: no space left on device")) << full.err;
    // and standard output on it.
    std::string command = std::string("'") + program_path + "' convert '" + in + "' bmp:- > /dev/full 2>'" +
                          at("err.txt") + "'";
    // The shell's redirection makes the full device the program's standard output. Standard error
    // goes to a file so that its text can be checked afterwards.
    EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 3);
    EXPECT_TRUE(contains(text_of(at("err.txt")), "standard output: no space left on device"))
        << text_of(at("err.txt"));
#endif
}

TEST_F(Cli, FailedSaveKeepsTheOldFileAndLeavesNoTemporary)
{
    std::string in = put("in.bmp", true_colour.bmp());
    std::string target = put("kept.gif", bytes_of("old"));
    // A 24-bit image saved as GIF unchanged: refused by the writer.
    run_result r = run({"convert", "--exact", in, target});
    // The writer refuses 24 bits, and by then a temporary file may exist. The test wants the
    // target's old bytes kept and nothing else left in the folder.
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(text_of(target), "old");
    EXPECT_EQ(others({"in.bmp", "kept.gif"}), std::vector<std::string>()) << "a temporary file was left behind";
}

#ifdef _WIN32
TEST_F(Cli, OutputsThatAreNotRegularFilesAreWrittenInPlace)
{
    GTEST_SKIP() << "symbolic links, FIFOs and /dev/null as OUT are POSIX cases";
}

TEST_F(Cli, DemoOnAFullDiskFails)
{
    GTEST_SKIP() << "a small file system of its own needs a private mount namespace (Linux)";
}

TEST_F(Cli, InterruptLeavesNoTemporaryFile)
{
    GTEST_SKIP() << "the test interrupts the program with SIGINT through kill (POSIX)";
}
#else
// Devices, FIFOs and links as OUT, run as root and, where the tests run as root, as nobody too.
TEST_F(Cli, OutputsThatAreNotRegularFilesAreWrittenInPlace)
{
    const bytes in_bytes = true_colour.bmp();
    std::string in = put("in.bmp", in_bytes);
    // The second round repeats everything without root's rights, since root could replace a file
    // or device that another user can only write to.
    for (bool unprivileged : {false, true}) {
        if (unprivileged && !running_as_root())
            continue;
        SCOPED_TRACE(unprivileged ? "as nobody" : "as the tests' user");
        // A symbolic link keeps pointing at its target, which gets the new content.
        fs::remove(at("real.bmp"));
        fs::remove(at("link.bmp"));
        fs::remove(at("other.bmp"));
        put("real.bmp", bytes_of("old"));
        // The target is given relative to the link's own folder, so the link holds just a name.
        fs::create_symlink("real.bmp", at("link.bmp"));
        // A hard link: both names see the new content.
        fs::create_hard_link(at("real.bmp"), at("other.bmp"));
        if (unprivileged)
            give_to_nobody();
        how as = unprivileged ? nobody() : how();
        run_result linked = run({"convert", in, at("link.bmp")}, as);
        ASSERT_EQ(linked.status, 0) << linked.err;
        EXPECT_TRUE(fs::is_symlink(at("link.bmp")));
        // The output equals the input byte for byte, which works because fixture::bmp lays out its
        // headers exactly as the library's BMP writer does.
        EXPECT_EQ(read_file(at("real.bmp")), in_bytes);
        EXPECT_EQ(read_file(at("other.bmp")), in_bytes) << "the hard link was broken";
        // The count shows how the file was written: a new file renamed over real.bmp would leave
        // it with one name, and other.bmp would keep the old content.
        EXPECT_EQ(fs::hard_link_count(at("real.bmp")), 2u);
        EXPECT_EQ(others({"in.bmp", "real.bmp", "link.bmp", "other.bmp"}), std::vector<std::string>());

        // /dev/null takes the bytes and stays a device.
        run_result null = run({"convert", in, "bmp:/dev/null"}, as);
        EXPECT_EQ(null.status, 0) << null.err;
        struct stat device;
        ASSERT_EQ(stat("/dev/null", &device), 0);
        // Run as root, a program that replaces its output by renaming would turn the system's
        // device into a regular file.
        EXPECT_TRUE(S_ISCHR(device.st_mode));

        // A FIFO is written through: a reader at the other end gets the file.
        std::string fifo = at("fifo.bmp");
        fs::remove(fifo);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
        if (unprivileged)
            give_to_nobody();
        // The reader has to exist before the program starts, because opening a FIFO for writing
        // waits for one. O_NONBLOCK is what lets this open return although there is no writer yet.
        int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        run_result piped = run({"convert", in, fifo}, as);
        EXPECT_EQ(piped.status, 0) << piped.err;
        // 16 bytes more than expected, so that an output that is too long shows as a difference
        // and is not cut to the right length. The 102 bytes wait in the FIFO after the program has
        // gone.
        bytes got(in_bytes.size() + 16);
        ssize_t n = read(reader, got.data(), got.size());
        close(reader);
        got.resize(n > 0 ? size_t(n) : 0);
        EXPECT_EQ(got, in_bytes);
        EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
        fs::remove(fifo);
    }

    // A link to one of the program's open files, as /dev/stdout is (a copy of it here, never
    // the system's own): that file is written as it is open, into a pipe or appended to a file.
    if (!fs::exists("/proc/self/fd/1"))
        return;
    std::string link = at("stdout");
    fs::create_symlink("/proc/self/fd/1", link);
    // The link is called stdout and has no extension, so the prefix gives the type. The pipe that
    // run reads must receive the picture, and the link must still be a link.
    run_result piped = run({"convert", in, "gif:" + link});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out.substr(0, 3), "GIF");
    EXPECT_TRUE(fs::is_symlink(link));
    // The x stands for content that was there before. The shell opens the file for appending, so
    // the picture has to follow the x; opening the file anew by name and truncating it would lose
    // that byte.
    std::string appended = put("appended.txt", bytes_of("x"));
    std::string command = std::string("'") + program_path + "' convert '" + in + "' 'bmp:" + link + "' >>'" + appended + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    bytes expected = bytes_of("x");
    expected.insert(expected.end(), in_bytes.begin(), in_bytes.end());
    EXPECT_EQ(read_file(appended), expected);
    EXPECT_TRUE(fs::is_symlink(link));
}

// An interrupt while standard input is being copied removes the copy and the output's
// temporary file, and the program ends by the signal.
TEST_F(Cli, InterruptLeavesNoTemporaryFile)
{
    // A folder of its own for the copy of standard input, so that it can be counted apart from the
    // temporary output, which lies beside out.bmp.
    fs::create_directory(at("tmp"));
    std::string out = at("out.bmp");
    std::string tmpdir = "TMPDIR=" + at("tmp");
    std::vector<std::string> argv_text = {program_path, "convert", "-", out};
    std::vector<char *> argv;
    for (std::string &arg : argv_text)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    int in_pipe[2];
    ASSERT_EQ(pipe(in_pipe), 0);
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        dup2(in_pipe[0], 0);
        close(in_pipe[0]);
        // The child must not keep the writing end, or its input would stay open through its own
        // descriptor.
        close(in_pipe[1]);
        int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 2);
        // putenv stores the pointer and makes no copy. The string outlives the call, and execv
        // then gives the program its own environment.
        putenv(tmpdir.data());
        execv(program_path, argv.data());
        _exit(127);
    }
    close(in_pipe[0]);
    bytes start = true_colour.bmp();
    // Ten bytes are less than a BMP's headers, and the pipe stays open. The program has begun to
    // read and must wait for more, which keeps it in the state the test interrupts.
    start.resize(10);
    ASSERT_EQ(write(in_pipe[1], start.data(), start.size()), ssize_t(start.size()));
    // Both temporary files exist once the copy of standard input has begun.
    auto count = [](const fs::path &folder) {
        // Counts regular files directly in the folder. The tmp folder inside folder_ is therefore
        // not counted as an output.
        int n = 0;
        for (const auto &entry : fs::directory_iterator(folder))
            n += entry.is_regular_file();
        return n;
    };
    // Waits up to 500 times 10 ms, about five seconds, and goes on as soon as both files are
    // there. A fixed pause would be too short on a busy machine or slow on every other.
    for (int i = 0; i < 500 && (count(at("tmp")) < 1 || count(folder_) < 1); ++i)
        usleep(10000);
    EXPECT_EQ(count(at("tmp")), 1);
    EXPECT_EQ(count(folder_), 1);
    kill(child, SIGINT);
    int status = 0;
    waitpid(child, &status, 0);
    // Closed after the child has ended. An earlier close would end its input, and the program
    // might then finish by itself with an error instead of being interrupted.
    close(in_pipe[1]);
    // The program has to die by the signal and not exit with a code of its own: a calling shell
    // sees an interrupt only that way.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_EQ(count(at("tmp")), 0) << "the copy of standard input was left";
    EXPECT_EQ(others({"tmp"}), std::vector<std::string>()) << "the output's temporary file was left";
}

// A full disk: a small file system of its own in a private mount namespace (unshare), so the
// test needs no privilege and leaves no mount behind.
TEST_F(Cli, DemoOnAFullDiskFails)
{
    // Tried with a harmless command first, since systems may forbid user namespaces. That is no
    // failure of the program, so the test skips.
    if (std::system("unshare -rm true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "unshare -rm is not available here (no user namespaces)";
    std::string disk = at("disk"), out = at("out.txt");
    fs::create_directory(disk);
    // The folder and the program are passed to the inner shell as $1 and $2, so their paths need
    // no second level of quoting. exec replaces that shell, which makes the program's status the
    // one that comes back.
    std::string command = "unshare -rm sh -c 'mount -t tmpfs -o size=16k none \"$1\" && exec \"$2\" demo \"$1\"' sh '" +
                          disk + "' '" + program_path + "' >'" + out + "' 2>&1";
    int status = std::system(command.c_str());
    std::string shown_out = text_of(out);
    EXPECT_EQ(WEXITSTATUS(status), 3) << shown_out;
    EXPECT_TRUE(contains(shown_out, "no space left on device")) << shown_out;
    // A write that failed for lack of space must not be summed up as formats without a writer.
    EXPECT_FALSE(contains(shown_out, "no format has a writer")) << shown_out;
}
#endif

// ---- conversions ----

TEST_F(Cli, ConvertRoundTripKeepsEveryPixel)
{
    std::string in = put("in.bmp", true_colour.bmp());
    // Formats that can hold 24 bits without loss, so every pixel can be compared for equality.
    // JPEG and GIF are left out because they would change the colours.
    for (const char *extension : {"bmp", "pcx", "tga", "tif"}) {
        const char *name = cli::format_for_path(std::string("x.") + extension)->name;
        if (!has_writer(name) || !has_reader(name))
            continue; // this codec has not landed yet
        std::string out = at(std::string("out.") + extension);
        run_result r = run({"convert", in, out});
        ASSERT_EQ(r.status, 0) << extension << ": " << r.err;
        dibst back = OpenDib(out.c_str(), 0, nullptr);
        ASSERT_TRUE(back.pixels) << extension << ": " << dib_error_text(back);
        EXPECT_EQ(back.info->bmiHeader.biWidth, 5);
        EXPECT_EQ(back.info->bmiHeader.biHeight, 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ(colour_of(back, x, y), true_colour.colour(x, y)) << extension << " at " << x << "," << y;
        deldib(back);
    }
}

TEST_F(Cli, AdaptsTheDepthWithANoteUnlessExact)
{
    const struct {
        // The row holds a pointer to one of the constant fixtures above, so the picture is not
        // copied.
        const fixture *source;
        const char *extension;
        int bits;         // depth of the saved file
        const char *note; // part of the note on standard error
    } cases[] = {
        {&true_colour, "gif", 8, "choosing 256 colours for the 24-bit image, with error diffusion"},
        {&eight_bit, "jpg", 24, "converting the 8-bit image to 24 bits"},
        {&one_bit, "pcx", 8, "converting the 1-bit image to 8 bits"},
        {&one_bit, "tif", 8, "converting the 1-bit image to 8 bits"},
    };
    for (const auto &c : cases) {
        const char *name = cli::format_for_path(std::string("x.") + c.extension)->name;
        if (!has_writer(name))
            continue; // this codec has not landed yet
        // in.bmp is written anew for each row, while the outputs differ by extension.
        std::string in = put("in.bmp", c.source->bmp()), out = at(std::string("out.") + c.extension);
        run_result r = run({"convert", in, out});
        // The row needs the library's halftoning to reduce the colours; without it there is no
        // result to look at.
        if (contains(r.err, "cannot halftone yet"))
            continue;
        EXPECT_EQ(r.status, 0) << c.extension << ": " << r.err;
        EXPECT_TRUE(contains(r.err, c.note)) << r.err;
        if (has_reader(name)) {
            dibst back = OpenDib(out.c_str(), 0, nullptr);
            ASSERT_TRUE(back.pixels) << c.extension << ": " << dib_error_text(back);
            EXPECT_EQ(back.info->bmiHeader.biBitCount, c.bits) << c.extension;
            deldib(back);
        }

        run_result quiet = run({"--quiet", "convert", in, out});
        EXPECT_EQ(quiet.status, 0);
        // Quiet mode drops the note but not the conversion: the status just above must still be 0.
        EXPECT_FALSE(contains(quiet.err, "note:")) << quiet.err;

        // --exact leaves the decision to the writer, which refuses with its message box.
        std::string refused = at(std::string("refused.") + c.extension);
        // The same input that was adapted a moment ago now has to fail with 3, because the depth
        // is left as it is. The output has a new name, so its absence afterwards proves that
        // nothing was written.
        run_result exact = run({"convert", "--exact", in, refused});
        EXPECT_EQ(exact.status, 3) << c.extension;
#ifdef _WIN32
        // Without a display the box cannot show; the program then names the depths itself.
        EXPECT_TRUE(contains(exact.err, "Falsches Farbformat: ") || contains(exact.err, " takes ")) << exact.err;
#else
        EXPECT_TRUE(contains(exact.err, "Falsches Farbformat: ")) << exact.err;
#endif
        EXPECT_FALSE(contains(exact.err, "note:"));
        EXPECT_FALSE(fs::exists(refused));
    }
}

// A GIF of two 1 x 1 frames on two colours, the first with a transparent colour.
bytes animated_gif()
{
    bytes gif = bytes_of("GIF89a");
    gif.insert(gif.end(), {1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255});
    for (int frame = 0; frame < 2; ++frame) {
        // The block comes before the first frame alone, the one a conversion keeps. The note about
        // lost transparency therefore concerns the picture that is really saved.
        if (frame == 0)
            gif.insert(gif.end(), {0x21, 0xF9, 4, 1, 0, 0, 1, 0}); // transparent colour 1
        gif.insert(gif.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0});
    }
    gif.push_back(0x3B);
    return gif;
}

// `tiff` with its first directory listed again after it: a file of two pages.
bytes two_pages(bytes tiff)
{
    // Both helpers read the low byte first, so the file must be little-endian. It must also have a
    // single directory, because the link to the next one is overwritten.
    auto u16 = [&](size_t at) { return size_t(tiff[at] | tiff[at + 1] << 8); };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    // The header's bytes 4 to 7 say where the directory starts. It is a 2-byte count, entries of
    // 12 bytes and the link to the next directory: at 8 with 10 entries, next is 8 + 2 + 120 =
    // 130.
    size_t ifd = u32(4), entries = u16(ifd), next = ifd + 2 + 12 * entries;
    // A directory has to start at an even offset: a file of 201 bytes gets one zero byte, and the
    // copy begins at 202.
    size_t copy = tiff.size() + (tiff.size() & 1);
    // Takes the count and the entries but not the link. Entries that point to data hold offsets
    // from the start of the file, so the copy leads to the same pixels without any change.
    bytes directory(tiff.begin() + long(ifd), tiff.begin() + long(next));
    tiff.resize(copy);
    tiff.insert(tiff.end(), directory.begin(), directory.end());
    // A zero link ends the chain after the second page. Repeating the first directory's link here
    // could make it endless.
    tiff.insert(tiff.end(), {0, 0, 0, 0});
    // Stores the copy's offset in the first directory's link, low byte first, which is what turns
    // the file into two pages.
    for (int i = 0; i < 4; ++i)
        tiff[next + size_t(i)] = uint8_t(copy >> (8 * i));
    return tiff;
}

// `jpeg` with an EXIF block after its SOI marker giving `orientation`.
bytes with_orientation(bytes jpeg, int orientation)
{
    // Marker and a length of two bytes, filled in below once the size is known.
    bytes app1 = {0xFF, 0xE1, 0, 0};
    bytes exif = bytes_of(std::string("Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 24));
    // The low byte of the orientation and its padding, then four zero bytes that say no further
    // directory follows.
    exif.insert(exif.end(), {uint8_t(orientation), 0, 0, 0, 0, 0, 0, 0});
    app1.insert(app1.end(), exif.begin(), exif.end());
    // The length counts its own two bytes but not the marker's: 4 + 32 bytes in all give 34. That
    // fits the low byte, so the high byte can stay 0.
    app1[3] = uint8_t(app1.size() - 2);
    // Offset 2 is right behind the start marker, where readers look for such blocks.
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    return jpeg;
}

// A conversion says once what the record cannot keep: the other frames and pages, the
// transparency, the EXIF data, and an orientation it does not apply; --auto-orient turns the
// picture. Damaged files of each kind still get only the reader's answer.
TEST_F(Cli, ConversionsSayWhatTheyLose)
{
    std::string source = put("in.bmp", true_colour.bmp()); // 5 x 3
    struct Case {
        const char *name;
        bytes file;
        // Complete notes, most of them with their line end, which also shows that nothing is added
        // to the sentence.
        std::vector<std::string> notes;
    };
    std::vector<Case> cases;
    if (has_reader("GIF"))
        cases.push_back({"anim.gif", animated_gif(),
                         {"note: the animation keeps its first frame of 2\n",
                          "note: the transparency is lost (the picture is saved opaque)\n"}});
    if (has_reader("TIF") && has_writer("TIF")) {
        // The program makes the starting file itself. ASSERT, because two_pages would read offsets
        // from an empty or missing one.
        ASSERT_EQ(run({"convert", source, at("one.tif")}).status, 0);
        cases.push_back({"pages.tif", two_pages(read_file(at("one.tif"))), {"note: the TIFF keeps page 1 of 2\n"}});
    }
    if (has_reader("JPG") && has_writer("JPG")) {
        ASSERT_EQ(run({"convert", source, at("plain.jpg")}).status, 0);
        cases.push_back({"turned.jpg", with_orientation(read_file(at("plain.jpg")), 6),
                         {"note: the JPEG's EXIF data is not kept\n",
                          "note: the picture's EXIF orientation (6) is not applied; --auto-orient turns it\n"}});
    }
    for (const Case &c : cases) {
        std::string in = put(c.name, c.file);
        run_result r = run({"convert", in, at("out.bmp")});
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
        for (const std::string &text : c.notes)
            EXPECT_TRUE(contains(r.err, text)) << c.name << ": " << r.err;
        // Cuts in the header, in the middle and just before the end. The reader may accept or
        // refuse each of them, so 0 and 1 are both fine; a crash gives another status, for example
        // 139 for signal 11.
        for (size_t cut : {size_t(7), c.file.size() / 2, c.file.size() - 1}) {
            std::string damaged = put(std::string("cut-") + c.name, bytes(c.file.begin(), c.file.begin() + long(cut)));
            run_result d = run({"info", damaged});
            EXPECT_TRUE(d.status == 0 || d.status == 1) << c.name << " cut at " << cut << ": " << d.err;
        }
    }
    if (!has_reader("JPG") || !has_writer("JPG"))
        return;
    run_result turned = run({"convert", "--auto-orient", at("turned.jpg"), at("turned.bmp")});
    EXPECT_EQ(turned.status, 0) << turned.err;
    EXPECT_FALSE(contains(turned.err, "--auto-orient turns it")) << turned.err;
    // The turned picture is compared with the decoded JPEG and not with the fixture, because JPEG
    // has already changed the colours. Saving as BMP adds no loss, so the pixels must match
    // exactly.
    dibst plain = OpenDib(at("plain.jpg").c_str(), 0, nullptr), back = OpenDib(at("turned.bmp").c_str(), 0, nullptr);
    ASSERT_TRUE(plain.pixels && back.pixels);
    // The 5 x 3 picture has become 3 x 5. Its top left pixel comes from column 0 of the bottom
    // row, which is y = 2 before the turn.
    EXPECT_EQ(back.info->bmiHeader.biWidth, 3);
    EXPECT_EQ(back.info->bmiHeader.biHeight, 5);
    // Turned a quarter clockwise: the top row is the left column read upwards.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(colour_of(back, x, y), colour_of(plain, y, 2 - x)) << x << ", " << y;
    deldib(back);
    deldib(plain);
    run_result described = run({"info", "--auto-orient", "--json", at("turned.jpg")});
    nlohmann::json entry = nlohmann::json::parse(described.out)[0];
    // The width is that of the turned picture, while the orientation is still reported as the file
    // states it.
    EXPECT_EQ(entry["width"], 3);
    EXPECT_EQ(entry["orientation"], 6);

    // The turned picture keeps the resolution, across and down swapped with the sides.
    dibst dense = OpenDib(at("plain.jpg").c_str(), 0, nullptr);
    ASSERT_TRUE(dense.pixels);
    // Two different values, so that a missing exchange shows; with equal ones the test could not
    // tell.
    dense.info->bmiHeader.biXPelsPerMeter = 11811;
    dense.info->bmiHeader.biYPelsPerMeter = 5906;
    ASSERT_EQ(SaveDib(dense, at("dense.jpg").c_str(), TESSORAN_TYPE_JPG, nullptr), 1);
    deldib(dense);
    std::string dense_turned = put("dense-turned.jpg", with_orientation(read_file(at("dense.jpg")), 6));
    ASSERT_EQ(run({"convert", "--auto-orient", dense_turned, at("dense-turned.bmp")}).status, 0);
    dibst dense_back = OpenDib(at("dense-turned.bmp").c_str(), 0, nullptr);
    ASSERT_TRUE(dense_back.pixels);
    EXPECT_EQ(dense_back.info->bmiHeader.biXPelsPerMeter, 5906);
    EXPECT_EQ(dense_back.info->bmiHeader.biYPelsPerMeter, 11811);
    deldib(dense_back);
}

// A picture wider or taller than the format's fields hold is refused by the program with the
// sizes, before the writer is called: no file, exit 3.
TEST_F(Cli, SizesAFormatCannotHoldAreRefused)
{
    // 70000 is above the largest side of each format in the table, the 65536 of PCX included,
    // while four rows keep the file small.
    fixture wide{70000, 4, 8, std::vector<uint32_t>(256, 0x204060), [](int x, int) { return uint32_t(x & 255); }};
    std::string in = put("wide.bmp", wide.bmp());
    const struct {
        // PCX allows one more than the others because it stores the first and last coordinate and
        // not the size: coordinates 0 to 65535 make 65536 pixels.
        const char *extension, *family, *largest;
    } cases[] = {{"gif", "GIF", "65535"}, {"tga", "TGA", "65535"}, {"iff", "IFF", "65535"}, {"pcx", "PCX", "65536"}};
    for (const auto &c : cases) {
        if (!has_writer(cli::format_for_path(std::string("x.") + c.extension)->name))
            continue;
        std::string out = at(std::string("out.") + c.extension);
        run_result r = run({"convert", in, out});
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_TRUE(contains(r.err, "tessoran: " + out + ": 70000 x 4 is too large for " + c.family + " (at most " +
                                        c.largest + " x " + c.largest + ")\n"))
            << r.err;
        EXPECT_FALSE(fs::exists(out));
    }
    // A header is enough: the pixels of a cut file are never read, in a batch neither.
    bytes header = wide.bmp();
    // Both headers, the 1024 bytes of palette and 10 bytes of pixels. A program that loaded the
    // picture first would report a file it cannot read, so the size message proves that the header
    // was enough.
    header.resize(14 + 40 + 1024 + 10);
    std::string cut = put("cut-wide.bmp", header);
    run_result early = run({"convert", cut, at("early.gif")});
    EXPECT_EQ(early.status, 3) << early.err;
    EXPECT_TRUE(contains(early.err, "early.gif: 70000 x 4 is too large for GIF (at most 65535 x 65535)\n")) << early.err;
    EXPECT_FALSE(contains(early.err, "cannot read")) << early.err;
    run_result batch = run({"convert", cut, "--to", "gif", "--out-dir", at("gifs")});
    EXPECT_EQ(batch.status, 3) << batch.err;
    EXPECT_TRUE(contains(batch.err, "cut-wide.gif: 70000 x 4 is too large for GIF")) << batch.err;
    // The batch has created its folder but nothing in it, which the next check looks into.
    EXPECT_EQ(others({"wide.bmp", "cut-wide.bmp", "gifs"}), std::vector<std::string>()) << "no file and no temporary file";
    EXPECT_TRUE(fs::is_empty(at("gifs")));
}

// 24-bit pictures saved in 8-bit formats get 256 colours of their own: a picture of few colours
// keeps them exactly, a gradient comes much closer than on the halftone palette, and without
// diffusion every pixel takes its nearest entry.
TEST_F(Cli, AdaptivePaletteForEightBitFormats)
{
    if (!has_writer("GIF") || !has_reader("GIF"))
        GTEST_SKIP() << "no GIF codec";
    // x / 4 and y / 3 each take ten values, so the picture has 100 colours. A palette of 256 can
    // hold them all, and the result has to be exact.
    fixture few{40, 30, 24, {}, [](int x, int y) { return uint32_t(((x / 4) * 25) << 16 | ((y / 3) * 25) << 8 | 77); }};
    // The divisors are the largest coordinates, 95, 63 and 95 + 63 = 158, so each channel runs
    // from 0 to 255. The picture has far more colours than a palette can hold.
    fixture gradient{96, 64, 24, {}, [](int x, int y) {
                         return uint32_t((x * 255 / 95) << 16 | (y * 255 / 63) << 8 | ((x + y) * 255 / 158));
                     }};
    // Writes in.bmp and out.gif anew at each call and returns the picture loaded from the result.
    // The caller must free it with deldib.
    auto saved = [&](const fixture &f, const std::vector<std::string> &options) {
        std::string in = put("in.bmp", f.bmp()), out = at("out.gif");
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {in, out});
        run_result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return OpenDib(out.c_str(), 0, nullptr);
    };
    // The average difference per channel and pixel, on the scale of 0 to 255. Both pictures must
    // have the fixture's size.
    auto mean_error = [](const fixture &f, const dibst &dib) {
        double total = 0;
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x)
                for (int shift : {0, 8, 16})
                    total += std::abs(int(f.colour(x, y) >> shift & 255) - int(colour_of(dib, x, y) >> shift & 255));
        return total / (3.0 * f.width * f.height);
    };
    dibst exact = saved(few, {});
    ASSERT_TRUE(exact.pixels);
    EXPECT_EQ(mean_error(few, exact), 0.0);
    deldib(exact);

    dibst adaptive = saved(gradient, {}), halftone = saved(gradient, {"--palette", "halftone"});
    ASSERT_TRUE(adaptive.pixels && halftone.pixels);
    EXPECT_LT(mean_error(gradient, adaptive), 5.0);
    // Compares the two palettes on the same picture: the adaptive one must have less than half the
    // error of the fixed one. The limit of 5.0 above alone would not show that the option makes a
    // difference.
    EXPECT_LT(mean_error(gradient, adaptive) * 2, mean_error(gradient, halftone)) << mean_error(gradient, halftone);
    deldib(halftone);
    deldib(adaptive);

    dibst plain = saved(gradient, {"--dither", "none"});
    ASSERT_TRUE(plain.pixels);
    // The squared distance, in integers. Roots are taken only where two distances are weighed
    // against an allowance.
    auto distance = [](uint32_t a, uint32_t b) {
        int d = 0;
        for (int shift : {0, 8, 16}) {
            int c = int(a >> shift & 255) - int(b >> shift & 255);
            d += c * c;
        }
        return d;
    };
    // The nearest entry to the centre of the colour's cell of 8 x 8 x 8 values: no farther from
    // the colour than the best entry and twice the distance to that centre (at most 7).
    int worse = 0;
    for (int y = 0; y < gradient.height; ++y)
        for (int x = 0; x < gradient.width; ++x) {
            uint32_t want = gradient.colour(x, y);
            // best starts with the entry that was chosen, so the search can only lower it and got
            // is never below best.
            int got = distance(want, colour_of(plain, x, y)), best = got;
            for (int i = 0; i < 256; ++i) {
                const RGBQUAD &q = plain.info->bmiColors[i];
                best = std::min(best, distance(want, uint32_t(q.rgbRed) << 16 | uint32_t(q.rgbGreen) << 8 | q.rgbBlue));
            }
            // The centre of a cell lies at most 4 away in each channel, sqrt(3 * 16) = sqrt(48),
            // about 6.93. Going from the colour to the centre and back costs that twice, which is
            // the allowance of about 13.86. The 1e-9 absorbs rounding in the roots.
            worse += std::sqrt(double(got)) > std::sqrt(double(best)) + 2 * std::sqrt(48.0) + 1e-9;
        }
    EXPECT_EQ(worse, 0);
    deldib(plain);
}

#ifndef _WIN32
// The corpus's photos as GIF: at least the 32.8 dB that ImageMagick's convert reaches on them.
TEST_F(Cli, PhotosAsGifReachThePeersQuality)
{
    std::string photo = std::string(TESSORAN_CORPUS) + "/libjpeg-turbo/testorig.jpg";
    // The photos are not made by the tests, so a checkout without them skips the test instead of
    // failing it.
    if (!fs::exists(photo))
        GTEST_SKIP() << "the corpus is not here: " << photo;
    if (!has_writer("GIF") || !has_reader("JPG"))
        GTEST_SKIP() << "no GIF writer or JPEG reader";
    std::string out = at("photo.gif");
    ASSERT_EQ(run({"convert", photo, out}).status, 0);
    dibst source = OpenDib(photo.c_str(), 0, nullptr), gif = OpenDib(out.c_str(), 0, nullptr);
    ASSERT_TRUE(source.pixels && gif.pixels);
    // The GIF must have the same size as the photo: its pixels are read with the photo's limits.
    int w = source.info->bmiHeader.biWidth, h = source.info->bmiHeader.biHeight;
    double squares = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t a = colour_of(source, x, y), b = colour_of(gif, x, y);
            for (int shift : {0, 8, 16}) {
                double d = double(a >> shift & 255) - double(b >> shift & 255);
                squares += d * d;
            }
        }
    // Peak signal to noise ratio over all three channels. 32.8 dB corresponds to a mean square
    // error of about 34, roughly 5.8 steps of 255 per channel. A larger value means a closer
    // picture.
    double psnr = 10 * std::log10(255.0 * 255.0 / (squares / (3.0 * w * h)));
    EXPECT_GE(psnr, 32.8);
    deldib(gif);
    deldib(source);
}
#endif

// --size fits the picture inside the box, keeping its aspect; WxH! stretches it to the box.
TEST_F(Cli, HalftoneSizeKeepsTheAspect)
{
    std::string in = put("in.bmp", true_colour.bmp()); // 5 x 3
    const struct {
        const char *size;
        // The 5 x 3 picture is scaled by the smaller of the two ratios: 320 / 5 = 64 and 240 / 3 =
        // 80 give 64, so 320 x 192. For 1 x 1 the height would be 0.6 and has to come out as 1,
        // because a side of 0 is no picture.
        int width, height;
    } cases[] = {{"320x240", 320, 192}, {"320x240!", 320, 240}, {"10x100", 10, 6}, {"1x1", 1, 1}, {"1000x3", 5, 3}};
    for (const auto &c : cases) {
        std::string out = at("out.bmp");
        run_result r = run({"halftone", "--size", c.size, in, out});
        if (contains(r.err, "this library has no"))
            GTEST_SKIP() << r.err;
        ASSERT_EQ(r.status, 0) << c.size << ": " << r.err;
        dibst back = OpenDib(out.c_str(), 0, nullptr);
        ASSERT_TRUE(back.pixels);
        EXPECT_EQ(back.info->bmiHeader.biWidth, c.width) << c.size;
        EXPECT_EQ(back.info->bmiHeader.biHeight, c.height) << c.size;
        deldib(back);
    }
}

TEST_F(Cli, DemoWritesEveryFormatWithAWriterAndReadsItBack)
{
    std::string folder = at("demo");
    run_result r = run({"demo", folder});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The demo's report is taken apart line by line: first the picture, then a table whose heading
    // starts with "file ".
    std::istringstream lines(r.out);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    // rfind with position 0 finds the text only at the start of the line, without searching
    // further.
    EXPECT_EQ(line.rfind("picture: 192 x 128, 24 bits", 0), 0u) << line;
    std::vector<std::string> written;
    bool table = false;
    while (std::getline(lines, line)) {
        if (line.rfind("file ", 0) == 0) {
            table = true;
            continue;
        }
        // Rows of the table begin with the path of the file they describe. Everything before the
        // heading and lines of another kind are passed over.
        if (!table || line.rfind(folder, 0) != 0)
            continue;
        // file, format, bytes, bits, then how it read back.
        std::istringstream fields(line);
        std::string file, format, size, bits, verdict;
        // The columns are split at white space, so the scratch folder's path must not contain any.
        fields >> file >> format >> size >> bits;
        // The verdict may have several words, so the rest of the line is taken whole after the
        // spaces before it.
        std::getline(fields >> std::ws, verdict);
        EXPECT_TRUE(verdict == "same" || verdict.rfind("close (lossy", 0) == 0) << line;
        // The size in the report must be that of the file on the disk, which also shows that the
        // file exists.
        EXPECT_EQ(std::to_string(fs::file_size(file)), size) << line;
        EXPECT_TRUE(bits == "8" || bits == "24") << line;
        written.push_back(format);
    }
    // Every codec with a writer appears, BMP and GIF at least.
    for (const char *name : {"BMP", "GIF", "IFF", "PCX", "JPG", "TGA", "TIF"})
        if (has_writer(name)) {
            // The table names families, such as the one that TIF belongs to, so the type's name is
            // translated before the search.
            EXPECT_NE(std::find(written.begin(), written.end(), cli::format_for_argument(name)->family), written.end())
                << name << "\n"
                << r.out;
        }
}

// ---- the progress bar ----

TEST_F(Cli, ProgressBarOnlyOnATerminalAndNeverBackwards)
{
    std::string bmp = put("small.bmp", true_colour.bmp());
    run_result to_file = run({"convert", bmp, at("out.bmp")});
    // run sends standard error to a file here, so neither a carriage return nor a percent sign may
    // appear.
    EXPECT_FALSE(contains(to_file.err, "\r")) << to_file.err;
    EXPECT_FALSE(contains(to_file.err, "%"));
#ifndef _WIN32
    run_result on_terminal = run({"convert", bmp, at("out.bmp")}, terminal());
    EXPECT_TRUE(contains(on_terminal.err, "reading ")) << on_terminal.err;
    EXPECT_TRUE(contains(on_terminal.err, "writing ")) << on_terminal.err;
    EXPECT_TRUE(contains(on_terminal.err, "100%")) << on_terminal.err;
    // After 100% the bar is cleared, not drawn again at 0%.
    for (size_t at100 = 0; (at100 = on_terminal.err.find("100%", at100)) != std::string::npos; ++at100) {
        // From each 100% on, the next percent sign must belong to a new step. The "ing " of a
        // label such as "writing " has to come before it; a bar drawn again at 0% without a new
        // label fails here.
        size_t next = on_terminal.err.find('%', at100 + 4);
        size_t begin = on_terminal.err.find("ing ", at100);
        EXPECT_TRUE(next == std::string::npos || (begin != std::string::npos && begin < next)) << on_terminal.err;
    }
    // A terminal that cannot move its cursor back gets no bar, although standard error is a
    // terminal.
    run_result dumb = run({"convert", bmp, at("out.bmp")}, terminal({"TERM=dumb"}));
    EXPECT_FALSE(contains(dumb.err, "%")) << dumb.err;
    run_result quiet = run({"--quiet", "convert", bmp, at("out.bmp")}, terminal());
    EXPECT_FALSE(contains(quiet.err, "%")) << quiet.err;
    run_result halftone = run({"halftone", bmp, at("out.bmp")}, terminal());
    if (!contains(halftone.err, "cannot halftone: this library has no")) {
        EXPECT_TRUE(contains(halftone.err, "halftoning ...")) << halftone.err;
    }
#endif
}

#ifndef _WIN32
// Every line a terminal of `columns` shows: the text between line ends and carriage returns.
std::vector<std::string> drawn_lines(const std::string &text)
{
    // A bar drawn over itself five times gives five entries, so each drawing is measured and not
    // just the one that stays visible. The text behind the last break is added even when it is
    // empty, so the result has at least one entry.
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    lines.push_back(line);
    return lines;
}

// On a terminal of 40 columns the bar and its label stay on one line (a long path shortened
// in the middle, the file's name kept); help is wrapped at the terminal's width, and at 80
// columns where standard output is no terminal.
TEST_F(Cli, TheTerminalsWidthIsKept)
{
    // The folder names alone are longer than the terminal is wide, so the path cannot be shown
    // without shortening.
    fs::create_directories(at("a folder with a rather long name/and another one inside it"));
    std::string in = put("a folder with a rather long name/and another one inside it/picture.bmp", true_colour.bmp());
    std::string out = at("a folder with a rather long name/and another one inside it/the-output.bmp");
    how narrow = terminal();
    narrow.columns = 40;
    run_result r = run({"convert", in, out}, narrow);
    ASSERT_EQ(r.status, 0) << r.err;
    bool named = false;
    for (const std::string &line : drawn_lines(r.err)) {
        // Less than 40, not equal: a line that fills the last column may already move the cursor
        // to the next line, and the following carriage return would then draw over the wrong one.
        EXPECT_LT(line.size(), 40u) << line;
        // The shortened path must end in the complete file name, directly before the bar's
        // bracket.
        named = named || (contains(line, "writing ") && contains(line, "...the-output.bmp ["));
        // One line that is too long has already failed the test; stopping here keeps the report
        // short.
        if (line.size() >= 40)
            break;
    }
    EXPECT_TRUE(named) << r.err;
    // The output of the run above serves as the second input, so the batch has two files.
    run_result batch =
        run({"convert", in, out, "--to", "gif", "--out-dir", at("gifs")}, narrow);
    EXPECT_TRUE(contains(batch.err, "/2 files")) << batch.err;
    for (const std::string &line : drawn_lines(batch.err)) {
        // Only the bar's own lines, which start with a bracket, are measured. Messages that
        // contain whole paths may be longer.
        if (!line.empty() && line[0] == '[') {
            EXPECT_LT(line.size(), 40u) << line;
        }
    }

    for (int columns : {50, 120}) {
        how help_on_terminal = terminal();
        help_on_terminal.columns = columns;
        // Puts the help text on the terminal as well, so it is found in err and not in out.
        help_on_terminal.output_on_terminal = true;
        run_result help = run({"convert", "--help"}, help_on_terminal);
        EXPECT_EQ(help.status, 0);
        size_t longest = 0;
        for (const std::string &line : drawn_lines(help.err))
            longest = std::max(longest, line.size());
        // The longest line must lie in the last dozen columns: 39 to 49 characters at 50 columns,
        // 109 to 119 at 120. The upper limit shows that nothing runs over and the lower one that
        // the real width is used and not a fixed one.
        EXPECT_LT(longest, size_t(columns)) << help.err;
        EXPECT_GT(longest, size_t(columns) - 12) << help.err;
    }
    run_result piped = run({"convert", "--help"});
    for (const std::string &line : drawn_lines(piped.out))
        EXPECT_LE(line.size(), 80u) << line;
    EXPECT_TRUE(contains(piped.out, "--palette")) << piped.out;
}
#endif

// ---- batches: convert IN... --to FORMAT --out-dir DIR ----

// Every file below a folder, as paths relative to it with forward slashes, in name order.
std::vector<std::string> tree_of(const fs::path &folder)
{
    // A folder that does not exist gives an empty list, so a batch that never created its folder
    // can be checked the same way; the iterator would throw.
    std::vector<std::string> found;
    if (!fs::exists(folder))
        return found;
    for (const auto &entry : fs::recursive_directory_iterator(folder))
        if (!entry.is_directory())
            found.push_back(entry.path().lexically_relative(folder).generic_string());
    // The order of directory entries is not defined. Sorting lets tests compare with a fixed list,
    // which must be in the same order.
    std::sort(found.begin(), found.end());
    return found;
}

// A folder of good and bad files: two BMPs, a cut BMP the library refuses, a text named .bmp,
// one BMP a level down, and files a walk leaves out (hidden, not named as an image).
class CliBatch : public Cli {
protected:
    // The base class has to run first: it empties and creates the folder that the files below go
    // into.
    void SetUp() override
    {
        Cli::SetUp();
        fs::create_directories(at("in/sub"));
        bytes cut = true_colour.bmp();
        // 40 bytes end inside the information header, so the file is recognised as a BMP and then
        // refused by the reader.
        cut.resize(40);
        put("in/good.bmp", true_colour.bmp());
        put("in/mono.bmp", one_bit.bmp());
        put("in/cut.bmp", cut);
        put("in/text.bmp", bytes_of("just some text\n"));
        put("in/sub/deep.bmp", eight_bit.bmp());
        put("in/sub/.hidden.bmp", true_colour.bmp());
        put("in/notes.txt", bytes_of("not an image\n"));
    }
};

TEST_F(CliBatch, ConvertsWhatItCanAndSaysWhatFailed)
{
    std::string good = at("in/good.bmp"), mono = at("in/mono.bmp"), cut = at("in/cut.bmp"), text = at("in/text.bmp");
    // good.bmp cannot be written there, but mono.bmp can: one blocked output must not stop the
    // others.
    fs::create_directories(at("blocked/good.bmp")); // a folder where an output would go
    const struct {
        const char *name;
        // Rows that depend on the order of work use -j 1. With more threads, --fail-fast could
        // find the other files already begun when the first one fails, and the counts would vary.
        std::vector<std::string> args; // before --to bmp --out-dir DIR
        std::string out_dir;
        int status;
        // For the walk the numbers add up as follows: good, mono and deep are converted, cut and
        // text fail, and notes.txt is the one that is not an image. The hidden file is left out
        // without being counted.
        const char *summary;              // the last line of standard error, after "tessoran: "
        // In name order, as tree_of returns them, with the subfolder kept only where the walk
        // mirrors the tree.
        std::vector<std::string> written; // DIR's files afterwards
        const char *message;              // part of standard error, or empty
    } cases[] = {
        {"all good, one thread", {"-j", "1", good, mono}, at("out1"), 0, "2 converted, 0 failed, 0 skipped",
         {"good.bmp", "mono.bmp"}, ""},
        {"all good, four threads", {"-j4", good, mono}, at("out2"), 0, "2 converted, 0 failed, 0 skipped",
         {"good.bmp", "mono.bmp"}, ""},
        {"bad inputs", {good, cut, text, mono}, at("out3"), 1, "2 converted, 2 failed, 0 skipped",
         {"good.bmp", "mono.bmp"}, "cut.bmp: cannot read it as BMP"},
        {"a missing input", {at("in/missing.bmp"), good}, at("out4"), 1, "1 converted, 1 failed, 0 skipped",
         {"good.bmp"}, "missing.bmp: no such file"},
        {"a folder without --recursive", {at("in"), good}, at("out5"), 1, "1 converted, 1 failed, 0 skipped",
         {"good.bmp"}, "is a folder (--recursive converts the images in it)"},
        {"--recursive mirrors the tree", {"-r", at("in")}, at("out6"), 1,
         "3 converted, 2 failed, 0 skipped, 1 skipped: not an image",
         {"good.bmp", "mono.bmp", "sub/deep.bmp"}, "text.bmp: not a known image format (looks like text)"},
        {"an output that cannot be written", {good, mono}, at("blocked"), 3, "1 converted, 1 failed, 0 skipped",
         {"mono.bmp"}, "good.bmp: is a folder"},
        {"--fail-fast begins nothing after a failure", {"--fail-fast", "-j", "1", cut, good, mono}, at("out7"), 1,
         "0 converted, 1 failed, 0 skipped, 2 not started (--fail-fast)", {}, "cut.bmp: cannot read"},
        {"--keep-going is the default", {"--keep-going", "-j", "1", cut, good}, at("out8"), 1,
         "1 converted, 1 failed, 0 skipped", {"good.bmp"}, ""},
        {"two inputs, one output", {good, at("in/sub/../good.bmp")}, at("out9"), 3, "1 converted, 1 failed, 0 skipped",
         {"good.bmp"}, "is also the output of"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--to", "bmp", "--out-dir", c.out_dir});
        run_result r = run(args);
        // A batch that fails in part still converts the rest. Its status is 1 where inputs failed
        // and 3 where an output could not be written.
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        EXPECT_TRUE(contains(r.err, std::string("tessoran: ") + c.summary + "\n")) << c.name << "\n" << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << c.name << "\n" << r.err;
        std::vector<std::string> written = tree_of(c.out_dir);
        written.erase(std::remove(written.begin(), written.end(), "good.bmp/"), written.end());
        // An exact list: a file too many, such as a temporary one, fails here as much as a missing
        // one.
        EXPECT_EQ(written, c.written) << c.name << ": no other file, no temporary file";
    }
    // What was written is the picture, under its base name.
    dibst back = OpenDib(at("out6/sub/deep.bmp").c_str(), 0, nullptr);
    ASSERT_TRUE(back.pixels) << dib_error_text(back);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(colour_of(back, x, y), eight_bit.colour(x, y));
    deldib(back);
    EXPECT_EQ(tree_of(at("blocked")), std::vector<std::string>({"mono.bmp"}));
}

TEST_F(CliBatch, TheTargetFormatGivesTheExtension)
{
    if (!has_writer("GIF"))
        GTEST_SKIP() << "no GIF writer";
    run_result r = run({"convert", at("in/good.bmp"), at("in/sub/deep.bmp"), "--to", "gif", "--out-dir", at("out")});
    EXPECT_EQ(r.status, 0) << r.err;
    // Inputs named one by one go straight into the output folder: deep.bmp loses its sub folder,
    // unlike in the recursive walk.
    EXPECT_EQ(tree_of(at("out")), std::vector<std::string>({"deep.gif", "good.gif"}));
    EXPECT_EQ(text_of(at("out/good.gif")).substr(0, 3), "GIF");
    // The palette note is said once for the batch, not once per file.
    size_t first = r.err.find("choosing 256 colours");
    EXPECT_NE(first, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("choosing 256 colours", first + 1), std::string::npos) << r.err;
}

TEST_F(CliBatch, ExistingOutputsAreReplacedOnlyWithForce)
{
    fs::create_directory(at("out"));
    // Three letters that are no image, so a file that was kept can be told from one that was
    // replaced.
    std::string kept = put("out/good.bmp", bytes_of("old"));
    run_result skipped = run({"convert", at("in/good.bmp"), at("in/mono.bmp"), "--to", "bmp", "--out-dir", at("out")});
    // Skipping an existing output is no failure; the status stays 0 and the summary carries the
    // number.
    EXPECT_EQ(skipped.status, 0) << skipped.err;
    EXPECT_TRUE(contains(skipped.err, "tessoran: 1 converted, 0 failed, 1 skipped\n")) << skipped.err;
    EXPECT_TRUE(contains(skipped.err, "note: 1 output exists and was skipped (--force replaces it)\n")) << skipped.err;
    EXPECT_EQ(text_of(kept), "old");
    run_result forced =
        run({"convert", "--force", at("in/good.bmp"), at("in/mono.bmp"), "--to", "bmp", "--out-dir", at("out")});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_TRUE(contains(forced.err, "tessoran: 2 converted, 0 failed, 0 skipped\n")) << forced.err;
    // Gives 0 for a file that cannot be loaded, which matches neither picture. The widths tell
    // which one was written: 5 for good.bmp and 9 for mono.bmp.
    auto width_in = [](const std::string &path) {
        dibst dib = OpenDib(path.c_str(), 0, nullptr);
        int width = dib.pixels ? int(dib.info->bmiHeader.biWidth) : 0;
        deldib(dib);
        return width;
    };
    EXPECT_EQ(width_in(kept), 5);
    EXPECT_EQ(tree_of(at("out")), std::vector<std::string>({"good.bmp", "mono.bmp"}));
    // A single conversion replaces OUT as it always did.
    put("single.bmp", bytes_of("old"));
    EXPECT_EQ(run({"convert", at("in/mono.bmp"), at("single.bmp")}).status, 0);
    EXPECT_EQ(width_in(at("single.bmp")), 9);
}

// The extensions users give their files, in any case, name types in every command and in a
// walk; files a walk leaves out for their names are counted.
TEST_F(CliBatch, TheNamesUsersType)
{
    fs::create_directories(at("mixed/deeper"));
    // Base names that all differ: the walk turns each of them into a .bmp in one folder, and equal
    // ones would compete for the same output.
    std::vector<std::string> names = {"a.tiff", "b.JPEG", "c.jpe", "d.jfif", "e.TIF", "f.ilbm", "g.lbm", "h.Gif"};
    std::vector<std::string> made;
    for (const std::string &name : names) {
        const cli::format *type = cli::format_for_path(name);
        ASSERT_NE(type, nullptr) << name;
        // Names whose codec cannot both write and read are left out, so the expected counts are
        // built from made and not from names.
        if (!has_writer(type->name) || !has_reader(type->name))
            continue;
        std::string path = at("mixed/deeper/" + name);
        run_result r = run({"convert", at("in/good.bmp"), path});
        ASSERT_EQ(r.status, 0) << name << ": " << r.err;
        run_result info = run({"info", path});
        // The report names the family and not the extension, which shows that an unusual spelling
        // led to the right writer.
        EXPECT_TRUE(contains(info.out, std::string(": ") + type->family + " 5x3")) << name << ": " << info.out << info.err;
        made.push_back(name);
    }
    // One file without an extension and one with an extension the program does not know. They are
    // the 2 in the summary below, and they must not make the batch fail.
    put("mixed/README", bytes_of("read me\n"));
    put("mixed/deeper/photo.webp", bytes_of("RIFF"));
    run_result r = run({"convert", "-r", at("mixed"), "--to", "BMP", "--out-dir", at("out")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "tessoran: " + std::to_string(made.size()) +
                                    " converted, 0 failed, 0 skipped, 2 skipped: not an image\n"))
        << r.err;
    std::vector<std::string> expected;
    for (const std::string &name : made)
        expected.push_back("deeper/" + fs::path(name).stem().string() + ".bmp");
    // Sorted like the result of tree_of, so the comparison does not depend on the order of names.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tree_of(at("out")), expected);
    // --to, --type and prefixes take the long names too.
    EXPECT_EQ(run({"convert", at("in/good.bmp"), "--type", "tiff", at("typed.out")}).status, has_writer("TIF") ? 0 : 3);
}

// "Run it again to finish": a batch into its own folder skips what it has done, also the
// outputs it finds as inputs, and --force then changes nothing that is its own output.
TEST_F(CliBatch, RunningAgainInPlaceSkipsWhatIsDone)
{
    fs::create_directories(at("photos"));
    put("photos/a.gif", true_colour.bmp()); // content decides: a BMP named .gif
    put("photos/b.bmp", eight_bit.bmp());
    std::vector<std::string> args = {"convert", "-r", at("photos"), "--to", "bmp", "--out-dir", at("photos")};
    run_result first = run(args);
    EXPECT_EQ(first.status, 0) << first.err;
    // b.bmp would be written onto itself and is skipped. a.gif becomes a.bmp, which did not exist
    // before the walk.
    EXPECT_TRUE(contains(first.err, "tessoran: 1 converted, 0 failed, 1 skipped\n")) << first.err;
    EXPECT_EQ(tree_of(at("photos")), std::vector<std::string>({"a.bmp", "a.gif", "b.bmp"}));
    bytes b_before = read_file(at("photos/b.bmp")), a_before = read_file(at("photos/a.bmp"));
    run_result again = run(args);
    EXPECT_EQ(again.status, 0) << again.err;
    // The walk now finds a.bmp as an input too. a.bmp and b.bmp are their own outputs, and the
    // output of a.gif exists already: three skipped, of which the last one alone is counted in the
    // note about --force.
    EXPECT_TRUE(contains(again.err, "tessoran: 0 converted, 0 failed, 3 skipped\n")) << again.err;
    EXPECT_TRUE(contains(again.err, "note: 1 output exists and was skipped (--force replaces it)\n")) << again.err;
    EXPECT_FALSE(contains(again.err, "is also the output of")) << again.err;
    // Placed right behind "convert", in front of the inputs.
    args.insert(args.begin() + 1, "--force");
    run_result forced = run(args);
    EXPECT_EQ(forced.status, 0) << forced.err;
    // With --force a.gif is converted again, while the two files that are their own output are
    // still skipped. Their bytes are compared below with those saved before.
    EXPECT_TRUE(contains(forced.err, "tessoran: 1 converted, 0 failed, 2 skipped\n")) << forced.err;
    EXPECT_EQ(read_file(at("photos/b.bmp")), b_before);
    EXPECT_EQ(read_file(at("photos/a.bmp")), a_before);
    EXPECT_EQ(tree_of(at("photos")), std::vector<std::string>({"a.bmp", "a.gif", "b.bmp"}));
}

TEST_F(CliBatch, UsageErrors)
{
    std::string good = at("in/good.bmp");
    const struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"convert", good, "--to", "gif"}, "--to needs --out-dir DIR"},
        {{"convert", good, "--out-dir", at("out")}, "--out-dir needs --to FORMAT"},
        {{"convert", good, "--to", "webp", "--out-dir", at("out")}, "unknown format 'webp'"},
        {{"convert", good, "--to", "gif", "--out-dir", at("out"), "-j", "0"}, "'0' is out of range (1 to 64)"},
        {{"convert", good, "--to", "gif", "--out-dir", at("out"), "-j", "many"}, "'many' is not a number"},
        {{"convert", good, "--to", "gif", "--out-dir", at("out"), "--type", "bmp"}, "--to names the format"},
        {{"convert", good, "--to", "gif", "--out-dir", at("out"), "--fail-fast", "--keep-going"}, "exclude each other"},
        {{"convert", "-", "--to", "gif", "--out-dir", at("out")}, "standard input has no name to keep"},
        {{"convert", good, at("x.bmp"), "--force"}, "--force applies to conversions with --out-dir"},
        {{"convert", good, at("x.bmp"), "-j", "2"}, "-j applies to conversions with --out-dir"},
        {{"convert", good, at("x.bmp"), "--recursive"}, "--recursive applies"},
        {{"info", good, "-j", "65"}, "'65' is out of range"},
    };
    for (const auto &c : cases) {
        run_result r = run(c.args);
        // All rows give 2, also where the inputs are good: options that do not fit together are
        // refused before any work begins.
        EXPECT_EQ(r.status, 2) << shown(c.args) << "\n" << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << shown(c.args) << "\n" << r.err;
    }
    // Three rows name x.bmp as a complete, valid output and fail only because of a batch option. A
    // program that merely ignored the option would have written it.
    EXPECT_FALSE(fs::exists(at("x.bmp")));
}

TEST_F(CliBatch, InfoPrintsInInputOrderOnSeveralThreads)
{
    // A large file first and many small ones after it: on several threads the small ones are
    // done first, and still come out after it.
    fixture large{600, 400, 24, {}, [](int x, int y) { return uint32_t(x * 7 + y * 13); }};
    // The path is the last element, so args.back() gives the name for the expected line.
    std::vector<std::string> args = {"info", "-j", "4", put("large.bmp", large.bmp())};
    std::string expected_out = args.back() + ": BMP 600x400, 24 bits, true colour, " +
                               std::to_string(large.bmp().size()) + " bytes\n";
    std::string expected_err;
    for (int i = 0; i < 24; ++i) {
        std::string name = at("small" + std::to_string(i) + ".bmp");
        args.push_back(name);
        // Picks i = 3, 8, 13, 18 and 23, five files spread among the good ones, so the order of
        // the errors is tested as well.
        if (i % 5 == 3) {
            write_file(name, bytes_of("text"));
            expected_err += "tessoran: " + name + ": not a known image format (looks like text)\n";
        } else {
            write_file(name, one_bit.bmp());
            expected_out += name + ": BMP 9x2, 1 bit, 2 colours, " + std::to_string(one_bit.bmp().size()) + " bytes\n";
        }
    }
    run_result r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, expected_out);
    // Compared in full: the messages of the failed files must come out in the order of the
    // arguments too, with nothing between them.
    EXPECT_EQ(r.err, expected_err);
    args.insert(args.begin() + 1, "--json");
    run_result json = run(args);
    nlohmann::json list = nlohmann::json::parse(json.out);
    // Four arguments come before the files: info, --json, -j and 4. The list must have an entry
    // for each of the 25 files, failed ones included, and entry i belongs to argument i + 4.
    ASSERT_EQ(list.size(), args.size() - 4);
    for (size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(list[i]["file"], args[i + 4]) << i;
}

#ifdef _WIN32
TEST_F(CliBatch, InterruptLeavesOnlyFinishedOutputs)
{
    GTEST_SKIP() << "the test interrupts the program with SIGINT through kill and feeds a FIFO (POSIX)";
}

TEST_F(CliBatch, FullDiskLeavesNoPartialOutput)
{
    GTEST_SKIP() << "a small file system of its own needs a private mount namespace (Linux)";
}

TEST_F(CliBatch, OneBarForTheBatchOnATerminal)
{
    GTEST_SKIP() << "the bar is drawn on a pseudo-terminal (POSIX)";
}
#else
// Interrupted while one file's input is still arriving through a FIFO (its output's temporary
// file is made before the input is read): the finished outputs stay, the temporary file and
// the private copy of the input go, the summary so far is said, and the program ends by the
// signal.
TEST_F(CliBatch, InterruptLeavesOnlyFinishedOutputs)
{
    fs::create_directory(at("tmp"));
    std::string log = at("log.txt");
    std::string fifo = at("in/slow.bmp");
    // Nobody writes to it yet, so the thread that takes this file waits, while the second thread
    // of -j 2 can finish the two others.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string tmpdir = "TMPDIR=" + at("tmp");
    std::vector<std::string> argv_text = {program_path, "convert", "-j", "2", at("in/good.bmp"), fifo,
                                          at("in/mono.bmp"), "--to", "bmp", "--out-dir", at("out")};
    std::vector<char *> argv;
    for (std::string &arg : argv_text)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        int messages = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(messages, 2);
        // Both settings are made in the child, so the test process keeps its own environment.
        putenv(tmpdir.data());
        putenv(const_cast<char *>("LC_ALL=C"));
        execv(program_path, argv.data());
        _exit(127);
    }
    int writer = open(fifo.c_str(), O_WRONLY); // waits for the program to open it
    ASSERT_GE(writer, 0);
    bytes start = true_colour.bmp();
    // A part of the header, with the FIFO left open: the program cannot finish this file and
    // cannot give up on it.
    start.resize(10);
    ASSERT_EQ(write(writer, start.data(), start.size()), ssize_t(start.size()));
    // True once the output folder holds the two finished files and one more, the temporary output
    // of the slow input, and the copy of that input exists in tmp. The signal then arrives in a
    // state the test knows.
    auto finished = [&] {
        std::vector<std::string> files = tree_of(at("out"));
        return std::count(files.begin(), files.end(), "good.bmp") + std::count(files.begin(), files.end(), "mono.bmp") ==
                   2 &&
               files.size() == 3 && !tree_of(at("tmp")).empty();
    };
    for (int i = 0; i < 500 && !finished(); ++i)
        usleep(10000);
    // ASSERT is needed: an interrupt sent too early would leave nothing behind to clean up, and
    // the checks below would prove little.
    ASSERT_TRUE(finished()) << "the two files, the FIFO's temporary output and its copy";
    kill(child, SIGINT);
    int status = 0;
    waitpid(child, &status, 0);
    // Closed last, because closing it earlier would end the input and let the program finish the
    // file as damaged.
    close(writer);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_EQ(tree_of(at("out")), std::vector<std::string>({"good.bmp", "mono.bmp"}));
    // The finished file must be whole, not just present under its name.
    EXPECT_EQ(read_file(at("out/good.bmp")), true_colour.bmp());
    EXPECT_EQ(tree_of(at("tmp")), std::vector<std::string>()) << "the copy of the FIFO was left";
    EXPECT_TRUE(contains(text_of(log), "tessoran: interrupted: 2 converted, 0 failed, 0 skipped, 1 cut short, 0 not "
                                       "started\n"))
        << text_of(log);
}

// A disk that fills up during the batch: each output is whole or absent.
TEST_F(CliBatch, FullDiskLeavesNoPartialOutput)
{
    if (std::system("unshare -rm true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "unshare -rm is not available here (no user namespaces)";
    // 60 pixels at 24 bits are 180 bytes a row, so each file has 54 + 40 * 180 = 7254 bytes. Four
    // of them need 29016 bytes and the disk has 16384: some outputs fit, and one has to fail.
    fixture picture{60, 40, 24, {}, [](int x, int y) { return uint32_t(x * 4 << 16 | y * 6); }};
    std::vector<std::string> inputs;
    for (int i = 0; i < 4; ++i)
        inputs.push_back(put("in/p" + std::to_string(i) + ".bmp", picture.bmp()));
    // The mount goes with its namespace: the sizes of what is on the disk are listed in the
    // same run, after the program.
    std::string disk = at("disk"), log = at("log.txt"), sizes_file = at("sizes.txt");
    fs::create_directory(disk);
    // The inner shell takes the disk and the list's path from its first two arguments and removes
    // them with shift; what is left in "$@" is the program's command line. The status is saved at
    // once because the loop would replace it. The second pattern covers hidden names, where a
    // temporary file could be, and -e drops a pattern that matched nothing.
    std::string command = "unshare -rm sh -c 'd=$1 && sizes=$2 && shift 2 && mount -t tmpfs -o size=16k none \"$d\" && "
                          "{ \"$@\"; status=$?; for f in \"$d\"/* \"$d\"/.[!.]*; do [ -e \"$f\" ] && wc -c < \"$f\"; "
                          "done > \"$sizes\"; exit $status; }' sh '" +
                          disk + "' '" + sizes_file + "' '" + program_path + "' convert -j 1";
    for (const std::string &in : inputs)
        command += " '" + in + "'";
    command += " --to bmp --out-dir '" + disk + "' >'" + log + "' 2>&1";
    int status = std::system(command.c_str());
    std::string shown_log = text_of(log);
    // Running out of space is a failure of the output, so 3, although all inputs are good.
    EXPECT_EQ(WEXITSTATUS(status), 3) << shown_log;
    EXPECT_TRUE(contains(shown_log, "no space left on device")) << shown_log;
    std::istringstream sizes(text_of(sizes_file));
    std::string size;
    int whole = 0;
    // One number per file found on the disk. A file of another size is either a cut output or a
    // temporary one.
    while (sizes >> size) {
        EXPECT_EQ(size, std::to_string(picture.bmp().size())) << "a partial output";
        ++whole;
    }
    // Both limits are needed: with no whole output the disk was unusable from the start, and with
    // four it never filled up, so in neither case was the failure in the middle of a batch tested.
    EXPECT_GE(whole, 1);
    EXPECT_LT(whole, 4);
}

TEST_F(CliBatch, OneBarForTheBatchOnATerminal)
{
    run_result r = run({"convert", at("in/good.bmp"), at("in/mono.bmp"), "--to", "bmp", "--out-dir", at("out")},
                       terminal());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "/2 files, ")) << r.err;
    EXPECT_TRUE(contains(r.err, " files/s")) << r.err;
    // The label of a single conversion must not appear: several files at once would draw over each
    // other's bars.
    EXPECT_FALSE(contains(r.err, "reading ")) << "no bar per file: " << r.err;
    // The bar is cleared before the summary.
    size_t summary = r.err.find("tessoran: 2 converted");
    ASSERT_NE(summary, std::string::npos) << r.err;
    // The character right before the summary must be the carriage return that ends the clearing of
    // the bar. Otherwise the summary would start in the middle of a line or behind what is left of
    // the bar.
    EXPECT_EQ(r.err.rfind("\r", summary), summary - 1) << r.err;
}
#endif

} // namespace
#endif
