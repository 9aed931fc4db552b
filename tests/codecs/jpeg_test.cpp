// The JPEG bridge and the codec library behind it: records from and to `jpegst`, the quality
// setting, refusals in the decoder's words, and pixels equal to what libjpeg-turbo's own tools
// give for the same files.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#endif

#include "codecs/jpeg/jpeg.h"
#include "image/dib.h"
#include "io/texts.h"
#include "quendrix.h"
#include "support/codecs.h"
#include "support/peers.h"
#include "support/records.h"
#include "support/support.h"
#include "tessoran.h"

using testing_support::ProgressWindow;
using testing_support::TempFile;

namespace
{

// The quality before any test could have changed it.
const int quality_at_load = tessoran::jpeg_quality();

// Restores the process-wide quality when a test that changes it ends.
struct QualityGuard {
    // Always sets 75, the value the first test expects at load, not whatever was set before. As a
    // destructor it also runs when a failed ASSERT leaves a test early.
    ~QualityGuard() { SetJPEGQual(75); }
};

// A smooth, photo-like test image of odd size (rows of padding bytes included): gradients with
// a soft diagonal wave, as a 24-bit record.
dibst photo(int width, int height)
{
    dibst dib = newdib(width, height, 24, nullptr, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Scales x so that the last column gives exactly 255. A width of 1 would make the
            // divisor 0, so 1 is used instead; the next line does the same for the height.
            int r = x * 255 / (width > 1 ? width - 1 : 1);
            int g = y * 255 / (height > 1 ? height - 1 : 1);
            // The wave stays between 28 and 228, so the value fits a byte and needs no clamping.
            int b = int(128 + 100 * std::sin((x + y) / 9.0));
            setpixel(dib, x, y, r | g << 8 | b << 16);
        }
    return dib;
}

// Largest difference of any channel between two 24-bit records of one size, and the PSNR.
struct difference {
    int max_error = 0;
    double psnr = 0;
};

// Both records must have the same size, since only a's width and height are read. Each row is
// addressed with its record's own stride and the loop stops after width * 3 bytes, so padding
// never counts as a difference.
difference compare(const dibst &a, const dibst &b)
{
    int width = a.info->bmiHeader.biWidth, height = a.info->bmiHeader.biHeight;
    difference d;
    double squares = 0;
    for (int y = 0; y < height; ++y)
        for (int i = 0; i < width * 3; ++i) {
            int e =
                std::abs(int(a.pixels[size_t(y) * a.stride + i]) - int(b.pixels[size_t(y) * b.stride + i]));
            d.max_error = std::max(d.max_error, e);
            squares += double(e) * e;
        }
    double mse = squares / (double(width) * height * 3);
    // Identical images would divide by zero, so 99 stands for a perfect match. Otherwise a mean
    // squared error of 6.5 gives 10 * log10(65025 / 6.5), about 40 dB, the bound the round trip at
    // quality 100 has to beat.
    d.psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
    return d;
}

std::vector<uint8_t> saved_jpeg(const dibst &dib, int quality)
{
    QualityGuard guard;
    SetJPEGQual(quality);
    return testing_support::save_bytes(dib, 8, "jpg");
}

// The offset of the first start-of-frame marker (FF C0..C2), or 0.
size_t frame_offset(const std::vector<uint8_t> &jpeg)
{
    // Starts behind the two-byte start-of-image marker, which leaves offset 0 free to mean "not
    // found". The bound i + 9 < size also guarantees that the size fields up to offset 8, which
    // with_size overwrites, lie inside the file.
    for (size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xC0 && jpeg[i + 1] <= 0xC2)
            return i;
    return 0;
}

// Where the first scan's entropy-coded data begins: just past its start-of-scan header.
size_t scan_data_offset(const std::vector<uint8_t> &jpeg)
{
    for (size_t i = 2; i + 3 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA)
            return i + 2 + (size_t(jpeg[i + 2]) << 8 | jpeg[i + 3]);
    return 0;
}

// Takes the file by value, so the caller's bytes stay as they were, and changes only the declared
// size while the compressed data remains that of the original image. The file must contain a frame
// marker, otherwise offset 0 would be used and the wrong bytes overwritten.
std::vector<uint8_t> with_size(std::vector<uint8_t> jpeg, int width, int height)
{
    size_t sof = frame_offset(jpeg);
    // After the marker come two length bytes and one precision byte, then height and width, high
    // byte first. A height of 3000 (0x0BB8) is stored as 0B B8.
    jpeg[sof + 5] = uint8_t(height >> 8), jpeg[sof + 6] = uint8_t(height);
    jpeg[sof + 7] = uint8_t(width >> 8), jpeg[sof + 8] = uint8_t(width);
    return jpeg;
}

} // namespace

TEST(JpegQuality, StartsAt75AndStoresOnly0To100ReturningTheValuePassed)
{
    // The constant was filled during static initialisation, before any test body ran, so this
    // holds in whatever order the tests are run.
    EXPECT_EQ(quality_at_load, 75);
    QualityGuard guard;
    // The order of the cases matters: a refused value must leave the one stored by the case before
    // it. After 0 is stored, 101 and -1 still read back 0; after 100, the smallest int still reads
    // back 100; after 50, the largest int still reads back 50.
    struct {
        int value, stored;
    } cases[] = {{0, 0}, {101, 0}, {-1, 0}, {100, 100}, {-2147483647 - 1, 100}, {50, 50}, {2147483647, 50}};
    for (auto c : cases) {
        EXPECT_EQ(SetJPEGQual(c.value), c.value);
        EXPECT_EQ(tessoran::jpeg_quality(), c.stored) << "after SetJPEGQual(" << c.value << ")";
    }
}

