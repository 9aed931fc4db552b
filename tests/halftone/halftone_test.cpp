// DIBHalftoneDIB and DIBHalftoneDIBXY: the palette of the result, the dithering rule, the
// nearest-neighbour sampling, refused inputs, and the result written as a bitmap.
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "halftone/rows.h"
#include "support/support.h"
#include "tessoran.h"

namespace {

// ---------------------------------------------------------------------------------------------
// A plain transcription of the conversion, kept apart from the library's tables so that a slip
// in either shows up as a difference.
namespace rule {

// Indexed by column first and row second, both modulo 8, so the first inner list is column 0 going
// up the stored rows. The values run from 0 to 50, the range of a remainder of 51: at 0 any
// non-zero remainder rounds up, at 50 none does.
const int threshold[8][8] = {
    {0, 38, 9, 47, 2, 40, 11, 50},   {25, 12, 35, 22, 27, 15, 37, 24}, {6, 44, 3, 41, 8, 47, 5, 43},
    {31, 19, 28, 15, 34, 21, 31, 18}, {1, 39, 11, 49, 0, 39, 10, 48},  {27, 14, 36, 23, 26, 13, 35, 23},
    {7, 46, 4, 43, 7, 45, 3, 42},    {33, 20, 30, 17, 32, 19, 29, 16},
};

// Maps a cube number, 36 * blue + 6 * green + red with levels 0 to 5, to a palette entry. The
// number is not the entry itself: cube colour 5, pure red, sits at entry 249, and 30 and 31 both
// give 250.
const int translate[216] = {
    0,   29,  30,  31,  32,  249, 33,  34,  35,  36,  37,  38,  39,  40,  41,  42,  43,  44,  45,  46,  47,  48,
    49,  50,  51,  52,  53,  54,  55,  56,  250, 250, 57,  58,  59,  251, 60,  61,  62,  63,  64,  65,  66,  67,
    68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,  80,  81,  82,  83,  84,  85,  86,  87,  88,  89,
    250, 90,  91,  92,  93,  94,  95,  96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110,
    111, 227, 112, 113, 114, 115, 116, 117, 118, 119, 151, 120, 121, 122, 123, 124, 228, 125, 126, 229, 133, 162,
    135, 131, 132, 137, 166, 134, 140, 130, 136, 143, 138, 139, 174, 141, 142, 177, 129, 144, 145, 146, 147, 148,
    149, 150, 157, 152, 153, 154, 155, 156, 192, 158, 159, 160, 161, 196, 163, 164, 165, 127, 199, 167, 168, 169,
    170, 171, 172, 173, 207, 175, 176, 210, 178, 179, 180, 181, 182, 183, 184, 185, 186, 187, 188, 189, 190, 191,
    224, 193, 194, 195, 252, 252, 197, 198, 128, 253, 252, 200, 201, 202, 203, 204, 205, 206, 230, 208, 209, 231,
    211, 212, 213, 214, 215, 216, 217, 218, 219, 220, 221, 222, 254, 223, 232, 225, 226, 255,
};

// Takes a position in the result, with y counted as stored, and one threshold serves all three
// channels of the pixel. Swapping x and y here would pick other thresholds, since the table is not
// symmetric: column 0, row 1 holds 38, column 1, row 0 holds 25.
int index_of(int red, int green, int blue, int x, int y)
{
    int t = threshold[x % 8][y % 8];
    // Cube levels are 51 apart, and the remainder decides between the two neighbours. For 200, 200
    // / 51 is 3 with 47 left over: threshold 0 gives level 4, threshold 47 gives 3 because the
    // comparison is strict. 255 is exactly level 5 with remainder 0, so no threshold can push it
    // to 6.
    auto level = [t](int c) { return c / 51 + (c % 51 > t ? 1 : 0); };
    return translate[36 * level(blue) + 6 * level(green) + level(red)];
}

// The channels are int rather than BYTE so that -1 can mark an entry that nothing has filled yet.
struct colour {
    int red, green, blue;
    bool operator==(const colour &) const = default;
};

// The palette: cube colours through the translation, except the four that share the entry of
// the pure primary beside them, and the 44 fixed entries.
std::vector<colour> palette()
{
    // Starts with every entry unset; the palette test checks that no -1 remains, which proves that
    // the cube colours and the fixed lists together cover all 256 places.
    std::vector<colour> entries(256, colour{-1, -1, -1});
    for (int k = 0; k < 216; ++k) {
        // These four share an entry with pure green (31 and 66 go to 250) or pure blue (181 and
        // 186 go to 252). Without the skip, 31 would overwrite the green stored for 30 with 51,
        // 255, 0, because higher numbers are written later.
        if (k == 31 || k == 66 || k == 181 || k == 186)
            continue;
        // Undoes the cube number: red is the lowest base-6 digit, green the next, blue the
        // highest. For k = 52 the digits are 4, 2 and 1, which gives 204, 102, 51.
        entries[translate[k]] = colour{51 * (k % 6), 51 * (k / 6 % 6), 51 * (k / 36)};
    }
    // The fixed colours fill the entries that the translation does not reach: 1 to 28 and 233 to
    // 248. That is 9 + 13 + 6 + 13 + 3 = 44, and with the 212 cube colours kept above it makes
    // 256. A list that changes length must change its loop bound and the offset of what follows
    // it.
    const colour first[] = {{128, 0, 0}, {0, 128, 0},     {128, 128, 0}, {0, 0, 128},    {128, 0, 128},
                            {0, 128, 128}, {192, 192, 192}, {192, 220, 192}, {166, 202, 240}};
    const int greys_low[] = {4, 8, 12, 17, 22, 28, 34, 41, 85, 77, 66, 57, 129};
    const colour dark[] = {{129, 0, 0}, {0, 129, 0}, {129, 129, 0}, {0, 0, 129}, {129, 0, 129}, {0, 129, 129}};
    const int greys_high[] = {193, 95, 119, 134, 150, 203, 178, 215, 221, 227, 234, 241, 248};
    const colour last[] = {{255, 251, 240}, {160, 160, 164}, {128, 128, 128}};
    for (int i = 0; i < 9; ++i)
        entries[1 + i] = first[i];
    for (int i = 0; i < 13; ++i)
        entries[10 + i] = colour{greys_low[i], greys_low[i], greys_low[i]};
    for (int i = 0; i < 6; ++i)
        entries[23 + i] = dark[i];
    for (int i = 0; i < 13; ++i)
        entries[233 + i] = colour{greys_high[i], greys_high[i], greys_high[i]};
    for (int i = 0; i < 3; ++i)
        entries[246 + i] = last[i];
    return entries;
}

} // namespace rule

// ---------------------------------------------------------------------------------------------
// Records and their bytes.

// Releases a record at the end of the scope (deldib releases nothing of an error form).
struct Owned {
    dibst dib;
    // Takes over the record: the destructor releases it, so a caller must not also pass it to
    // deldib.
    explicit Owned(dibst d) : dib(d) {}
    ~Owned() { deldib(dib); }
    // A copy would hold the same handles and release them a second time.
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
};

const BITMAPINFOHEADER &header(const dibst &dib)
{
    return dib.info->bmiHeader;
}

// A 24-bit record whose pixel at (x, y), y counted as stored, is pick(x, y) as 0x00RRGGBB.
template <class Pick>
dibst make_24(int width, int height, Pick pick)
{
    // The record belongs to the caller, which here wraps it in Owned.
    dibst dib = newdib(width, height, 24, nullptr, 0);
    // pick is called row by row from the stored bottom row, left to right. random_24 depends on
    // that order, since each call draws the next number from its generator.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t rgb = pick(x, y);
            BYTE *p = dib.pixels + y * dib.stride + 3 * x;
            // A 24-bit pixel is stored blue, green, red, so the low byte of 0x00RRGGBB goes first.
            p[0] = BYTE(rgb), p[1] = BYTE(rgb >> 8), p[2] = BYTE(rgb >> 16);
        }
    return dib;
}

