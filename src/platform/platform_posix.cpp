// The project's own implementation of the Windows operations, for hosts other than Windows.
#ifndef _WIN32

#include "platform.h"
#include "io/cp1252.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace tessoran_platform {
namespace {

// These three counters are atomic because they also change outside the registry locks, as in
// _lclose and GlobalFree, and tessoran_resource_counts reads them without taking a lock.
std::atomic<int> live_blocks{0};
std::atomic<int> live_palettes{0};
std::atomic<int> live_files{0};

// Registries of live objects, so that a stale or foreign handle is refused instead of
// dereferenced, as Windows refuses it. One lock per registry: threads reading files, locking
// blocks and sending progress at once do not wait for each other.
std::mutex file_mutex, block_mutex, palette_mutex, window_mutex, dc_mutex;

// ---- files: integer handles on buffered stdio streams ----

std::unordered_map<HFILE, FILE *> files;
// Handles count upward from here instead of being taken back from closed files, so a handle kept
// after _lclose finds no entry in the map and is refused.
HFILE next_file = 3;
std::vector<FileCall> *file_trace = nullptr;

FILE *stream_of(HFILE file)
{
    std::lock_guard<std::mutex> lock(file_mutex);
    auto it = files.find(file);
    return it == files.end() ? nullptr : it->second;
}

// Takes over the stream: from here on _lclose closes it. A null stream, which is what a failed
// fopen gives, becomes HFILE_ERROR, so the callers can pass fopen's result straight in.
HFILE register_stream(FILE *stream)
{
    if (!stream)
        return HFILE_ERROR;
    // Codecs write row by row; a larger buffer than stdio's default turns a file's many row
    // writes into few system calls.
    std::setvbuf(stream, nullptr, _IOFBF, 64 * 1024);
    std::lock_guard<std::mutex> lock(file_mutex);
    HFILE handle = next_file++;
    files[handle] = stream;
    live_files++;
    return handle;
}

// Records a call for the sink set by trace_file_calls. The callers come here after the handle was
// found, so calls on a refused handle leave no entry.
void trace(char op, UINT requested, UINT result)
{
    if (file_trace)
        file_trace->push_back(FileCall{op, requested, result});
}

// ---- global memory: a header in front of the bytes; the handle is the header ----

struct Block {
    // The size as it was asked for, not rounded. GlobalSize returns it, and in fuzz builds
    // GlobalFree and unmap_block work out from it how the block was made.
    SIZE_T size;
    int locks;
    // The caller's data starts here, 16-byte aligned. The alignment also keeps sizeof(Block) a
    // multiple of 16, on which the placement in map_block depends.
    alignas(16) unsigned char bytes[];
};
std::unordered_set<Block *> blocks;

#ifdef TESSORAN_FUZZ_BLOCKS
// Fuzz builds refuse a block of more than 64 KiB as if memory had run out. A few kilobytes may
// rightly declare a picture of millions of pixels, blank, run-length or LZW filled, and under the
// sanitizers and the fuzzer's comparison tracing every pixel costs tens of nanoseconds: the
// fuzzer would spend its time filling pixels instead of trying the parsing. The cap is where the
// slow targets' rate stopped rising (1 MiB and 256 KiB left GIF and TIFF at 1,500-4,000 runs a
// second per core; 64 KiB gave 8,000-9,000). Other decoders' fuzzing harnesses cap the
// dimensions the same way. A target may set a lower cap (set_fuzz_block_limit) where pixel work
// still dominates at 64 KiB.
std::atomic<SIZE_T> fuzz_block_limit{64 << 10};

std::atomic<SIZE_T> largest_block_asked{0};

void note_block_asked(SIZE_T bytes)
{
    SIZE_T seen = largest_block_asked.load();
    while (bytes > seen && !largest_block_asked.compare_exchange_weak(seen, bytes)) {
    }
}
#endif

Block *block_of(HGLOBAL handle)
{
    std::lock_guard<std::mutex> lock(block_mutex);
    auto *block = reinterpret_cast<Block *>(handle);
    return blocks.count(block) ? block : nullptr;
}

// ---- palettes ----

std::unordered_map<HPALETTE, std::vector<PALETTEENTRY>> palettes;
// Starts at 1 because the number itself becomes the handle, and 0 would be the null that
// CreatePalette returns on failure.
std::uintptr_t next_palette = 1;

// ---- windows, message boxes, beeps ----

struct Window {
    TESSORAN_WNDPROC proc;
    void *user;
};
std::unordered_set<Window *> windows;

TESSORAN_MSGBOXPROC message_box_proc = nullptr;
void *message_box_user = nullptr;
TESSORAN_BEEPPROC beep_proc = nullptr;
void *beep_user = nullptr;

// Windows-1252 to UTF-8, for the default message box on a terminal.
std::string utf8_from_cp1252(const char *text)
{
    std::string out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        char bytes[3];
        out.append(bytes, std::size_t(tessoran::cp1252::to_utf8(*p, bytes)));
    }
    return out;
}