TEST(JpegQuality, TheSetValueReachesTheCodec)
{
    dibst image = photo(33, 21);
    // Saves the same pixels once through SaveDib with the global setting and once by calling
    // savejpeg with the quality in the record. Byte-equal files show that the bridge passes the
    // setting on unchanged.
    for (int quality : {75, 20}) {
        TempFile direct("direct.jpg");
        jpegst record{};
        record.width = 33, record.height = 21, record.stride = image.stride, record.quality = quality;
        record.hpixels = image.hpixels, record.pixels = image.pixels;
        ASSERT_EQ(savejpeg(direct.path(), record, nullptr), 1);
        EXPECT_EQ(saved_jpeg(image, quality), testing_support::read_file(direct.path()))
            << "quality " << quality;
    }
    // Without this the loop would also pass if both paths ignored the quality.
    EXPECT_NE(saved_jpeg(image, 75), saved_jpeg(image, 20));
    deldib(image);
}

TEST(JpegBridge, RecordHasA40ByteInfoBlockAndSavesAsA40ByteHeaderBitmap)
{
    // A row of 17 pixels takes 51 bytes and is padded to 52, so there is exactly one padding byte
    // per row to check.
    dibst image = photo(17, 5);
    TempFile jpeg("in.jpg"), bmp("out.bmp");
    ASSERT_EQ(SaveDib(image, jpeg.path(), 8, nullptr), 1);
    dibst read = OpenDib(jpeg.path(), 0, nullptr);
    ASSERT_NE(read.pixels, nullptr) << dib_error_text(read);
    const BITMAPINFOHEADER &h = read.info->bmiHeader;
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, 17);
    EXPECT_EQ(h.biHeight, 5);
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biBitCount, 24);
    EXPECT_EQ(h.biCompression, 0u);
    EXPECT_EQ(h.biSizeImage, 52u * 5);
    EXPECT_EQ(h.biClrUsed, 0u);
    EXPECT_EQ(read.stride, 52);
    EXPECT_EQ(read.haspalette, 0);
    EXPECT_EQ(read.hpalette, nullptr);
    EXPECT_EQ(read.extra[0], 1);
#ifndef _WIN32
    // Exactly the header and no colour table behind it. Checked only off Windows, where GlobalSize
    // may report more than was asked for.
    EXPECT_EQ(GlobalSize(read.hinfo), 40u);
#endif
    // The padding after each row's 51 pixel bytes is zero.
    for (int y = 0; y < 5; ++y)
        EXPECT_EQ(read.pixels[y * 52 + 51], 0);
    ASSERT_EQ(SaveDib(read, bmp.path(), 3, nullptr), 1);
    std::vector<uint8_t> file = testing_support::read_file(bmp.path());
    ASSERT_GE(file.size(), 54u);
    // The low byte of the pixel data offset: 14 bytes of file header plus 40 of info header make
    // 54. With five rows of 52 bytes the whole file is 314 bytes.
    EXPECT_EQ(file[10], 54) << "pixel data right after a 40-byte header";
    EXPECT_EQ(file[14], 40);
    EXPECT_EQ(file.size(), 54u + 52 * 5);
    deldib(read);
    deldib(image);
}

TEST(JpegBridge, RoundTripIsCloseAtQuality100AndSmallerAtLowQualities)
{
    dibst image = photo(61, 47);
    // Starts at the largest value so that the first size always passes; from then on each lower
    // quality must give a strictly smaller file.
    size_t previous = SIZE_MAX;
    for (int quality : {100, 75, 30, 10}) {
        std::vector<uint8_t> bytes = saved_jpeg(image, quality);
        EXPECT_LT(bytes.size(), previous) << "quality " << quality;
        previous = bytes.size();
        TempFile file("rt.jpg");
        testing_support::write_file(file.path(), bytes);
        dibst back = OpenDib(file.path(), 7, nullptr);
        ASSERT_NE(back.pixels, nullptr) << dib_error_text(back);
        difference d = compare(image, back);
        // The largest single error is bounded only at quality 100. Lower qualities are held to an
        // average instead: 30 dB for 75 and 30, 24 dB for 10.
        if (quality == 100) {
            EXPECT_LE(d.max_error, 12);
            EXPECT_GT(d.psnr, 40);
        } else {
            EXPECT_GT(d.psnr, quality >= 30 ? 30 : 24) << "quality " << quality;
        }
        deldib(back);
    }
    deldib(image);
}

TEST(JpegBridge, OtherDepthsAreRefusedBeforeTheCodecRunsAndNoFileIsMade)
{
    // The window and the message catcher are made anew for each depth, so the exact counts below
    // cover one save only.
    for (int bits : {1, 4, 8}) {
        dibst image = newdib(4, 4, bits, nullptr, 0);
        TempFile file("refused.jpg");
        ProgressWindow window;
#ifndef _WIN32
        testing_support::MessageCatcher boxes;
#endif
        EXPECT_EQ(SaveDib(image, file.path(), 8, window.handle()), 0);
        // A save that reaches the codec reports further values up to 100 and back to 0, as the
        // progress test shows, so a lone 0 proves the refusal came earlier.
        EXPECT_EQ(window.percents, std::vector<int>{0}) << "only SaveDib's own start message: no codec call";
        EXPECT_FALSE(std::ifstream(file.path()).good());
#ifndef _WIN32
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, tessoran::texts::jpeg_needs_24_bits);
        EXPECT_EQ(boxes.boxes[0].caption, "Falsches Farbformat");
        EXPECT_EQ(boxes.boxes[0].flags, 0x2040u);
#endif
        deldib(image);
    }
}