dibst random_24(int width, int height, unsigned seed)
{
    // A fixed seed gives the same picture on every run, so a failure can be reproduced from the
    // size and seed alone.
    std::mt19937 random(seed);
    return make_24(width, height, [&](int, int) { return uint32_t(random() & 0xFFFFFF); });
}

// The expected pixel block of the result: the source sampled by nearest neighbour, dithered
// at the result position, rows of the result's stride with zero padding.
std::vector<BYTE> expected_pixels(const dibst &source, int width, int height)
{
    const int source_width = header(source).biWidth, source_height = header(source).biHeight;
    // Rows are rounded up to whole 32-bit words: a width of 5 gives 71 / 32 = 2 words, or 8 bytes,
    // of which the last 3 are padding.
    const int stride = (width * 8 + 31) / 32 * 4;
    std::vector<BYTE> out(size_t(stride) * height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The division rounds down, so from 17 columns to 8 the last result column, 7, reads
            // source column 119 / 8 = 14. The products are 64-bit so that the expected values
            // cannot overflow at the large sizes tested below.
            int64_t sx = int64_t(x) * source_width / width, sy = int64_t(y) * source_height / height;
            const BYTE *p = source.pixels + sy * source.stride + 3 * sx;
            // The threshold comes from the result position x, y and not from the sampled sx, sy;
            // repeated source pixels can therefore dither differently. The arguments swap the
            // stored blue, green, red back to red, green, blue.
            out[size_t(y) * stride + x] = BYTE(rule::index_of(p[2], p[1], p[0], x, y));
        }
    return out;
}

