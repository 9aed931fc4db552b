// The fixed tables of the halftone conversion: ordered dithering of 24-bit colours onto a
// 6 x 6 x 6 colour cube, and the 256-colour palette that the cube indices translate to.
#pragma once

#include <array>
#include <cstdint>

namespace tessoran::halftone {

// A colour byte c lies between cube levels level(c) and level(c) + 1, rest(c) steps above the
// lower one; the cube levels are 0, 51, 102, 153, 204 and 255.
constexpr int cube_step = 51;
constexpr int cube_levels = 6;
constexpr int cube_size = cube_levels * cube_levels * cube_levels; // 216

constexpr std::array<uint8_t, 256> make_level()
{
    std::array<uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[c] = uint8_t(c / cube_step);
    return table;
}

constexpr std::array<uint8_t, 256> make_rest()
{
    std::array<uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[c] = uint8_t(c % cube_step);
    return table;
}

constexpr std::array<uint8_t, 256> level = make_level();
constexpr std::array<uint8_t, 256> rest = make_rest();

// Threshold matrix, indexed [x mod 8][y mod 8]; values 0 to 50. A channel rounds up to the next
// level where its rest exceeds the threshold of the pixel's position.
constexpr uint8_t threshold[8][8] = {
    {0, 38, 9, 47, 2, 40, 11, 50},   {25, 12, 35, 22, 27, 15, 37, 24}, {6, 44, 3, 41, 8, 47, 5, 43},
    {31, 19, 28, 15, 34, 21, 31, 18}, {1, 39, 11, 49, 0, 39, 10, 48},  {27, 14, 36, 23, 26, 13, 35, 23},
    {7, 46, 4, 43, 7, 45, 3, 42},    {33, 20, 30, 17, 32, 19, 29, 16},
};

// Palette index of cube index k = 36 * blue + 6 * green + red (levels 0 to 5), one line per
// blue level, red changing fastest.
constexpr uint8_t translate[cube_size] = {
    // blue 0
    0, 29, 30, 31, 32, 249, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53,
    54, 55, 56, 250, 250, 57, 58, 59, 251,
    // blue 1
    60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86,
    87, 88, 89, 250, 90, 91, 92, 93, 94,
    // blue 2
    95, 96, 97, 98, 99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 227, 112, 113, 114, 115, 116,
    117, 118, 119, 151, 120, 121, 122, 123, 124, 228, 125, 126, 229,
    // blue 3
    133, 162, 135, 131, 132, 137, 166, 134, 140, 130, 136, 143, 138, 139, 174, 141, 142, 177, 129, 144, 145, 146,
    147, 148, 149, 150, 157, 152, 153, 154, 155, 156, 192, 158, 159, 160,
    // blue 4
    161, 196, 163, 164, 165, 127, 199, 167, 168, 169, 170, 171, 172, 173, 207, 175, 176, 210, 178, 179, 180, 181,
    182, 183, 184, 185, 186, 187, 188, 189, 190, 191, 224, 193, 194, 195,
    // blue 5
    252, 252, 197, 198, 128, 253, 252, 200, 201, 202, 203, 204, 205, 206, 230, 208, 209, 231, 211, 212, 213, 214,
    215, 216, 217, 218, 219, 220, 221, 222, 254, 223, 232, 225, 226, 255,
};

struct rgb {
    uint8_t red, green, blue;
};

// The 44 palette entries outside the cube: entries 1 to 28 and 233 to 248, in entry order.
struct fixed_run {
    int first;
    int count;
    rgb colours[13];
};

constexpr fixed_run fixed_entries[] = {
    {1, 9,
     {{128, 0, 0},
      {0, 128, 0},
      {128, 128, 0},
      {0, 0, 128},
      {128, 0, 128},
      {0, 128, 128},
      {192, 192, 192},
      {192, 220, 192},
      {166, 202, 240}}},
    {10, 13,
     {{4, 4, 4},
      {8, 8, 8},
      {12, 12, 12},
      {17, 17, 17},
      {22, 22, 22},
      {28, 28, 28},
      {34, 34, 34},
      {41, 41, 41},
      {85, 85, 85},
      {77, 77, 77},
      {66, 66, 66},
      {57, 57, 57},
      {129, 129, 129}}},
    {23, 6, {{129, 0, 0}, {0, 129, 0}, {129, 129, 0}, {0, 0, 129}, {129, 0, 129}, {0, 129, 129}}},
    {233, 13,
     {{193, 193, 193},
      {95, 95, 95},
      {119, 119, 119},
      {134, 134, 134},
      {150, 150, 150},
      {203, 203, 203},
      {178, 178, 178},
      {215, 215, 215},
      {221, 221, 221},
      {227, 227, 227},
      {234, 234, 234},
      {241, 241, 241},
      {248, 248, 248}}},
    {246, 3, {{255, 251, 240}, {160, 160, 164}, {128, 128, 128}}},
};

// Entry translate[k] is the cube colour of k. Four cube colours share the entry of the pure
// primary next to them ((51, 255, 0) and (0, 255, 51) that of green, (51, 0, 255) and
// (0, 51, 255) that of blue); the primary has the lowest cube index of each group, so the
// first cube index to reach an entry gives its colour.
constexpr std::array<rgb, 256> make_palette()
{
    std::array<rgb, 256> palette{};
    std::array<bool, 256> set{};
    for (int k = 0; k < cube_size; ++k) {
        int entry = translate[k];
        if (set[entry])
            continue;
        int red = k % 6, green = k / 6 % 6, blue = k / 36;
        palette[entry] = rgb{uint8_t(red * cube_step), uint8_t(green * cube_step), uint8_t(blue * cube_step)};
        set[entry] = true;
    }
    for (const fixed_run &run : fixed_entries)
        for (int i = 0; i < run.count; ++i)
            palette[run.first + i] = run.colours[i];
    return palette;
}

constexpr std::array<rgb, 256> palette = make_palette();

static_assert(palette[250].red == 0 && palette[250].green == 255 && palette[250].blue == 0);
static_assert(palette[252].red == 0 && palette[252].green == 0 && palette[252].blue == 255);

// Every entry is given exactly once: by the cube (212 entries) or by the fixed runs (44).
constexpr bool every_entry_once()
{
    std::array<int, 256> uses{};
    std::array<bool, cube_size> shared{};
    for (int k = 0; k < cube_size; ++k)
        for (int j = 0; j < k; ++j)
            if (translate[j] == translate[k])
                shared[k] = true;
    for (int k = 0; k < cube_size; ++k)
        if (!shared[k])
            ++uses[translate[k]];
    for (const fixed_run &run : fixed_entries)
        for (int i = 0; i < run.count; ++i)
            ++uses[run.first + i];
    for (int n : uses)
        if (n != 1)
            return false;
    return true;
}
static_assert(every_entry_once());

// Fast form of the rounding. For thresholds t of 0 to 50,
//     level(c) + (rest(c) > t)  ==  (c + 50 - t) / 51,
// so one table of i / 51 over i = 0 to 305, entered at c + (50 - t), gives a channel's level for
// any threshold. Three such tables, one after the other, carry the cube weights of blue (36),
// green (6) and red (1): from step = steps + (50 - t), a pixel's cube index is
// step[blue] + step[step_entries + green] + step[2 * step_entries + red].
constexpr int max_offset = cube_step - 1; // 50, the offset for threshold 0
constexpr int step_entries = 256 + max_offset;

constexpr std::array<uint8_t, 3 * step_entries> make_steps()
{
    std::array<uint8_t, 3 * step_entries> table{};
    for (int i = 0; i < step_entries; ++i) {
        int l = i / cube_step;
        table[i] = uint8_t(l * cube_levels * cube_levels);
        table[step_entries + i] = uint8_t(l * cube_levels);
        table[2 * step_entries + i] = uint8_t(l);
    }
    return table;
}

constexpr std::array<uint8_t, 3 * step_entries> steps = make_steps();

constexpr bool steps_match_rounding()
{
    for (int t = 0; t <= max_offset; ++t)
        for (int c = 0; c < 256; ++c)
            if (steps[2 * step_entries + c + max_offset - t] != level[c] + (rest[c] > t ? 1 : 0))
                return false;
    return true;
}
static_assert(steps_match_rounding());

} // namespace tessoran::halftone