#ifndef _WIN32
TEST(JpegBridge, AFailedSaveShowsItsBoxOverTheHostWindowAndLeavesNoFile)
{
    dibst image = photo(8, 8);
    ProgressWindow window;
    testing_support::MessageCatcher boxes;
    // TempFile supplies only a name here and nothing creates the folder, so a file inside it
    // cannot be opened for writing.
    TempFile folder("missing");
    std::string path = std::string(folder.path()) + "/x.jpg";
    EXPECT_EQ(SaveDib(image, path.c_str(), 8, window.handle()), 0);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].caption, "Fehler beim Speichern");
    EXPECT_EQ(boxes.boxes[0].text, tessoran::texts::jpeg_not_saved);
    EXPECT_EQ(boxes.boxes[0].flags, 0x10u);
    deldib(image);
}

// A write that fails half-way (the process may write files of 2000 bytes at most) removes what
// was written; a device that refuses the bytes is reported and left where it is.
TEST(JpegBridge, AWriteFailureLeavesNoPartialFileAndNoDeviceIsRemoved)
{
    // Large enough for its JPEG to exceed the 2000-byte limit set below; a small image would be
    // saved in full and the write would not fail.
    dibst image = photo(300, 200);
    testing_support::MessageCatcher boxes;
    {
        TempFile file("partial.jpg");
        struct rlimit before;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
        // Going over the file size limit raises SIGXFSZ, which by default ends the process. With
        // the signal ignored the write returns an error instead, and that is the path under test.
        auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = before;
        // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft
        // one again afterwards without special rights.
        small.rlim_cur = 2000;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        int result = SaveDib(image, file.path(), 8, nullptr);
        // The limit and the handler are put back before any expectation is checked, so that
        // neither later writes nor the rest of the test program run under them.
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, old_handler);
        EXPECT_EQ(result, 0);
        EXPECT_FALSE(std::filesystem::exists(file.path()));
    }
    // Every write to this device fails for lack of space, although opening it succeeds. It does
    // not exist on all systems, hence the check.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_EQ(SaveDib(image, "/dev/full", 8, nullptr), 0);
        EXPECT_TRUE(std::filesystem::exists("/dev/full"));
    }
    // No exact count, because the second box depends on whether the device exists.
    EXPECT_FALSE(boxes.boxes.empty());
    for (const auto &box : boxes.boxes)
        EXPECT_EQ(box.caption, "Fehler beim Speichern");
    deldib(image);
}
#endif

TEST(JpegBridge, ProgressRunsFrom0To100AndBackTo0OnReadAndWrite)
{
    dibst image = photo(40, 90);
    TempFile file("progress.jpg");
    ProgressWindow saving, reading;
    ASSERT_EQ(SaveDib(image, file.path(), 8, saving.handle()), 1);
    dibst back = OpenDib(file.path(), 8, reading.handle());
    ASSERT_NE(back.pixels, nullptr);
    for (const std::vector<int> *percents : {&saving.percents, &reading.percents}) {
        // Fatal, because the index size - 2 below needs a list of some length.
        ASSERT_GE(percents->size(), 4u);
        EXPECT_EQ(percents->front(), 0);
        EXPECT_EQ(percents->back(), 0);
        EXPECT_EQ((*percents)[percents->size() - 2], 100);
        // Begins at index 2, so the first two values may be equal, for instance two starting
        // zeros, and stops before the final drop to 0. For 0, 0, 50, 100, 0 it compares 50 with 0
        // and 100 with 50.
        for (size_t i = 2; i + 1 < percents->size(); ++i)
            EXPECT_GT((*percents)[i], (*percents)[i - 1]);
    }
    deldib(back);
    deldib(image);
}

// Hostile and broken files: each fails with the decoder's own words in the record, as the codec
// library gave them, and releases everything (the test main counts blocks and files).
TEST(JpegBridge, BrokenFilesGiveTheCodecsText)
{
    dibst image = photo(48, 32);
    std::vector<uint8_t> good = saved_jpeg(image, 75);
    deldib(image);
    ASSERT_NE(frame_offset(good), 0u);
    std::vector<uint8_t> bad_marker = good;
    bad_marker[frame_offset(good) + 1] = 0x02; // a reserved marker code
    std::vector<uint8_t> no_frame(good.begin(), good.begin() + frame_offset(good));
    struct {
        const char *what;
        std::vector<uint8_t> bytes;
        std::string text;
    } cases[] = {
        {"not a JPEG", {'B', 'M', 0, 0, 0, 0}, "Not a JPEG file: starts with 0x42 0x4d"},
        {"empty file", {}, "Empty input file"},
        {"ends right after the scan header, with no image data", std::vector<uint8_t>(good.begin(), good.begin() + scan_data_offset(good)),
         "Premature end of JPEG file"},
        {"ends before the frame", no_frame, "JPEG datastream contains no image"},
        {"unknown marker", bad_marker, "Unsupported marker type 0x02"},
        {"zero height", with_size(good, 48, 0), "Empty JPEG image (DNL not supported)"},
        {"zero width", with_size(good, 0, 32), "Empty JPEG image (DNL not supported)"},
        {"pixel block of 2 GiB or more", with_size(good, 65000, 65000),
         "Image of 65000 x 65000 pixels is too large (pixel block of 2 GiB or more)"},
        {"large declared size with the data of a small one", with_size(good, 4000, 3000),
         "Image of 4000 x 3000 pixels is larger than a file of " + std::to_string(good.size()) +
             " bytes can hold"},
        {"a wide row whose decoder buffers the bytes cannot pay for", with_size(good, 60000, 1),
         "Image of 60000 x 1 pixels needs more decoder memory than a file of " + std::to_string(good.size()) +
             " bytes justifies"},
    };
    for (auto &c : cases) {
        TempFile file("broken.jpg");
        testing_support::write_file(file.path(), c.bytes);
        jpegst direct = loadjpeg(file.path(), nullptr);
        EXPECT_EQ(direct.hpixels, nullptr) << c.what;
        dibst dib = OpenDib(file.path(), 8, nullptr);
        EXPECT_EQ(dib.pixels, nullptr) << c.what;
        EXPECT_EQ(dib.hpixels, nullptr) << c.what;
        EXPECT_STREQ(dib_error_text(dib), direct.message) << c.what;
        EXPECT_EQ(std::string(dib_error_text(dib)), c.text) << c.what;
        deldib(dib);
    }
}