// Copies whole rows including their padding, so comparisons against expected_pixels also require
// the padding to be zero. The record must have pixels and a positive height.
std::vector<BYTE> pixel_bytes(const dibst &dib)
{
    return std::vector<BYTE>(dib.pixels, dib.pixels + size_t(dib.stride) * header(dib).biHeight);
}

// Everything the caller can see of a record: its fields, its info block and its pixels.
struct Snapshot {
    // The record's own bytes include its pointers and handles, so a field that is redirected shows
    // up even where the data behind it is equal.
    std::vector<BYTE> record, info, pixels;
    explicit Snapshot(const dibst &dib)
        : record(reinterpret_cast<const BYTE *>(&dib), reinterpret_cast<const BYTE *>(&dib) + sizeof dib)
    {
        // 1064 bytes are the 40-byte header and 256 colours of 4 bytes, read whatever the depth,
        // so the info block must be at least that long. An error form has no info or pixels and
        // leaves these vectors empty.
        if (dib.info)
            info.assign(reinterpret_cast<const BYTE *>(dib.info), reinterpret_cast<const BYTE *>(dib.info) + 1064);
        if (dib.pixels)
            pixels = pixel_bytes(dib);
    }
    bool operator==(const Snapshot &) const = default;
};

// Compares the whole record bytewise, so a leftover handle, count or text fails the test as well
// as a pixel pointer would.
bool is_empty_error_form(const dibst &dib)
{
    dibst zero;
    std::memset(&zero, 0, sizeof zero);
    return std::memcmp(&dib, &zero, sizeof dib) == 0;
}

std::vector<PALETTEENTRY> handle_entries(HPALETTE palette)
{
    // The vector is cut down to the count the palette call returns, so a handle with fewer than
    // 256 entries fails the caller's size check instead of being compared against zero-filled
    // places.
    std::vector<PALETTEENTRY> entries(256);
#ifdef _WIN32
    entries.resize(GetPaletteEntries(palette, 0, 256, entries.data()));
#else
    entries.resize(size_t(tessoran_palette_entries(palette, 0, 256, entries.data())));
#endif
    return entries;
}

// ---------------------------------------------------------------------------------------------