// ---- memory device contexts ----

struct DeviceContext {
    int width, height;
    std::vector<uint32_t> pixels;
};
std::unordered_set<DeviceContext *> dcs;

DeviceContext *dc_of(HDC handle)
{
    std::lock_guard<std::mutex> lock(dc_mutex);
    auto *dc = reinterpret_cast<DeviceContext *>(handle);
    return dcs.count(dc) ? dc : nullptr;
}

} // namespace

HFILE _lopen(const char *path, int)
{
    return path ? register_stream(std::fopen(path, "rb")) : HFILE_ERROR;
}

HFILE _lcreat(const char *path, int)
{
    return path ? register_stream(std::fopen(path, "w+b")) : HFILE_ERROR;
}

UINT _lread(HFILE file, void *buffer, UINT count)
{
    FILE *stream = stream_of(file);
    if (!stream)
        return UINT(HFILE_ERROR);
    UINT got = UINT(std::fread(buffer, 1, count, stream));
    trace('r', count, got);
    return got;
}

UINT _lwrite(HFILE file, const char *buffer, UINT count)
{
    FILE *stream = stream_of(file);
    if (!stream)
        return UINT(HFILE_ERROR);
    // A count of zero is answered without touching the buffer. A result below count tells the
    // caller that the write fell short.
    UINT put = count ? UINT(std::fwrite(buffer, 1, count, stream)) : 0;
    trace('w', count, put);
    return put;
}

LONG _llseek(HFILE file, LONG offset, int origin)
{
    FILE *stream = stream_of(file);
    if (!stream || std::fseek(stream, offset,
                              origin == 1   ? SEEK_CUR
                              : origin == 2 ? SEEK_END
                                            : SEEK_SET) != 0)
        return HFILE_ERROR;
    return LONG(std::ftell(stream));
}

// The entry leaves the map under the lock, so a second close of the same handle is refused. The
// stream is closed after the lock is released, and a failure there, such as buffered rows that
// cannot be flushed, comes back as HFILE_ERROR.
HFILE _lclose(HFILE file)
{
    FILE *stream;
    {
        std::lock_guard<std::mutex> lock(file_mutex);
        auto it = files.find(file);
        if (it == files.end())
            return HFILE_ERROR;
        stream = it->second;
        files.erase(it);
    }
    live_files--;
    return std::fclose(stream) == 0 ? 0 : HFILE_ERROR;
}

void trace_file_calls(std::vector<FileCall> *sink)
{
    file_trace = sink;
}

#ifdef TESSORAN_FUZZ_BLOCKS
SIZE_T take_largest_block_asked()
{
    return largest_block_asked.exchange(0);
}

void set_fuzz_block_limit(SIZE_T bytes)
{
    fuzz_block_limit = bytes;
}
#endif

#ifdef TESSORAN_TEST_FAULTS
namespace {
std::atomic<long> block_calls{0}, palette_calls{0}, failing_block_call{0}, failing_palette_call{0};

// Counts a call; true for the one planned to fail.
bool planned_to_fail(std::atomic<long> &calls, const std::atomic<long> &failing)
{
    return ++calls == failing.load();
}
} // namespace

void plan_faults(long block_call, long palette_call)
{
    block_calls = 0;
    palette_calls = 0;
    failing_block_call = block_call;
    failing_palette_call = palette_call;
}

fault_counts faults_counted()
{
    return {block_calls.load(), palette_calls.load()};
}
#endif

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes)
{
#ifdef TESSORAN_TEST_FAULTS
    if (planned_to_fail(block_calls, failing_block_call))
        return nullptr;
#endif
#ifdef TESSORAN_FUZZ_BLOCKS
    note_block_asked(bytes);
#endif
    // A 32-bit process cannot get a block of 2 GiB or more; refusing it here makes a file that
    // claims a giant size fail the same way on every host.
    if (bytes >= 0x80000000u)
        return nullptr;
#ifdef TESSORAN_FUZZ_BLOCKS
    if (bytes > fuzz_block_limit.load(std::memory_order_relaxed))
        return nullptr;
#endif
    void *memory = (flags & GMEM_ZEROINIT) ? std::calloc(1, sizeof(Block) + bytes)
                                           : std::malloc(sizeof(Block) + bytes);
    if (!memory)
        return nullptr;
    auto *block = static_cast<Block *>(memory);
    block->size = bytes;
    block->locks = 0;
    std::lock_guard<std::mutex> lock(block_mutex);
    blocks.insert(block);
    live_blocks++;
    return reinterpret_cast<HGLOBAL>(block);
}