// Damage that libjpeg-turbo only warns about: the file opens. Cut inside its scan, the rows
// that arrived are the whole file's and the rest is what the decoder fills in (the pixels are
// checked against djpeg below).
TEST(JpegBridge, FilesWithWarningsOrCutShortOpen)
{
    dibst image = photo(48, 32);
    std::vector<uint8_t> good = saved_jpeg(image, 75);
    deldib(image);
    TempFile whole_file("whole.jpg");
    testing_support::write_file(whole_file.path(), good);
    dibst whole = OpenDib(whole_file.path(), 8, nullptr);
    ASSERT_NE(whole.pixels, nullptr) << dib_error_text(whole);

    TempFile cut_file("cut.jpg");
    size_t data = scan_data_offset(good);
    ASSERT_GT(data, 0u);
    testing_support::write_file(cut_file.path(),
                                std::vector<uint8_t>(good.begin(), good.begin() + data + (good.size() - data) / 2));
    dibst cut = OpenDib(cut_file.path(), 8, nullptr);
    ASSERT_NE(cut.pixels, nullptr) << dib_error_text(cut);
    ASSERT_EQ(cut.info->bmiHeader.biWidth, 48);
    ASSERT_EQ(cut.info->bmiHeader.biHeight, 32);
    const BYTE *top = cut.pixels + size_t(31) * cut.stride, *whole_top = whole.pixels + size_t(31) * whole.stride;
    EXPECT_TRUE(std::equal(top, top + 48 * 3, whole_top)) << "the first row came before the cut";
    deldib(cut);
    deldib(whole);

    // A declared size that the bytes can hold, with the data of a smaller picture: it opens at
    // the declared size.
    TempFile larger_file("larger.jpg");
    testing_support::write_file(larger_file.path(), with_size(good, 480, 320));
    dibst larger = OpenDib(larger_file.path(), 8, nullptr);
    ASSERT_NE(larger.pixels, nullptr) << dib_error_text(larger);
    EXPECT_EQ(larger.info->bmiHeader.biWidth, 480);
    EXPECT_EQ(larger.info->bmiHeader.biHeight, 320);
    deldib(larger);
}

TEST(JpegBridge, AMissingFileIsAFailureWithAText)
{
    TempFile file("absent.jpg");
    dibst dib = OpenDib(file.path(), 8, nullptr);
    EXPECT_EQ(dib.pixels, nullptr);
    // rfind with position 0 matches only at the very start, so this is a prefix test; the rest of
    // the message is left open and printed on failure.
    EXPECT_EQ(std::string(dib_error_text(dib)).rfind("Cannot open the file", 0), 0u) << dib_error_text(dib);
}

// The codec library's own checks of the record it is handed: nothing is written, no file made.
TEST(Quendrix, SaveRefusesUnusableRecordsWithoutMakingAFile)
{
    dibst image = photo(10, 6);
    jpegst good{};
    good.width = 10, good.height = 6, good.stride = image.stride, good.quality = 75;
    good.hpixels = image.hpixels, good.pixels = image.pixels;
    // Each case starts as a copy of the good record and has one field spoiled below, so a refusal
    // can be traced to that field.
    struct {
        const char *what;
        jpegst record;
    } cases[] = {{"no pixels", good},
                 {"zero width", good},
                 {"negative height", good},
                 {"stride shorter than a row", good},
                 {"wider than the format allows", good}};
    cases[0].record.pixels = nullptr;
    cases[1].record.width = 0;
    cases[2].record.height = -6;
    // Ten pixels of three bytes need 30, so 29 is one byte short.
    cases[3].record.stride = 29;
    // The frame header stores the width in 16 bits, so 65535 is the most it can express.
    cases[4].record.width = 70000;
    for (auto &c : cases) {
        TempFile file("refused.jpg");
        EXPECT_EQ(savejpeg(file.path(), c.record, nullptr), 0) << c.what;
        EXPECT_FALSE(std::ifstream(file.path()).good()) << c.what;
    }
    TempFile file("good.jpg");
    // The unspoiled record must save, which shows that the refusals above are not caused by
    // something all the cases share.
    EXPECT_EQ(savejpeg(file.path(), good, nullptr), 1);
    deldib(image);
}