TEST(HalftonePalette, ResultCarriesTheHalftonePaletteInAllThreePlaces)
{
    const std::vector<rule::colour> expected = rule::palette();
    for (rule::colour c : expected)
        ASSERT_NE(c.red, -1) << "the expected palette leaves an entry unset";

    // One source goes through both functions, since each result has to carry the palette for
    // itself; the unequal sizes let the checks at the end tell width from height.
    Owned source(random_24(3, 2, 1));
    Owned plain(DIBHalftoneDIB(source.dib));
    Owned resampled(DIBHalftoneDIBXY(source.dib, 5, 7));
    for (const Owned *result : {&plain, &resampled}) {
        const dibst &dib = result->dib;
        ASSERT_NE(dib.pixels, nullptr);
        EXPECT_EQ(header(dib).biBitCount, 8);
        // In an 8-bit bitmap header a count of 0 means the full table of 256 colours.
        EXPECT_EQ(header(dib).biClrUsed, 0u);
        EXPECT_EQ(dib.haspalette, 1);
        EXPECT_EQ(dib.palversion, 0x300);
        EXPECT_EQ(dib.palcount, 256);
        // The colour table, the record's own entries and the palette handle are read separately
        // and held to the same list. RGBQUAD stores blue first and PALETTEENTRY red first, so the
        // channels are matched by field name.
        const RGBQUAD *table = dib.info->bmiColors;
        std::vector<PALETTEENTRY> from_handle = handle_entries(dib.hpalette);
        ASSERT_EQ(from_handle.size(), 256u);
        for (int i = 0; i < 256; ++i) {
            SCOPED_TRACE("entry " + std::to_string(i));
            EXPECT_EQ((rule::colour{table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue}), expected[i]);
            EXPECT_EQ(table[i].rgbReserved, 0);
            const PALETTEENTRY &e = dib.palentries[i];
            EXPECT_EQ((rule::colour{e.peRed, e.peGreen, e.peBlue}), expected[i]);
            EXPECT_EQ(e.peFlags, 0);
            const PALETTEENTRY &h = from_handle[i];
            EXPECT_EQ((rule::colour{h.peRed, h.peGreen, h.peBlue}), expected[i]);
        }
    }
    EXPECT_EQ(header(plain.dib).biWidth, 3);
    EXPECT_EQ(header(plain.dib).biHeight, 2);
    EXPECT_EQ(header(resampled.dib).biWidth, 5);
    EXPECT_EQ(header(resampled.dib).biHeight, 7);
}

TEST(HalftoneColours, KnownColoursAtTheirPositions)
{
    // A negative value cannot be a real position, so it can stand for any column or row.
    constexpr int every = -1; // at all 64 thresholds
    struct Case {
        // Black, white and the primaries have remainder 0 in each channel and so ignore the
        // threshold; 0x33FF00 does too, and checks the shared entry 250. 0x808080 leaves 26 per
        // channel: at 0,0 (threshold 0) it rises to level 3, cube colour 129, entry 146; at 0,1
        // (threshold 38) it stays at level 2, cube colour 86, entry 109. 0xC86432 leaves 47, 49
        // and 50, so thresholds 0, 47 and 50 raise three, two and none of its channels.
        uint32_t rgb;
        int x, y; // y counted as stored, bottom row 0
        int index;
    } cases[] = {
        {0xFFFFFF, every, every, 255}, {0x000000, every, every, 0},   {0xFF0000, every, every, 249},
        {0x00FF00, every, every, 250}, {0x0000FF, every, every, 252}, {0x33FF00, every, every, 250},
        {0x808080, 0, 0, 146},         {0x808080, 0, 1, 109},         {0xC86432, 0, 0, 76},
        {0xC86432, 0, 3, 75},          {0xC86432, 0, 7, 36},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "colour 0x" << std::hex << c.rgb << std::dec << " at " << c.x << ","
                                        << c.y);
        // A single-colour picture of 8 x 8 meets each of the 64 thresholds exactly once.
        Owned source(make_24(8, 8, [&](int, int) { return c.rgb; }));
        Owned result(DIBHalftoneDIB(source.dib));
        ASSERT_NE(result.dib.pixels, nullptr);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                if ((c.x == every || c.x == x) && (c.y == every || c.y == y)) {
                    EXPECT_EQ(result.dib.pixels[y * result.dib.stride + x], c.index) << "at " << x << "," << y;
                }
    }
}

