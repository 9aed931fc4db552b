// The tessoran program, run as a separate process on small files built here. Cases that need a
// codec skip with the reason while the library has no reader or writer for that format.
#include <gtest/gtest.h>

#ifndef TESSORAN_CLI_PATH
// A build without the program (TESSORAN_CLI off) has nothing to run.
TEST(Cli, NeedsTheProgram)
{
    GTEST_SKIP() << "the tessoran program is not part of this build";
}
#else
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fixtures.h"
#include "support/support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char **environ;
#endif

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempFile;
using testing_support::write_file;

const char program_path[] = TESSORAN_CLI_PATH;

struct run_result {
    int status = -1;
    std::string out, err;
};

std::string text_of(const std::string &path)
{
    std::vector<uint8_t> bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

#ifdef _WIN32
std::string program()
{
    // Under Wine the build's Unix path is reached through drive Z:.
    std::string path = program_path;
    if (!path.empty() && path[0] == '/')
        path = "Z:" + path;
    for (char &c : path)
        if (c == '/')
            c = '\\';
    return path;
}

std::string without_cr_lf(std::string text)
{
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;)
        text.erase(at, 1);
    return text;
}

std::string quoted(const std::string &arg)
{
    return "\"" + arg + "\"";
}

run_result run(const std::vector<std::string> &args, bool = false)
{
    TempFile out("out.txt"), err("err.txt");
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out_file = CreateFileA(out.path(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    HANDLE err_file = CreateFileA(err.path(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out_file;
    startup.hStdError = err_file;
    std::string command = quoted(program());
    for (const std::string &arg : args)
        command += " " + quoted(arg);
    PROCESS_INFORMATION process{};
    run_result result;
    if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        result.status = int(code);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    CloseHandle(out_file);
    CloseHandle(err_file);
    // The program writes text mode: line ends arrive as CR LF.
    result.out = without_cr_lf(text_of(out.path()));
    result.err = without_cr_lf(text_of(err.path()));
    return result;
}
#else
// Runs the program with standard output in a file and standard error in a file, or on a
// pseudo-terminal when `terminal` is set.
run_result run(const std::vector<std::string> &args, bool terminal = false)
{
    TempFile out("out.txt"), err("err.txt");
    std::vector<std::string> argv_text = {program_path};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &arg : argv_text)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.path(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int master = -1;
    if (terminal) {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master);
        unlockpt(master);
        posix_spawn_file_actions_addopen(&actions, 2, ptsname(master), O_RDWR | O_NOCTTY, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, err.path(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    run_result result;
    pid_t child;
    if (posix_spawn(&child, program_path, &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(child, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = text_of(out.path());
    if (terminal) {
        // The child has gone; what it wrote waits in the terminal's buffer.
        fcntl(master, F_SETFL, O_NONBLOCK);
        char buffer[4096];
        ssize_t n;
        while ((n = read(master, buffer, sizeof buffer)) > 0)
            result.err.append(buffer, size_t(n));
        close(master);
    } else {
        result.err = text_of(err.path());
    }
    return result;
}
#endif

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

using testing_support::put16;
using testing_support::put32;

// A small uncompressed Windows bitmap: palette colours 0xRRGGBB for 1 to 8 bits, pixel values
// as palette indices or 0xRRGGBB colours at 24 bits, rows written bottom-up.
struct fixture {
    int width, height, bits;
    std::vector<uint32_t> palette;
    std::function<uint32_t(int, int)> value;

    uint32_t colour(int x, int y) const { return bits == 24 ? value(x, y) : palette[value(x, y)]; }

    std::vector<uint8_t> bmp() const
    {
        int stride = (width * bits + 31) / 32 * 4;
        uint32_t offset = 14 + 40 + 4 * uint32_t(palette.size());
        std::vector<uint8_t> out = {'B', 'M'};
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
        for (int y = height - 1; y >= 0; --y) {
            std::vector<uint8_t> row(size_t(stride), 0);
            for (int x = 0; x < width; ++x) {
                uint32_t v = value(x, y);
                if (bits == 24) {
                    row[size_t(3 * x)] = uint8_t(v);
                    row[size_t(3 * x + 1)] = uint8_t(v >> 8);
                    row[size_t(3 * x + 2)] = uint8_t(v >> 16);
                } else if (bits == 8) {
                    row[size_t(x)] = uint8_t(v);
                } else if (bits == 4) {
                    row[size_t(x / 2)] |= uint8_t(v << (x % 2 ? 0 : 4));
                } else {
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

uint32_t colour_of(const dibst &dib, int x, int y)
{
    const BYTE *row = dib.pixels + ptrdiff_t(dib.info->bmiHeader.biHeight - 1 - y) * dib.stride;
    int bits = dib.info->bmiHeader.biBitCount;
    if (bits == 24)
        return uint32_t(row[3 * x + 2]) << 16 | uint32_t(row[3 * x + 1]) << 8 | row[3 * x];
    unsigned index = bits == 8 ? row[x] : bits == 4 ? (row[x / 2] >> (x % 2 ? 0 : 4)) & 15 : (row[x / 8] >> (7 - x % 8)) & 1;
    const RGBQUAD &q = dib.info->bmiColors[index];
    return uint32_t(q.rgbRed) << 16 | uint32_t(q.rgbGreen) << 8 | q.rgbBlue;
}

class Cli : public ::testing::Test {
protected:
    // Writes the fixture as a BMP file; false when the library cannot read it back yet.
    static bool readable_bmp(const fixture &f, const TempFile &file)
    {
        write_file(file.path(), f.bmp());
        dibst dib = OpenDib(file.path(), 3, nullptr);
        bool ok = dib.pixels != nullptr;
        deldib(dib);
        return ok;
    }
};

TEST_F(Cli, ExitStatusForUsageAndUnwritableFolders)
{
    TempFile plain("plain.txt");
    write_file(plain.path(), {'x'});
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{}, 2},
        {{"--help"}, 0},
        {{"convert", "--help"}, 0},
        {{"--version"}, 0},
        {{"frobnicate"}, 2},
        {{"convert", "in.bmp"}, 2},
        {{"convert", "in.bmp", "out.png"}, 2},               // no type from OUT's name
        {{"convert", "in.bmp", "out"}, 2},
        {{"convert", "in.png", "out.bmp"}, 2},               // no type from IN's name
        {{"convert", "in.bmp", "out.bmp", "--type", "png"}, 2},
        {{"convert", "in.bmp", "out.bmp", "--type", "14"}, 2},
        {{"convert", "in.bmp", "out.jpg", "--quality", "101"}, 2},
        {{"halftone", "in.bmp", "out.bmp", "--size", "0x5"}, 2},
        {{"halftone", "in.bmp", "out.bmp", "--size", "12"}, 2},
        {{"info"}, 2},
        {{"demo", std::string(plain.path()) + "/inside"}, 3},
    };
    for (const auto &c : cases) {
        run_result r = run(c.args);
        std::string shown;
        for (const std::string &a : c.args)
            shown += a + " ";
        EXPECT_EQ(r.status, c.status) << shown << "\n" << r.err;
    }
    EXPECT_TRUE(contains(run({"--version"}).out, "tessoran 1.0"));
    EXPECT_TRUE(contains(run({"--help"}).out, "halftone"));
}

TEST_F(Cli, UnreadableInputIsStatusOneAndWritesNothing)
{
    TempFile missing("missing.bmp"), out("out.bmp");
    run_result r = run({"convert", missing.path(), out.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "cannot read")) << r.err;
    EXPECT_FALSE(fs::exists(out.path()));
}

TEST_F(Cli, InfoJsonParsesBack)
{
    TempFile bmp("small.bmp"), missing_tga("missing.tga"), noext("noext");
    bool bmp_reader = readable_bmp(true_colour, bmp);
    write_file(noext.path(), {'x'});
    run_result r = run({"info", "--json", bmp.path(), missing_tga.path(), noext.path()});
    EXPECT_EQ(r.status, 1) << "a file that did not open makes the status 1";
    nlohmann::json list = nlohmann::json::parse(r.out);
    ASSERT_TRUE(list.is_array());
    ASSERT_EQ(list.size(), 3u);

    EXPECT_EQ(list[0]["file"], bmp.path());
    EXPECT_EQ(list[0]["reader"], "BMP");
    if (bmp_reader) {
        EXPECT_EQ(list[0]["width"], 5);
        EXPECT_EQ(list[0]["height"], 3);
        EXPECT_EQ(list[0]["bits"], 24);
        EXPECT_EQ(list[0]["palette_entries"], 0);
        EXPECT_EQ(list[0]["stride"], 16);
        EXPECT_FALSE(list[0].contains("error"));
    } else {
        EXPECT_EQ(list[0]["error"], "this library has no BMP reader yet");
    }
    // The library's text arrives converted from Windows-1252 to UTF-8.
    std::string tga_error = list[1]["error"];
    EXPECT_TRUE(tga_error == "this library has no TGA reader yet" || tga_error == "Konnte Datei nicht \xC3\xB6"
                                                                                  "ffnen!")
        << tga_error;
    EXPECT_TRUE(list[2]["reader"].is_null());
    EXPECT_EQ(list[2]["error"], "no reader for this file name");

    run_result text = run({"info", bmp.path(), noext.path()});
    EXPECT_EQ(text.status, 1);
    std::istringstream lines(text.out);
    std::string first, second;
    std::getline(lines, first);
    std::getline(lines, second);
    EXPECT_EQ(first.rfind(std::string(bmp.path()) + ": ", 0), 0u) << text.out;
    if (bmp_reader) {
        EXPECT_TRUE(contains(first, "BMP reader, 5 x 3, 24 bits, 0 palette entries, stride 16")) << first;
    }
    EXPECT_EQ(second, std::string(noext.path()) + ": no reader for this file name");
}

TEST_F(Cli, ConvertRoundTripKeepsEveryPixel)
{
    TempFile in("in.bmp");
    if (!readable_bmp(true_colour, in))
        GTEST_SKIP() << "no BMP reader in the library yet";
    int checked = 0;
    for (const char *extension : {"bmp", "pcx", "tga", "tif"}) {
        TempFile out(std::string("out.") + extension);
        run_result r = run({"convert", in.path(), out.path()});
        if (contains(r.err, "writer yet")) {
            EXPECT_EQ(r.status, 3);
            continue;
        }
        ASSERT_EQ(r.status, 0) << extension << ": " << r.err;
        dibst back = OpenDib(out.path(), 0, nullptr);
        if (!back.pixels && !dib_error_text(back)[0])
            continue; // written, but no reader yet to check it
        ASSERT_TRUE(back.pixels) << extension << ": " << dib_error_text(back);
        EXPECT_EQ(back.info->bmiHeader.biWidth, 5);
        EXPECT_EQ(back.info->bmiHeader.biHeight, 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ(colour_of(back, x, y), true_colour.colour(x, y)) << extension << " at " << x << "," << y;
        deldib(back);
        ++checked;
    }
    if (!checked)
        GTEST_SKIP() << "no 24-bit format has both a writer and a reader yet";
}

TEST_F(Cli, AdaptsTheDepthWithANoteUnlessExact)
{
    const struct {
        const fixture *source;
        const char *extension;
        int bits;          // depth of the saved file
        const char *note;  // part of the note on standard error
    } cases[] = {
        {&true_colour, "gif", 8, "halftoning the 24-bit image to 8 bits"},
        {&eight_bit, "jpg", 24, "converting the 8-bit image to 24 bits"},
        {&one_bit, "pcx", 8, "converting the 1-bit image to 8 bits"},
        {&one_bit, "tif", 8, "converting the 1-bit image to 8 bits"},
    };
    int checked = 0;
    for (const auto &c : cases) {
        TempFile in("in.bmp"), out(std::string("out.") + c.extension);
        if (!readable_bmp(*c.source, in))
            GTEST_SKIP() << "no BMP reader in the library yet";
        run_result r = run({"convert", in.path(), out.path()});
        if (contains(r.err, "writer yet") || contains(r.err, "cannot halftone yet"))
            continue;
        EXPECT_EQ(r.status, 0) << c.extension << ": " << r.err;
        EXPECT_TRUE(contains(r.err, c.note)) << r.err;
        dibst back = OpenDib(out.path(), 0, nullptr);
        if (back.pixels) {
            EXPECT_EQ(back.info->bmiHeader.biBitCount, c.bits) << c.extension;
        }
        deldib(back);

        run_result quiet = run({"--quiet", "convert", in.path(), out.path()});
        EXPECT_EQ(quiet.status, 0);
        EXPECT_FALSE(contains(quiet.err, "note:")) << quiet.err;

        // --exact leaves the decision to the writer, which refuses with its message box.
        TempFile refused(std::string("refused.") + c.extension);
        run_result exact = run({"convert", "--exact", in.path(), refused.path()});
        EXPECT_EQ(exact.status, 3) << c.extension;
#ifdef _WIN32
        // Without a display the box cannot show; the program then names the depths itself.
        EXPECT_TRUE(contains(exact.err, "Falsches Farbformat: ") || contains(exact.err, " takes ")) << exact.err;
#else
        EXPECT_TRUE(contains(exact.err, "Falsches Farbformat: ")) << exact.err;
#endif
        EXPECT_FALSE(contains(exact.err, "note:"));
        EXPECT_FALSE(fs::exists(refused.path()));
        ++checked;
    }
    if (!checked)
        GTEST_SKIP() << "none of GIF, JPEG, PCX and TIFF has a writer yet";
}

TEST_F(Cli, FailedSaveKeepsTheOldFileAndLeavesNoTemporary)
{
    TempFile in("in.bmp");
    if (!readable_bmp(true_colour, in))
        GTEST_SKIP() << "no BMP reader in the library yet";
    fs::path folder = fs::temp_directory_path() / "tessoran-tests" / ("cli-save-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::path target = folder / "kept.gif";
    write_file(target.string(), {'o', 'l', 'd'});
    // A 24-bit image saved as GIF unchanged: refused by the writer, or no writer at all.
    run_result r = run({"convert", "--exact", in.path(), target.string()});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(text_of(target.string()), "old");
    int files = 0;
    for (const auto &entry : fs::directory_iterator(folder))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 1) << "a temporary file was left behind";

    run_result nowhere = run({"convert", in.path(), (folder / "no-such-folder" / "out.bmp").string()});
    EXPECT_EQ(nowhere.status, 3) << nowhere.err;
    fs::remove_all(folder);
}

TEST_F(Cli, DemoWritesEveryFormatWithAWriterAndReadsItBack)
{
    fs::path folder = fs::temp_directory_path() / "tessoran-tests" / "cli-demo";
    fs::remove_all(folder);
    run_result r = run({"demo", folder.string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::istringstream lines(r.out);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line.rfind("picture: 192 x 128, 24 bits", 0), 0u) << line;
    bool table = false;
    int rows = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("file ", 0) == 0) {
            table = true;
            continue;
        }
        if (!table || line.rfind(folder.string(), 0) != 0)
            continue;
        // file, format, bytes, bits, then how it read back.
        std::istringstream fields(line);
        std::string file, format, bytes, bits, verdict;
        fields >> file >> format >> bytes >> bits;
        std::getline(fields >> std::ws, verdict);
        EXPECT_TRUE(verdict == "same" || verdict.rfind("close (lossy", 0) == 0 || verdict == "not checked: no reader yet")
            << line;
        EXPECT_EQ(std::to_string(fs::file_size(file)), bytes) << line;
        EXPECT_TRUE(bits == "8" || bits == "24") << line;
        ++rows;
    }
    if (!table) {
        EXPECT_TRUE(contains(r.out, "no format has a writer in this library yet")) << r.out;
    } else {
        EXPECT_GT(rows, 0) << r.out;
    }
    fs::remove_all(folder);
}

TEST_F(Cli, ProgressBarOnlyOnATerminal)
{
    TempFile bmp("small.bmp");
    readable_bmp(true_colour, bmp);
    // OpenDib sends its start message whether or not a reader exists, so a bar would show.
    run_result to_file = run({"info", bmp.path()});
    EXPECT_FALSE(contains(to_file.err, "\r")) << to_file.err;
    EXPECT_FALSE(contains(to_file.err, "%"));
#ifndef _WIN32
    run_result on_terminal = run({"info", bmp.path()}, true);
    EXPECT_TRUE(contains(on_terminal.err, "reading ")) << on_terminal.err;
    EXPECT_TRUE(contains(on_terminal.err, "%\r") || contains(on_terminal.err, "% ")) << on_terminal.err;
    run_result quiet = run({"--quiet", "info", bmp.path()}, true);
    EXPECT_FALSE(contains(quiet.err, "%")) << quiet.err;
#endif
}

} // namespace
#endif
