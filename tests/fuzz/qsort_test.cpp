// The fuzz targets' qsort (fuzz/qsort.c) sorts like the C library's: keys in order, every element
// kept whole, whether it inserts the few elements past an ordered start or hands the array on.
// Not on Windows, which has no qsort_r (nor fuzz targets).
#ifndef _WIN32
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

extern "C" void fuzz_qsort(void *base, size_t count, size_t size, int (*compare)(const void *, const void *));

namespace
{

// Elements of `size` bytes ordered by their first byte alone; the bytes after it tell equal keys
// apart, so that a lost or torn element shows.
int by_first_byte(const void *a, const void *b)
{
    return int(*static_cast<const uint8_t *>(a)) - int(*static_cast<const uint8_t *>(b));
}

enum class shape { ordered, ordered_then_tail, reversed, equal, shuffled };

struct sort_case {
    const char *name;
    shape kind;
    size_t count;
    size_t tail; // elements after the ordered start (ordered_then_tail)
};

std::vector<uint8_t> make_elements(const sort_case &c, size_t size, std::mt19937 &random)
{
    std::vector<uint8_t> bytes(c.count * size);
    for (size_t i = 0; i < c.count; ++i) {
        uint8_t *e = &bytes[i * size];
        uint8_t key = 0;
        switch (c.kind) {
        case shape::ordered:
            key = uint8_t(i * 250 / std::max<size_t>(c.count, 1));
            break;
        case shape::ordered_then_tail:
            key = i + c.tail < c.count ? uint8_t(i * 250 / c.count) : uint8_t(random() % 256);
            break;
        case shape::reversed:
            key = uint8_t(255 - i * 250 / std::max<size_t>(c.count, 1));
            break;
        case shape::equal:
            key = 7;
            break;
        case shape::shuffled:
            key = uint8_t(random() % 16);
            break;
        }
        e[0] = key;
        for (size_t b = 1; b < size; ++b)
            e[b] = uint8_t((i >> (8 * ((b - 1) % 4))) + b);
    }
    return bytes;
}

// The elements as a sorted list of whole byte strings: equal when the same elements are there.
std::vector<std::vector<uint8_t>> as_multiset(const std::vector<uint8_t> &bytes, size_t size)
{
    std::vector<std::vector<uint8_t>> elements;
    for (size_t i = 0; i + size <= bytes.size(); i += size)
        elements.emplace_back(bytes.begin() + i, bytes.begin() + i + size);
    std::sort(elements.begin(), elements.end());
    return elements;
}

TEST(FuzzQsort, SortsEveryShapeAndElementSizeLikeTheLibrary)
{
    const sort_case cases[] = {
        {"empty", shape::ordered, 0, 0},
        {"one", shape::ordered, 1, 0},
        {"ordered", shape::ordered, 170, 0},
        {"one past an ordered table", shape::ordered_then_tail, 171, 1},
        {"two past", shape::ordered_then_tail, 12, 2},
        {"47 past (libtiff's own table)", shape::ordered_then_tail, 153, 47},
        {"100 past 200 (the library sorts)", shape::ordered_then_tail, 300, 100},
        {"only a tail", shape::ordered_then_tail, 5, 5},
        {"reversed", shape::reversed, 200, 0},
        {"equal keys", shape::equal, 50, 0},
        {"shuffled", shape::shuffled, 300, 0},
        {"shuffled pair", shape::shuffled, 2, 0},
    };
    // 1 and 8 bytes (bytes, pointers), 12 (a record), 64 (the largest inserted through the stack)
    // and 65 (handed on).
    const size_t sizes[] = {1, 8, 12, 64, 65};
    std::mt19937 random(12345);
    for (const sort_case &c : cases) {
        for (size_t size : sizes) {
            for (int round = 0; round < 20; ++round) {
                SCOPED_TRACE(testing::Message()
                             << c.name << ", " << size << "-byte elements, round " << round);
                const std::vector<uint8_t> input = make_elements(c, size, random);
                std::vector<uint8_t> ours = input;
                fuzz_qsort(ours.data(), c.count, size, by_first_byte);
                for (size_t i = 1; i < c.count; ++i)
                    ASSERT_LE(ours[(i - 1) * size], ours[i * size]) << "at " << i;
                ASSERT_EQ(as_multiset(ours, size), as_multiset(input, size));
            }
        }
    }
}

} // namespace
#endif