TEST(HalftoneRule, RandomImagesAtTheirOwnSize)
{
    // Widths 8 and 64 fill their rows exactly, the others leave padding; 17, for example, has a
    // stride of 20. Sizes above 8 also make the threshold pattern repeat.
    const int sizes[][2] = {{1, 1}, {3, 2}, {8, 8}, {17, 9}, {64, 33}, {101, 3}};
    unsigned seed = 10;
    for (const auto &size : sizes) {
        SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
        Owned source(random_24(size[0], size[1], seed++));
        // Taken before either conversion and compared after both, so a change made by one of them
        // is caught.
        const Snapshot before(source.dib);
        Owned plain(DIBHalftoneDIB(source.dib));
        Owned same_size(DIBHalftoneDIBXY(source.dib, size[0], size[1]));
        ASSERT_NE(plain.dib.pixels, nullptr);
        ASSERT_NE(same_size.dib.pixels, nullptr);
        EXPECT_EQ(pixel_bytes(plain.dib), expected_pixels(source.dib, size[0], size[1]));
        // At its own size the sampling x * width / width is x again, so the resampling function
        // has to agree with the plain one.
        EXPECT_EQ(pixel_bytes(same_size.dib), pixel_bytes(plain.dib));
        EXPECT_TRUE(Snapshot(source.dib) == before) << "the source changed";
    }
}

TEST(HalftoneRule, RandomImagesResampled)
{
    struct Case {
        // The sizes enlarge and reduce each direction, also one against the other, as in 7 x 5 to
        // 1000 x 2. In the last two, the largest product is 32767 * 65536 = 2147418112, just under
        // the signed limit of 2147483647; one column or row more is refused in the error test.
        int source_width, source_height, width, height;
    } cases[] = {
        {17, 9, 34, 9},  {17, 9, 8, 4},    {1, 1, 13, 3},  {64, 33, 31, 70}, {3, 2, 1, 1},
        {40, 3, 40, 9},  {9, 40, 3, 40},   {7, 5, 1000, 2},
        // The largest sizes whose sampling products stay within 32 bits.
        {65536, 1, 32768, 1}, {1, 65536, 1, 32768},
    };
    unsigned seed = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.source_width) + "x" + std::to_string(c.source_height) + " to " +
                     std::to_string(c.width) + "x" + std::to_string(c.height));
        Owned source(random_24(c.source_width, c.source_height, seed++));
        const Snapshot before(source.dib);
        Owned result(DIBHalftoneDIBXY(source.dib, c.width, c.height));
        ASSERT_NE(result.dib.pixels, nullptr);
        EXPECT_EQ(header(result.dib).biWidth, c.width);
        EXPECT_EQ(header(result.dib).biHeight, c.height);
        EXPECT_EQ(pixel_bytes(result.dib), expected_pixels(source.dib, c.width, c.height));
        EXPECT_TRUE(Snapshot(source.dib) == before) << "the source changed";
    }
}

// Black and white dither to 0 and 255 at any threshold, so the sampled source pixel shows
// directly in the result.
TEST(HalftoneResample, RepeatsColumnsWhenEnlargingAndSkipsThemWhenReducing)
{
    std::mt19937 random(7);
    // Random black and white makes a wrongly chosen neighbour likely to show, which a flat picture
    // would hide.
    Owned source(make_24(11, 4, [&](int, int) { return random() & 1 ? 0xFFFFFFu : 0u; }));
    // One byte of the pixel is enough to tell the two colours apart, as black and white have equal
    // channels.
    auto source_index = [&](int x, int y) { return source.dib.pixels[y * source.dib.stride + 3 * x] ? 255 : 0; };

    // Doubling the width shows each source column twice: x * 11 / 22 is x / 2.
    Owned wide(DIBHalftoneDIBXY(source.dib, 22, 4));
    ASSERT_NE(wide.dib.pixels, nullptr);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 22; ++x)
            EXPECT_EQ(wide.dib.pixels[y * wide.dib.stride + x], source_index(x / 2, y)) << x << "," << y;

    // Five columns out of eleven read source columns 0, 2, 4, 6 and 8, and two rows out of four
    // read rows 0 and 2.
    Owned narrow(DIBHalftoneDIBXY(source.dib, 5, 2));
    ASSERT_NE(narrow.dib.pixels, nullptr);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(narrow.dib.pixels[y * narrow.dib.stride + x], source_index(x * 11 / 5, y * 2)) << x << "," << y;
}