TEST(Quendrix, LoadReturnsAnUnlockedBlockOfTheWholeImage)
{
    dibst image = photo(13, 7);
    TempFile file("block.jpg");
    ASSERT_EQ(SaveDib(image, file.path(), 8, nullptr), 1);
    deldib(image);
    jpegst loaded = loadjpeg(file.path(), nullptr);
    ASSERT_NE(loaded.hpixels, nullptr) << loaded.message;
    EXPECT_EQ(loaded.width, 13);
    EXPECT_EQ(loaded.height, 7);
    // 13 pixels take 39 bytes, padded to 40; seven such rows make the 280-byte block checked
    // below.
    EXPECT_EQ(loaded.stride, 40);
    // The block is handed over unlocked, so there is no pixel address yet: the caller has to lock
    // the handle to reach the pixels and free it when done.
    EXPECT_EQ(loaded.pixels, nullptr);
#ifndef _WIN32
    EXPECT_EQ(GlobalSize(loaded.hpixels), 40u * 7);
    // GlobalUnlock also returns 0 when it releases the last lock, so the null pixel pointer above
    // is part of the evidence.
    EXPECT_EQ(GlobalUnlock(loaded.hpixels), 0) << "not locked";
#endif
    EXPECT_EQ(GlobalFree(loaded.hpixels), nullptr);
    jpegst nameless = loadjpeg(nullptr, nullptr);
    EXPECT_EQ(nameless.hpixels, nullptr);
    EXPECT_STREQ(nameless.message, "No file name");
}

// The record's density goes into the JFIF marker and comes back from it; without a unit or with
// a density of 0 the marker says a 1:1 aspect and no unit, as libjpeg-turbo writes by default.
TEST(Quendrix, DensityThroughTheJfifMarker)
{
    dibst image = photo(8, 8);
    struct {
        BYTE unit;
        WORD x, y;
        uint8_t marker[5]; // units, X density, Y density (big-endian) at byte 13 of the file
    } cases[] = {{1, 300, 300, {1, 0x01, 0x2C, 0x01, 0x2C}}, {2, 118, 59, {2, 0x00, 0x76, 0x00, 0x3B}},
                 {1, 65535, 72, {1, 0xFF, 0xFF, 0x00, 0x48}}, {0, 300, 300, {0, 0, 1, 0, 1}},
                 {1, 0, 300, {0, 0, 1, 0, 1}},           {3, 300, 300, {0, 0, 1, 0, 1}}};
    for (const auto &c : cases) {
        jpegst record{};
        record.width = 8, record.height = 8, record.stride = image.stride, record.quality = 75;
        record.hpixels = image.hpixels, record.pixels = image.pixels;
        record.density_unit = c.unit, record.x_density = c.x, record.y_density = c.y;
        TempFile file("density.jpg");
        ASSERT_EQ(savejpeg(file.path(), record, nullptr), 1);
        std::vector<uint8_t> bytes = testing_support::read_file(file.path());
        ASSERT_GT(bytes.size(), 18u);
        EXPECT_EQ(std::memcmp(bytes.data() + 6, "JFIF", 5), 0);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 13, bytes.begin() + 18),
                  std::vector<uint8_t>(c.marker, c.marker + 5))
            << int(c.unit) << " " << c.x << " " << c.y;
        jpegst loaded = loadjpeg(file.path(), nullptr);
        ASSERT_NE(loaded.hpixels, nullptr) << loaded.message;
        EXPECT_EQ(loaded.density_unit, c.marker[0]);
        EXPECT_EQ(loaded.x_density, c.marker[1] << 8 | c.marker[2]);
        EXPECT_EQ(loaded.y_density, c.marker[3] << 8 | c.marker[4]);
        GlobalFree(loaded.hpixels);
    }
    deldib(image);
}

// A file held in memory reads as the same file by name: the same pixels, sizes and texts.
TEST(Quendrix, LoadFromMemoryIsLoadFromAFile)
{
    dibst image = photo(21, 13);
    std::vector<uint8_t> good = saved_jpeg(image, 80);
    deldib(image);
    std::vector<uint8_t> cut(good.begin(), good.begin() + scan_data_offset(good));
    // A comment that claims more bytes than the file has: the decoder skips it by refilling past
    // the file's end thousands of times, and then fails for want of a picture.
    std::vector<uint8_t> long_comment = {0xFF, 0xD8, 0xFF, 0xFE, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00};
    for (const std::vector<uint8_t> *bytes : {&good, &cut, &long_comment}) {
        TempFile file("same.jpg");
        testing_support::write_file(file.path(), *bytes);
        jpegst by_name = loadjpeg(file.path(), nullptr);
        jpegst in_memory = loadjpegmem(bytes->data(), bytes->size(), nullptr);
        EXPECT_STREQ(in_memory.message, by_name.message);
        ASSERT_EQ(in_memory.hpixels != nullptr, by_name.hpixels != nullptr);
        if (by_name.hpixels) {
            EXPECT_EQ(in_memory.width, by_name.width);
            EXPECT_EQ(in_memory.height, by_name.height);
            const BYTE *a = static_cast<const BYTE *>(GlobalLock(by_name.hpixels));
            const BYTE *b = static_cast<const BYTE *>(GlobalLock(in_memory.hpixels));
            EXPECT_TRUE(std::equal(a, a + size_t(by_name.stride) * by_name.height, b));
            GlobalUnlock(by_name.hpixels);
            GlobalUnlock(in_memory.hpixels);
            GlobalFree(by_name.hpixels);
            GlobalFree(in_memory.hpixels);
        }
    }
    jpegst empty = loadjpegmem(good.data(), 0, nullptr);
    EXPECT_EQ(empty.hpixels, nullptr);
    EXPECT_STREQ(empty.message, "Empty input file");
    jpegst none = loadjpegmem(nullptr, 10, nullptr);
    EXPECT_EQ(none.hpixels, nullptr);
    EXPECT_STREQ(none.message, "No bytes");
}

