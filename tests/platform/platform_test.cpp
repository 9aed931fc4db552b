// The Windows operations as the library relies on them. On Windows these run on the real
// kernel32 and gdi32, elsewhere on the project's own layer, so both are held to one contract;
// the call traces, resource counts and the host API exist only in the own layer.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/support.h"

using testing_support::TempFile;

namespace {

TEST(Files, ReadWriteSeekAndTrace)
{
    TempFile file("data.bin");
#ifndef _WIN32
    std::vector<FileCall> calls;
    trace_file_calls(&calls);
#endif
    HFILE out = _lcreat(file.path(), 0);
    ASSERT_NE(out, HFILE_ERROR);
#ifndef _WIN32
    EXPECT_EQ(tessoran_resource_counts().files, 1);
#endif
    EXPECT_EQ(_lwrite(out, "abcdef", 6), 6u);
    EXPECT_EQ(_lclose(out), 0);

    HFILE in = _lopen(file.path(), 0);
    ASSERT_NE(in, HFILE_ERROR);
    char buffer[8] = {};
    EXPECT_EQ(_llseek(in, 2, 0), 2);
    EXPECT_EQ(_lread(in, buffer, 2), 2u);
    EXPECT_EQ(_llseek(in, 1, 1), 5);
    EXPECT_EQ(_lread(in, buffer + 2, 8), 1u); // short at the end
    EXPECT_EQ(_lread(in, buffer, 8), 0u);     // nothing past the end
    EXPECT_EQ(std::string(buffer, 3), "cdf");
    EXPECT_EQ(_lclose(in), 0);
#ifndef _WIN32
    trace_file_calls(nullptr);

    ASSERT_EQ(calls.size(), 4u);
    EXPECT_TRUE(calls[0].op == 'w' && calls[0].requested == 6 && calls[0].result == 6);
    EXPECT_TRUE(calls[2].op == 'r' && calls[2].requested == 8 && calls[2].result == 1);
#endif

    EXPECT_EQ(_lopen("/nonexistent/dir/file.bmp", 0), HFILE_ERROR);
    EXPECT_EQ(_lcreat("/nonexistent/dir/file.bmp", 0), HFILE_ERROR);
    EXPECT_EQ(_lclose(12345), HFILE_ERROR);
    EXPECT_EQ(_lread(12345, buffer, 1), UINT(HFILE_ERROR));
}

// Live blocks as the own layer counts them; Windows offers no such count.
int live_blocks()
{
#ifdef _WIN32
    return 0;
#else
    return tessoran_resource_counts().global_blocks;
#endif
}

TEST(GlobalMemory, BlocksAreCountedZeroedAndRefusedFromTwoGibibytes)
{
    const int before = live_blocks();
    HGLOBAL block = GlobalAlloc(GHND, 100);
    ASSERT_NE(block, nullptr);
#ifndef _WIN32
    EXPECT_EQ(live_blocks(), before + 1);
#endif
    EXPECT_EQ(GlobalSize(block), SIZE_T(100));
    auto *bytes = static_cast<unsigned char *>(GlobalLock(block));
    ASSERT_NE(bytes, nullptr);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(bytes[i], 0);
    EXPECT_EQ(GlobalLock(block), bytes); // the address stays while locked
    EXPECT_NE(GlobalUnlock(block), 0);   // still locked once
    EXPECT_EQ(GlobalUnlock(block), 0);
    EXPECT_EQ(GlobalFree(block), nullptr);
    EXPECT_EQ(live_blocks(), before);
#ifndef _WIN32
    // Windows may hand the handle to the next block, so only the own layer promises this.
    EXPECT_EQ(GlobalFree(block), block); // a stale handle is refused, not freed twice
    EXPECT_EQ(GlobalLock(block), nullptr);
#endif

    // A 32-bit process has no room for it: a file claiming a giant size fails alike on both.
    EXPECT_EQ(GlobalAlloc(GHND, SIZE_T(0x80000000u)), nullptr);
    EXPECT_EQ(live_blocks(), before);
}

UINT palette_entries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY *out)
{
#ifdef _WIN32
    return GetPaletteEntries(palette, start, count, out);
#else
    return UINT(tessoran_palette_entries(palette, int(start), int(count), out));
#endif
}