LPVOID GlobalLock(HGLOBAL handle)
{
    // The count changes under the registry's lock: two threads may lock one block.
    std::lock_guard<std::mutex> lock(block_mutex);
    auto *block = reinterpret_cast<Block *>(handle);
    if (!blocks.count(block))
        return nullptr;
    block->locks++;
    return block->bytes;
}

BOOL GlobalUnlock(HGLOBAL handle)
{
    std::lock_guard<std::mutex> lock(block_mutex);
    auto *block = reinterpret_cast<Block *>(handle);
    if (!blocks.count(block) || block->locks == 0)
        return 0;
    // Nonzero while locks remain. After two locks the first unlock returns 1 and the second 0; a
    // third also returns 0 and leaves the count at zero.
    return --block->locks > 0;
}

HGLOBAL GlobalFree(HGLOBAL handle)
{
    auto *block = reinterpret_cast<Block *>(handle);
    {
        std::lock_guard<std::mutex> lock(block_mutex);
        if (!blocks.erase(block))
            return handle; // not a live block: Windows answers with the handle itself
    }
    live_blocks--;
    std::free(block);
    return nullptr;
}

SIZE_T GlobalSize(HGLOBAL handle)
{
    Block *block = block_of(handle);
    return block ? block->size : 0;
}

HPALETTE CreatePalette(const LOGPALETTE *palette)
{
#ifdef TESSORAN_TEST_FAULTS
    if (planned_to_fail(palette_calls, failing_palette_call))
        return nullptr;
#endif
    if (!palette || palette->palNumEntries == 0)
        return nullptr;
    std::lock_guard<std::mutex> lock(palette_mutex);
    auto handle = reinterpret_cast<HPALETTE>(next_palette++);
    palettes[handle].assign(palette->palPalEntry, palette->palPalEntry + palette->palNumEntries);
    live_palettes++;
    return handle;
}

BOOL DeleteObject(HGDIOBJ object)
{
    std::lock_guard<std::mutex> lock(palette_mutex);
    if (!palettes.erase(static_cast<HPALETTE>(object)))
        return 0;
    live_palettes--;
    return 1;
}

UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY *out)
{
    std::lock_guard<std::mutex> lock(palette_mutex);
    auto it = palettes.find(palette);
    if (it == palettes.end() || start >= it->second.size())
        return 0;
    // Clamps to what is left after start: 16 entries asked from 250 of a 256-entry palette give 6.
    // The test above keeps the subtraction from wrapping. With a null out the count is returned
    // and nothing is copied.
    UINT n = std::min<UINT>(count, UINT(it->second.size()) - start);
    if (out)
        std::memcpy(out, it->second.data() + start, n * sizeof(PALETTEENTRY));
    return n;
}

LRESULT SendMessageA(HWND handle, UINT message, WPARAM wparam, LPARAM lparam)
{
    // A null window receives nothing: codecs send their progress to it on every row.
    if (!handle)
        return 0;
    Window *window;
    {
        std::lock_guard<std::mutex> lock(window_mutex);
        window = reinterpret_cast<Window *>(handle);
        if (!windows.count(window))
            return 0;
    }
    // Called with the lock released. The mutex is not recursive, so a procedure that calls
    // tessoran_window_user or sends another message would otherwise block on itself.
    return window->proc ? window->proc(handle, message, wparam, lparam) : 0;
}

int MessageBoxA(HWND owner, const char *text, const char *caption, UINT flags)
{
    if (message_box_proc)
        return message_box_proc(owner, text ? text : "", caption ? caption : "", flags, message_box_user);
    std::fprintf(stderr, "%s: %s\n", utf8_from_cp1252(caption ? caption : "").c_str(),
                 utf8_from_cp1252(text ? text : "").c_str());
    return 1; // IDOK
}

BOOL MessageBeep(UINT type)
{
    if (beep_proc)
        beep_proc(type, beep_user);
    return 1;
}

int InvertRect(HDC handle, const RECT *rect)
{
    DeviceContext *dc = dc_of(handle);
    if (!dc || !rect)
        return 0;
    LONG left = std::max<LONG>(rect->left, 0), right = std::min<LONG>(rect->right, dc->width);
    LONG top = std::max<LONG>(rect->top, 0), bottom = std::min<LONG>(rect->bottom, dc->height);
    // The exclusive-or flips the three low bytes and leaves the top one, so inverting the same
    // rectangle twice restores it. A rectangle wholly outside the picture gives an empty range and
    // still returns 1.
    for (LONG y = top; y < bottom; ++y)
        for (LONG x = left; x < right; ++x)
            dc->pixels[size_t(y) * dc->width + x] ^= 0x00FFFFFFu;
    return 1;
}