TEST(HalftoneErrors, RefusedSourcesAndSizesGiveTheEmptyErrorForm)
{
    // Stands in for a failed load; Owned can hold it too, since deldib releases nothing of it.
    dibst no_image;
    std::memset(&no_image, 0, sizeof no_image);
    struct Case {
        const char *what;
        int bits, source_width, source_height; // bits 0: the error form as source
        // INT_MIN is among the heights because its negation does not fit an int. In the last two
        // cases the final column or row gives 32768 * 65536 = 2147483648, one past the largest
        // signed 32-bit value.
        int width, height;                     // 0 and 0 with plain: DIBHalftoneDIB
        bool plain;
    } cases[] = {
        {"1-bit source", 1, 4, 4, 0, 0, true},
        {"4-bit source", 4, 4, 4, 0, 0, true},
        {"8-bit source", 8, 4, 4, 0, 0, true},
        {"8-bit source, resampled", 8, 4, 4, 8, 8, false},
        {"4-bit source, resampled", 4, 4, 4, 8, 8, false},
        {"error form as source", 0, 0, 0, 0, 0, true},
        {"error form as source, resampled", 0, 0, 0, 4, 4, false},
        {"width 0", 24, 4, 4, 0, 4, false},
        {"height 0", 24, 4, 4, 4, 0, false},
        {"negative width", 24, 4, 4, -1, 4, false},
        {"negative height", 24, 4, 4, 4, INT_MIN, false},
        {"column product beyond 32 bits", 24, 65536, 1, 32769, 1, false},
        {"row product beyond 32 bits", 24, 1, 65536, 1, 32769, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Owned source(c.bits == 0 ? no_image : newdib(c.source_width, c.source_height, c.bits, nullptr, 0));
        if (c.bits != 0) {
            ASSERT_NE(source.dib.pixels, nullptr);
            // Gives the pixels known contents, so that the snapshots compare defined bytes.
            std::memset(source.dib.pixels, 0x5A, size_t(source.dib.stride) * c.source_height);
        }
        const Snapshot before(source.dib);
#ifndef _WIN32
        // Counted after the source exists and again before deldib(result), so that a block or
        // palette made for a refused call shows as a difference even if the result still refers to
        // it.
        const tessoran_resources held = tessoran_resource_counts();
#endif
        dibst result = c.plain ? DIBHalftoneDIB(source.dib) : DIBHalftoneDIBXY(source.dib, c.width, c.height);
        EXPECT_TRUE(is_empty_error_form(result));
        EXPECT_TRUE(Snapshot(source.dib) == before) << "the source changed";
#ifndef _WIN32
        const tessoran_resources now = tessoran_resource_counts();
        EXPECT_EQ(now.global_blocks, held.global_blocks);
        EXPECT_EQ(now.palettes, held.palettes);
#endif
        deldib(result);
    }
}

// The bitmap file of an 8-bit record: 14 bytes of file header, the 40-byte header and the 256
// colours (blue, green, red, 0), then the rows from pixel data offset 1078.
TEST(HalftoneBitmap, WrittenResultCarriesTheHalftoneColours)
{
    Owned source(random_24(7, 5, 3));
    Owned result(DIBHalftoneDIBXY(source.dib, 9, 4));
    ASSERT_NE(result.dib.pixels, nullptr);
    testing_support::TempFile file("halftone.bmp");
    // A 0 ends the test as skipped, so the byte checks below run on a file that SaveDib reported
    // as written.
    if (SaveDib(result.dib, file.path(), 3, nullptr) == 0)
        GTEST_SKIP() << "no bitmap writer yet: SaveDib of type 3 returns 0";

    const std::vector<uint8_t> bytes = testing_support::read_file(file.path());
    const size_t rows = size_t(result.dib.stride) * 4;
    // Four rows of 9 pixels take 12 bytes each, so the file is 1078 + 48 = 1126 bytes. The check
    // stops the test on a mismatch, which keeps the fixed offsets below inside the vector.
    ASSERT_EQ(bytes.size(), 1078 + rows);
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    // The offset of the pixel data is stored low byte first: 1078 is 0x436, so the bytes are 0x36,
    // 0x04, 0, 0.
    EXPECT_EQ(bytes[10] | bytes[11] << 8 | bytes[12] << 16 | bytes[13] << 24, 1078);
    EXPECT_EQ(bytes[14 + 14], 8); // biBitCount
    const std::vector<rule::colour> expected = rule::palette();
    for (int i = 0; i < 256; ++i) {
        // The colours start at 54, after the 14 and 40 header bytes, and q[2] is red because blue
        // comes first.
        const uint8_t *q = &bytes[54 + 4 * i];
        EXPECT_EQ((rule::colour{q[2], q[1], q[0]}), expected[i]) << "entry " << i;
        EXPECT_EQ(q[3], 0) << "entry " << i;
    }
    // The file keeps the record's row order and padding, so the blocks compare directly without
    // turning the rows over.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 1078, bytes.end()), pixel_bytes(result.dib));
}

} // namespace

