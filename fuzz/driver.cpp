// One libFuzzer driver for every reader, built once per format with TESSORAN_FUZZ_TYPE set to
// its type code. Each input becomes a file in a memory-backed folder and is opened through
// OpenDib, as a host opens files; an image that opens is saved again by the format's writer
// when it is small. After every input the platform layer's counts of live blocks, palettes and
// open files must be where they were: a leak stops the run like a crash. The heap a reader
// holds at its peak may not pass 64 times the input's size, a fixed allowance and the size of
// the pixel block that the file declares; fuzz builds refuse blocks of more than 64 KiB in the
// platform layer (TESSORAN_FUZZ_BLOCK_LIMIT bytes where the target sets it), as if memory had run
// out, so that no input spends the run filling pixels.
// Built with TESSORAN_FUZZ_DECODE (a core such as tiff_decode_libtiff, declared in
// TESSORAN_FUZZ_DECODE_HEADER), it hands each input from memory to that core instead (and writes
// no input file), under the same checks: one path of a reader on its own.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sanitizer/allocator_interface.h>
#include <string>
#include <unistd.h>

#include "platform/platform.h"
#include "tessoran.h"
#ifdef TESSORAN_FUZZ_DECODE
#include TESSORAN_FUZZ_DECODE_HEADER
#endif

#ifndef TESSORAN_FUZZ_TYPE
#error "TESSORAN_FUZZ_TYPE must name the reader's type code"
#endif
#ifndef TESSORAN_FUZZ_EXTENSION
#error "TESSORAN_FUZZ_EXTENSION must name the format's extension"
#endif

namespace
{

std::string scratch_path(const char *role)
{
    // /dev/shm keeps the file in memory; elsewhere TMPDIR or /tmp.
    const char *folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
    return std::string(folder && *folder ? folder : "/tmp") + "/tessoran-fuzz-" + std::to_string(getpid()) +
           "-" + role + "." TESSORAN_FUZZ_EXTENSION;
}

#ifndef TESSORAN_FUZZ_DECODE
const std::string input_path = scratch_path("in");
int input_fd = -1;
#endif
const std::string output_path = scratch_path("out");

// Live heap bytes and their peak, kept by the sanitizer's allocation hooks.
std::atomic<int64_t> heap_live{0};
std::atomic<int64_t> heap_peak{0};

void on_malloc(const volatile void *, size_t size)
{
    int64_t now = heap_live += int64_t(size);
    if (now > heap_peak.load(std::memory_order_relaxed))
        heap_peak.store(now, std::memory_order_relaxed);
}

void on_free(const volatile void *pointer)
{
    if (pointer)
        heap_live -= int64_t(__sanitizer_get_allocated_size(const_cast<const void *>(pointer)));
}

// Tables, stream buffers and small pixel blocks that any input may cost.
constexpr int64_t heap_allowance = 4 << 20;

int quiet_box(HWND, const char *, const char *, unsigned, void *)
{
    return 1;
}

bool same(const tessoran_resources &a, const tessoran_resources &b)
{
    return a.global_blocks == b.global_blocks && a.palettes == b.palettes && a.files == b.files;
}

void remove_scratch()
{
#ifndef TESSORAN_FUZZ_DECODE
    unlink(input_path.c_str());
#endif
    unlink(output_path.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    tessoran_set_message_box_handler(quiet_box, nullptr);
#ifdef TESSORAN_FUZZ_BLOCK_LIMIT
    tessoran_platform::set_fuzz_block_limit(TESSORAN_FUZZ_BLOCK_LIMIT);
#endif
#ifndef TESSORAN_FUZZ_DECODE
    input_fd = open(input_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (input_fd < 0) {
        std::perror(input_path.c_str());
        std::exit(1);
    }
#endif
    std::atexit(remove_scratch);
    __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
#ifndef TESSORAN_FUZZ_DECODE
    // Rewrite the one input file in place and cut it to this input's size: cheaper than creating
    // a file per input, or than emptying it first, which hands its memory pages back each time.
    // (A core fed from memory reads no file.)
    if (pwrite(input_fd, data, size, 0) != ssize_t(size) || ftruncate(input_fd, off_t(size)) != 0)
        std::abort();
#endif

    tessoran_resources before = tessoran_resource_counts();
    int64_t heap_before = heap_live.load();
    heap_peak.store(heap_before);
    tessoran_platform::take_largest_block_asked();
#ifdef TESSORAN_FUZZ_DECODE
    // One path of a reader on its own, from memory.
    dibst dib{};
    {
        auto *input = new tessoran::byte_input;
        tessoran::input_from_memory(*input, data, size);
        tessoran::read_result result = TESSORAN_FUZZ_DECODE(*input, nullptr);
        delete input;
        if (result.why == tessoran::refusal::none)
            dib = result.dib;
        else if (result.dib.pixels)
            std::abort();
    }
#else
    dibst dib = OpenDib(input_path.c_str(), TESSORAN_FUZZ_TYPE, nullptr);
#endif
    int64_t heap_used = heap_peak.load() - heap_before;
    int64_t pixel_block = int64_t(tessoran_platform::take_largest_block_asked());
    if (heap_used > 64 * int64_t(size) + heap_allowance + pixel_block) {
        std::fprintf(stderr, "memory: the reader held %lld heap bytes for %zu input bytes\n",
                     (long long)heap_used, size);
        std::abort();
    }
    if (dib.pixels) {
        // The writer sees what readers produce; only small images (1 KB of pixels: every depth
        // and palette, a few rows), as it writes a whole file and would otherwise cost more than
        // the reading.
        if (int64_t(dib.stride) * dib.info->bmiHeader.biHeight <= (1 << 10))
            SaveDib(dib, output_path.c_str(), TESSORAN_FUZZ_TYPE, nullptr);
        deldib(dib);
    }
    if (!same(before, tessoran_resource_counts())) {
        std::fprintf(stderr, "leak: blocks, palettes or files left open by this input\n");
        std::abort();
    }
    return 0;
}