// A marker whose length runs past the end of the input is skipped to the end, where the decoder
// finds its end marker; one that ends inside the input is skipped exactly, however many of the
// file reader's buffers it spans. File and memory agree, whichever byte the skip would end on.
TEST(Quendrix, AMarkerLongerThanTheRestIsSkippedToTheEnd)
{
    dibst image = photo(21, 13);
    std::vector<uint8_t> good = saved_jpeg(image, 80);
    deldib(image);
    // SOI, then a comment of `length` (its two length bytes included) and `body` bytes after it.
    auto comment = [](size_t length, std::vector<uint8_t> body) {
        std::vector<uint8_t> bytes = {0xFF, 0xD8, 0xFF, 0xFE, uint8_t(length >> 8), uint8_t(length)};
        bytes.insert(bytes.end(), body.begin(), body.end());
        return bytes;
    };
    // The good file with a comment of 60,000 bytes in front of its tables, all end markers: a
    // skip that stopped short would end the file there.
    std::vector<uint8_t> end_markers(60000);
    for (size_t i = 0; i < end_markers.size(); i += 2)
        end_markers[i] = 0xFF, end_markers[i + 1] = 0xD9;
    std::vector<uint8_t> long_comment = comment(60002, end_markers);
    long_comment.insert(long_comment.end(), good.begin() + 2, good.end());
    const std::string no_image = "JPEG datastream contains no image";
    struct {
        const char *what;
        std::vector<uint8_t> bytes;
        std::string text; // empty: opens with the good file's pixels
    } cases[] = {
        {"a comment of 60,000 bytes before the image", long_comment, ""},
        {"claims 65,533 bytes, 4 follow", comment(0xFFFF, {0, 0, 0, 0}), no_image},
        {"claims 65,533 bytes, 5 follow", comment(0xFFFF, {0, 0, 0, 0, 0}), no_image},
        {"claims 3 bytes, 2 follow", comment(5, {0, 0}), no_image},
        {"claims 4 bytes, 2 follow", comment(6, {0, 0}), no_image},
        {"claims 65,533 bytes, 9,000 follow (past the file reader's first buffers)",
         comment(0xFFFF, std::vector<uint8_t>(9000, 0)), no_image},
    };
    TempFile good_file("good.jpg");
    testing_support::write_file(good_file.path(), good);
    jpegst reference = loadjpeg(good_file.path(), nullptr);
    ASSERT_NE(reference.hpixels, nullptr) << reference.message;
    const BYTE *want = static_cast<const BYTE *>(GlobalLock(reference.hpixels));
    for (const auto &c : cases) {
        TempFile file("skip.jpg");
        testing_support::write_file(file.path(), c.bytes);
        jpegst loaded[] = {loadjpeg(file.path(), nullptr), loadjpegmem(c.bytes.data(), c.bytes.size(), nullptr)};
        for (jpegst &got : loaded) {
            if (!c.text.empty()) {
                EXPECT_EQ(got.hpixels, nullptr) << c.what;
                EXPECT_EQ(got.message, c.text) << c.what;
                continue;
            }
            ASSERT_NE(got.hpixels, nullptr) << c.what << ": " << got.message;
            EXPECT_EQ(got.width, reference.width) << c.what;
            EXPECT_EQ(got.height, reference.height) << c.what;
            const BYTE *pixels = static_cast<const BYTE *>(GlobalLock(got.hpixels));
            EXPECT_TRUE(std::equal(want, want + size_t(reference.stride) * reference.height, pixels)) << c.what;
            GlobalUnlock(got.hpixels);
            GlobalFree(got.hpixels);
        }
    }
    GlobalUnlock(reference.hpixels);
    GlobalFree(reference.hpixels);
}

// ---- against libjpeg-turbo's own tools

namespace
{

// Opens `jpeg` through OpenDib and compares every pixel with `reference`, libjpeg-turbo's own
// decoding of it as a PPM or PGM.
void expect_pixels_of(const std::string &jpeg, const std::string &reference)
{
    SCOPED_TRACE(jpeg);
    testing_support::ppm_image want;
    ASSERT_TRUE(testing_support::parse_ppm(testing_support::read_file(reference), &want)) << reference;
    dibst dib = OpenDib(jpeg.c_str(), 8, nullptr);
    ASSERT_NE(dib.pixels, nullptr) << dib_error_text(dib);
    ASSERT_EQ(dib.info->bmiHeader.biWidth, want.width);
    ASSERT_EQ(dib.info->bmiHeader.biHeight, want.height);
    size_t mismatches = 0;
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x) {
            const uint8_t *w = &want.rgb[(size_t(y) * want.width + x) * 3];
            const BYTE *p = dib.pixels + size_t(want.height - 1 - y) * dib.stride + x * 3;
            if (p[2] != w[0] || p[1] != w[1] || p[0] != w[2])
                ++mismatches;
        }
    EXPECT_EQ(mismatches, 0u);
    deldib(dib);
}

} // namespace

#ifdef TESSORAN_JPEG_REFERENCES
// Under Wine the tools cannot run; the test setup wrote their files and decodings beforehand.
TEST(JpegAgainstDjpeg, FilesOpenToTheDecodingsOfLibjpegTurbosTools)
{
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code argument a missing folder gives an empty range instead of an exception,
    // so the test is skipped below rather than failing.
    for (const auto &entry : std::filesystem::directory_iterator(TESSORAN_JPEG_REFERENCES, ec))
        if (entry.path().extension() == ".jpg")
            names.push_back(entry.path().string());
    if (names.empty())
        GTEST_SKIP() << "no reference decodings in " << TESSORAN_JPEG_REFERENCES << " (djpeg, cjpeg absent?)";
    // Replaces the four characters of .jpg, so a.jpg is compared with a.pnm beside it.
    for (const std::string &jpeg : names)
        expect_pixels_of(jpeg, jpeg.substr(0, jpeg.size() - 4) + ".pnm");
}
#endif