TEST(Palettes, CreateReadBackAndDelete)
{
    struct {
        WORD version = 0x300, count = 3;
        PALETTEENTRY entries[3] = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}};
    } logical;
    HPALETTE palette = CreatePalette(reinterpret_cast<const LOGPALETTE *>(&logical));
    ASSERT_NE(palette, nullptr);
    PALETTEENTRY out[4] = {};
    EXPECT_EQ(palette_entries(palette, 1, 4, out), 2u);
    EXPECT_EQ(out[0].peRed, 4);
    EXPECT_EQ(out[1].peBlue, 9);
    EXPECT_EQ(palette_entries(palette, 3, 1, out), 0u);
    EXPECT_NE(DeleteObject(palette), 0);
    EXPECT_EQ(DeleteObject(palette), 0);
    EXPECT_EQ(palette_entries(palette, 0, 1, out), 0u);
}

#ifndef _WIN32
using testing_support::MessageCatcher;

TEST(Windows, MessagesArriveSynchronouslyWithTheirArguments)
{
    struct Seen {
        std::vector<std::pair<unsigned, uintptr_t>> messages;
    } seen;
    HWND window = tessoran_create_window(
        [](HWND hwnd, unsigned msg, uintptr_t wparam, intptr_t lparam) -> intptr_t {
            EXPECT_EQ(lparam, 0);
            static_cast<Seen *>(tessoran_window_user(hwnd))->messages.push_back({msg, wparam});
            return 7;
        },
        &seen);
    EXPECT_EQ(SendMessageA(window, WM_USER, 42, 0), 7);
    ASSERT_EQ(seen.messages.size(), 1u); // delivered before the call returned
    EXPECT_EQ(seen.messages[0].first, 0x400u);
    EXPECT_EQ(seen.messages[0].second, 42u);
    tessoran_destroy_window(window);
    EXPECT_EQ(SendMessageA(window, WM_USER, 1, 0), 0); // a destroyed window receives nothing
    EXPECT_EQ(SendMessageA(nullptr, WM_USER, 1, 0), 0);
    EXPECT_EQ(seen.messages.size(), 1u);
}

TEST(MessageBoxes, HandlerReceivesTextsAndDefaultPrintsUtf8)
{
    {
        MessageCatcher catcher;
        MessageBoxA(nullptr, "Nur 4 oder 8 Bit", "Falsches Farbformat", 0x2040);
        MessageBeep(0);
        ASSERT_EQ(catcher.boxes.size(), 1u);
        EXPECT_EQ(catcher.boxes[0].text, "Nur 4 oder 8 Bit");
        EXPECT_EQ(catcher.boxes[0].caption, "Falsches Farbformat");
        EXPECT_EQ(catcher.boxes[0].flags, 0x2040u);
        EXPECT_EQ(catcher.beeps, std::vector<unsigned>{0});
    }
    testing::internal::CaptureStderr();
    MessageBoxA(nullptr, "Konnte Datei nicht \xF6" "ffnen! \x80", "JPEG-Qualit\xE4" "t", 0x10);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "JPEG-Qualit\xC3\xA4t: Konnte Datei nicht \xC3\xB6" "ffnen! \xE2\x82\xAC\n");
}

TEST(MemoryDc, InvertRectTwiceRestoresAndClips)
{
    HDC dc = tessoran_create_memory_dc(4, 3);
    ASSERT_NE(dc, nullptr);
    tessoran_dc_set_pixel(dc, 1, 1, 0x00123456);
    RECT rect{1, 1, 9, 2}; // runs past the right edge
    EXPECT_NE(InvertRect(dc, &rect), 0);
    EXPECT_EQ(tessoran_dc_pixel(dc, 1, 1), 0x00EDCBA9u);
    EXPECT_EQ(tessoran_dc_pixel(dc, 3, 1), 0x00FFFFFFu);
    EXPECT_EQ(tessoran_dc_pixel(dc, 0, 1), 0u);
    EXPECT_EQ(tessoran_dc_pixel(dc, 1, 0), 0u);
    InvertRect(dc, &rect);
    EXPECT_EQ(tessoran_dc_pixel(dc, 1, 1), 0x00123456u);
    EXPECT_EQ(tessoran_dc_pixel(dc, 3, 1), 0u);
    EXPECT_EQ(tessoran_dc_pixel(dc, 9, 9), 0u);
    tessoran_delete_dc(dc);
    EXPECT_EQ(InvertRect(dc, &rect), 0);
    EXPECT_EQ(tessoran_create_memory_dc(0, 5), nullptr);
}

#endif // _WIN32

} // namespace