int GetClipBox(HDC handle, RECT *rect)
{
    DeviceContext *dc = dc_of(handle);
    if (!dc || !rect)
        return 0;
    *rect = {0, 0, dc->width, dc->height};
    return dc->width > 0 && dc->height > 0 ? SIMPLEREGION : NULLREGION;
}

} // namespace tessoran_platform

using namespace tessoran_platform;

extern "C" {

HWND tessoran_create_window(TESSORAN_WNDPROC proc, void *user)
{
    auto *window = new Window{proc, user};
    std::lock_guard<std::mutex> lock(window_mutex);
    windows.insert(window);
    return reinterpret_cast<HWND>(window);
}

void *tessoran_window_user(HWND handle)
{
    std::lock_guard<std::mutex> lock(window_mutex);
    auto *window = reinterpret_cast<Window *>(handle);
    return windows.count(window) ? window->user : nullptr;
}

void tessoran_destroy_window(HWND handle)
{
    auto *window = reinterpret_cast<Window *>(handle);
    {
        std::lock_guard<std::mutex> lock(window_mutex);
        if (!windows.erase(window))
            return;
    }
    delete window;
}

void tessoran_set_message_box_handler(TESSORAN_MSGBOXPROC proc, void *user)
{
    message_box_proc = proc;
    // Removing the handler also drops its user pointer, so no reference to the caller's data stays
    // behind.
    message_box_user = proc ? user : nullptr;
}

void tessoran_set_beep_handler(TESSORAN_BEEPPROC proc, void *user)
{
    beep_proc = proc;
    beep_user = proc ? user : nullptr;
}

HDC tessoran_create_memory_dc(int width, int height)
{
    // The product is taken in 64 bits so that it cannot overflow an int. 16384 x 16384 is exactly
    // the limit and passes; one more row is refused.
    if (width <= 0 || height <= 0 || int64_t(width) * height > (int64_t(1) << 28))
        return nullptr;
    auto *dc = new DeviceContext{width, height, std::vector<uint32_t>(size_t(width) * height, 0)};
    std::lock_guard<std::mutex> lock(dc_mutex);
    dcs.insert(dc);
    return reinterpret_cast<HDC>(dc);
}

void tessoran_delete_dc(HDC handle)
{
    auto *dc = reinterpret_cast<DeviceContext *>(handle);
    {
        std::lock_guard<std::mutex> lock(dc_mutex);
        if (!dcs.erase(dc))
            return;
    }
    delete dc;
}

uint32_t tessoran_dc_pixel(HDC handle, int x, int y)
{
    DeviceContext *dc = dc_of(handle);
    if (!dc || x < 0 || y < 0 || x >= dc->width || y >= dc->height)
        return 0;
    return dc->pixels[size_t(y) * dc->width + x];
}

void tessoran_dc_set_pixel(HDC handle, int x, int y, uint32_t value)
{
    DeviceContext *dc = dc_of(handle);
    if (dc && x >= 0 && y >= 0 && x < dc->width && y < dc->height)
        dc->pixels[size_t(y) * dc->width + x] = value;
}

int tessoran_palette_entries(HPALETTE palette, int start, int count, PALETTEENTRY *out)
{
    // Checked before the casts, because a count of -1 would turn into the largest UINT and be
    // clamped to the whole palette instead of being refused.
    if (start < 0 || count < 0)
        return 0;
    return int(GetPaletteEntries(palette, UINT(start), UINT(count), out));
}

struct tessoran_resources tessoran_resource_counts(void)
{
    // Three separate loads, not one snapshot: the figures belong together when no other thread is
    // creating or freeing objects at the time.
    return tessoran_resources{live_blocks.load(), live_palettes.load(), live_files.load()};
}

HGLOBAL tessoran_global_alloc(unsigned int flags, size_t bytes)
{
    return GlobalAlloc(flags, bytes);
}

void *tessoran_global_lock(HGLOBAL block)
{
    return GlobalLock(block);
}

int tessoran_global_unlock(HGLOBAL block)
{
    return GlobalUnlock(block);
}

HGLOBAL tessoran_global_free(HGLOBAL block)
{
    return GlobalFree(block);
}

intptr_t tessoran_send_message(HWND window, unsigned int message, uintptr_t wparam, intptr_t lparam)
{
    return SendMessageA(window, message, wparam, lparam);
}

} // extern "C"

#endif // _WIN32