TEST(JpegAgainstDjpeg, TwelveBitFileIsRefusedWithTheDecodersText)
{
    std::string corpus = testing_support::corpus_dir();
    if (corpus.empty())
        GTEST_SKIP() << "needs the corpus";
    std::string path = corpus + "/libjpeg-turbo/monkey12.jpg";
    dibst dib = OpenDib(path.c_str(), 8, nullptr);
    ASSERT_EQ(dib.pixels, nullptr);
    EXPECT_STREQ(dib_error_text(dib), "Unsupported JPEG data precision 12");
}

// ---- the tools themselves (Linux: they are Linux programs) (Linux: the tools are Linux programs) ----

#ifndef _WIN32
namespace
{

using testing_support::peer_installed;

// Succeeds only when the command exits with 0; its output is thrown away. The string goes through
// the shell, which is why callers put paths in single quotes.
bool run(const std::string &command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

void write_ppm(const std::string &path, const dibst &dib)
{
    const BITMAPINFOHEADER &h = dib.info->bmiHeader;
    testing_support::write_file(path, testing_support::make_ppm(h.biWidth, h.biHeight, testing_support::rgb_of(dib)));
}

// Opens `jpeg` through OpenDib and compares every pixel with djpeg's output of the same file.
void expect_pixels_of_djpeg(const std::string &jpeg)
{
    TempFile reference("djpeg.pnm");
    // With -pnm djpeg writes a PGM for grayscale files and a PPM for colour ones, the two kinds
    // read_pnm accepts. Fatal, since without the output there is nothing to compare.
    ASSERT_TRUE(run("djpeg -pnm -outfile '" + std::string(reference.path()) + "' '" + jpeg + "'"));
    expect_pixels_of(jpeg, reference.path());
}

} // namespace

TEST(JpegAgainstDjpeg, CorpusFilesOpenToDjpegsPixels)
{
    std::string corpus = testing_support::corpus_dir();
    if (corpus.empty() || !peer_installed("djpeg"))
        GTEST_SKIP() << "needs the corpus and djpeg (libjpeg-turbo-progs)";
    for (const char *name : {"testorig.jpg", "testimgint.jpg", "testimgari.jpg"})
        expect_pixels_of_djpeg(corpus + "/libjpeg-turbo/" + name);
}

TEST(JpegAgainstDjpeg, CjpegFilesOfEveryCodingOpenToDjpegsPixels)
{
    if (!peer_installed("cjpeg") || !peer_installed("djpeg"))
        GTEST_SKIP() << "needs cjpeg and djpeg (libjpeg-turbo-progs)";
    // Neither 45 nor 31 is a multiple of 8, so the blocks at the right and bottom edges are only
    // partly used and their cropping is tested too.
    dibst image = photo(45, 31);
    TempFile ppm("source.ppm");
    write_ppm(ppm.path(), image);
    deldib(image);
    for (const char *options : {"", "-progressive", "-grayscale", "-arithmetic", "-progressive -arithmetic",
                                "-sample 1x1 -quality 95", "-sample 2x1 -optimize -restart 1", "-rgb"}) {
        // Adds the options to every failure message, which would otherwise name only a temporary
        // file.
        SCOPED_TRACE(options);
        TempFile jpeg("cjpeg.jpg");
        ASSERT_TRUE(
            run(std::string("cjpeg ") + options + " -outfile '" + jpeg.path() + "' '" + ppm.path() + "'"));
        expect_pixels_of_djpeg(jpeg.path());
    }
}

TEST(JpegAgainstDjpeg, AFileOfMoreThan500ScansIsRefused)
{
    if (!peer_installed("cjpeg"))
        GTEST_SKIP() << "needs cjpeg (libjpeg-turbo-progs)";
    TempFile ppm("source.ppm"), progressive("progressive.jpg"), many("many.jpg");
    dibst image = photo(16, 16);
    write_ppm(ppm.path(), image);
    deldib(image);
    ASSERT_TRUE(
        run(std::string("cjpeg -progressive -outfile '") + progressive.path() + "' '" + ppm.path() + "'"));
    // The first scan (start-of-scan marker to the next marker that is neither a stuffed zero nor
    // a restart marker) repeated 600 times: each repeat only earns the decoder a warning.
    std::vector<uint8_t> bytes = testing_support::read_file(progressive.path());
    // Begins behind the start-of-image marker and looks for the first FF DA, the start of a scan.
    size_t sos = 2;
    while (sos + 1 < bytes.size() && !(bytes[sos] == 0xFF && bytes[sos + 1] == 0xDA))
        ++sos;
    // Also ensures that the two length bytes read next are inside the file.
    ASSERT_LT(sos + 4, bytes.size());
    // The length counts its own two bytes but not the marker. A length of 12 therefore puts the
    // start of the compressed data at sos + 14.
    size_t end = sos + 2 + (size_t(bytes[sos + 2]) << 8 | bytes[sos + 3]);
    while (end + 1 < bytes.size() &&
           !(bytes[end] == 0xFF && bytes[end + 1] != 0 && (bytes[end + 1] < 0xD0 || bytes[end + 1] > 0xD7)))
        ++end;
    // A separate copy, because a vector must not be given a range of its own elements to insert.
    std::vector<uint8_t> scan(bytes.begin() + sos, bytes.begin() + end);
    // Each copy goes in directly behind the first scan, ahead of the remaining ones. The iterator
    // is computed anew every time because an insertion may move the vector's storage. 600 copies
    // are clearly above the limit of 500.
    for (int i = 0; i < 600; ++i)
        bytes.insert(bytes.begin() + end, scan.begin(), scan.end());
    testing_support::write_file(many.path(), bytes);
    dibst dib = OpenDib(many.path(), 8, nullptr);
    EXPECT_EQ(dib.pixels, nullptr);
    EXPECT_STREQ(dib_error_text(dib), "Progressive JPEG image has more than 500 scans");
}

// djpeg exits 2 when it only warned; it still writes the picture it decoded.
bool run_allowing_warnings(const std::string &command)
{
    int status = std::system((command + " >/dev/null 2>&1").c_str());
    return status != -1 && WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 2);
}