// The fast row against the plain one, byte for byte: every channel value at every threshold
// (each row phase, each column phase), and every width up to a few blocks for the tail.
TEST(HalftoneRule, FastRowsEqualThePlainRows)
{
    std::mt19937 random(51);
    std::vector<uint8_t> source(3 * 1024);
    // Pixel n gets n in its first channel, 255 - n in the second and 21n + 14 in the third, modulo
    // 256. As 21 is odd, the third also takes all 256 values, in another order, so the channels do
    // not move in step.
    for (size_t i = 0; i < source.size(); ++i) // channel values sweep 0..255 in all three channels
        source[i] = uint8_t(i % 3 == 0 ? i / 3 : i % 3 == 1 ? 255 - i / 3 % 256 : i * 7);
    for (int pass = 0; pass < 2; ++pass) {
        for (int row = 0; row < 8; ++row) {
            // 15, 16 and 17 lie around one 16-byte vector and 63 and 64 around a block of 64,
            // while 47 and 95 leave long tails; width 1 is nothing but tail.
            for (size_t width : {size_t(1), size_t(15), size_t(16), size_t(17), size_t(47), size_t(63), size_t(64), size_t(95), size_t(1024)}) {
                // Both buffers have one extra byte with the same filler, so a write past the end
                // by one version alone makes them differ.
                std::vector<uint8_t> fast(width + 1, 0xEE), plain(width + 1, 0xEE);
                tessoran::halftone::dither_row(source.data(), fast.data(), width, row);
                tessoran::halftone::dither_row_plain(source.data(), plain.data(), width, row);
                ASSERT_EQ(fast, plain) << "row " << row << ", width " << width << ", pass " << pass;
                // Each instruction set is also asked for by name, since dither_row does not tell
                // which code it ran. A false answer skips the comparison for that set.
                for (auto set : {tessoran::halftone::vector_set::sse2, tessoran::halftone::vector_set::avx2}) {
                    std::vector<uint8_t> each(width + 1, 0xEE);
                    if (tessoran::halftone::dither_row_using(set, source.data(), each.data(), width, row)) {
                        ASSERT_EQ(each, plain) << "set " << int(set) << ", row " << row << ", width " << width;
                    }
                }
            }
            // Shifted by one to seven pixels, each colour meets every column phase.
            for (size_t shift = 1; shift < 8; ++shift) {
                // The sweep repeats every 256 pixels, a multiple of 8, so without a shift a value
                // would meet the same column phase each time. 1000 pixels from a shift of at most
                // 7 end at 1007, inside the 1024 available.
                std::vector<uint8_t> fast(1000), plain(1000);
                tessoran::halftone::dither_row(source.data() + 3 * shift, fast.data(), 1000, row);
                tessoran::halftone::dither_row_plain(source.data() + 3 * shift, plain.data(), 1000, row);
                ASSERT_EQ(fast, plain) << "row " << row << ", shift " << shift;
            }
        }
        // Runs after the first pass, so the second repeats the same rows, widths and shifts on
        // channel values that are independent of each other.
        for (uint8_t &b : source) // then random colours
            b = uint8_t(random());
    }
}