// Files cut short at several lengths, and stray bytes before a marker, open as djpeg decodes
// them; a cut that djpeg cannot decode (inside a table between progressive scans) is refused.
TEST(JpegAgainstDjpeg, DamagedFilesOpenToDjpegsPixels)
{
    if (!peer_installed("cjpeg") || !peer_installed("djpeg"))
        GTEST_SKIP() << "needs cjpeg and djpeg (libjpeg-turbo-progs)";
    dibst image = photo(61, 47);
    TempFile ppm("source.ppm");
    write_ppm(ppm.path(), image);
    deldib(image);
    for (const char *options : {"", "-progressive", "-restart 1", "-arithmetic"}) {
        TempFile jpeg("source.jpg");
        ASSERT_TRUE(
            run(std::string("cjpeg ") + options + " -outfile '" + jpeg.path() + "' '" + ppm.path() + "'"));
        std::vector<uint8_t> bytes = testing_support::read_file(jpeg.path());
        size_t data = scan_data_offset(bytes);
        ASSERT_GT(data, 0u);
        std::vector<std::pair<std::string, std::vector<uint8_t>>> damaged;
        for (size_t keep : {data + 1, data + (bytes.size() - data) / 3, bytes.size() * 3 / 4, bytes.size() - 2})
            damaged.push_back({"cut to " + std::to_string(keep) + " bytes",
                               std::vector<uint8_t>(bytes.begin(), bytes.begin() + keep)});
        // Three stray bytes before the marker after the first scan ("N extraneous bytes").
        std::vector<uint8_t> stray = bytes;
        size_t marker = data;
        while (marker + 1 < stray.size() &&
               !(stray[marker] == 0xFF && stray[marker + 1] != 0 && (stray[marker + 1] < 0xD0 || stray[marker + 1] > 0xD7)))
            ++marker;
        stray.insert(stray.begin() + marker, {0x12, 0x34, 0x56});
        damaged.push_back({"stray bytes before a marker", stray});
        for (auto &[what, file_bytes] : damaged) {
            SCOPED_TRACE(std::string(options) + ": " + what);
            TempFile file("damaged.jpg"), reference("damaged.pnm");
            testing_support::write_file(file.path(), file_bytes);
            if (run_allowing_warnings("djpeg -pnm -outfile '" + std::string(reference.path()) + "' '" +
                                      file.path() + "'")) {
                expect_pixels_of(file.path(), reference.path());
            } else {
                dibst dib = OpenDib(file.path(), 8, nullptr);
                EXPECT_EQ(dib.pixels, nullptr);
                deldib(dib);
            }
        }
    }
}

TEST(JpegAgainstDjpeg, CmykFilesOpenAsDjpegConvertsThem)
{
    if (!peer_installed("convert") || !peer_installed("djpeg"))
        GTEST_SKIP() << "needs ImageMagick's convert and djpeg";
    dibst image = photo(29, 19);
    TempFile ppm("source.ppm"), jpeg("cmyk.jpg");
    write_ppm(ppm.path(), image);
    deldib(image);
    ASSERT_TRUE(
        run(std::string("convert '") + ppm.path() + "' -colorspace CMYK -quality 90 '" + jpeg.path() + "'"));
    // Loads the file through the codec alone first, so that a refusal shows up with the codec's
    // own message. The block belongs to the caller and is freed at once, since only success
    // matters here.
    jpegst probe = loadjpeg(jpeg.path(), nullptr);
    ASSERT_NE(probe.hpixels, nullptr) << probe.message;
    GlobalFree(probe.hpixels);
    expect_pixels_of_djpeg(jpeg.path());
}

TEST(JpegAgainstDjpeg, PeersReadOurFiles)
{
    if (!peer_installed("djpeg") || !peer_installed("identify"))
        GTEST_SKIP() << "needs djpeg and ImageMagick";
    dibst image = photo(37, 23);
    TempFile jpeg("ours.jpg"), out("ours.ppm");
    ASSERT_EQ(SaveDib(image, jpeg.path(), 7, nullptr), 1);
    deldib(image);
    ASSERT_TRUE(run("djpeg -outfile '" + std::string(out.path()) + "' '" + jpeg.path() + "'"));
    testing_support::ppm_image decoded;
    EXPECT_TRUE(testing_support::parse_ppm(testing_support::read_file(out.path()), &decoded));
    EXPECT_EQ(decoded.width, 37);
    EXPECT_EQ(decoded.height, 23);
    EXPECT_TRUE(run("identify -regard-warnings '" + std::string(jpeg.path()) + "'"));
    expect_pixels_of_djpeg(jpeg.path());
}
#endif
