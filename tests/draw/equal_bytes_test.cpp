// The fill's byte comparison, 64 bytes to a word: the plain arithmetic and the vector code give
// the bits of a byte-by-byte comparison.
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "draw/equal_bytes.h"
#include "platform/simd.h"

namespace {

TEST(EqualBytes, EveryPathMatchesAByteByByteComparison)
{
    std::vector<tessoran::equal_words_function> paths = {tessoran::equal_words_plain};
#if TESSORAN_X86
    paths.push_back(tessoran::equal_words_sse2);
    if (tessoran::cpu_has_avx2())
        paths.push_back(tessoran::equal_words_avx2);
#endif
    std::mt19937 random(7);
    // Values whose neighbours differ in the high bit or in carries between bytes.
    for (int value : {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF}) {
        std::vector<BYTE> bytes(64 * 5 + 1); // read from an odd address
        for (BYTE &b : bytes) {
            const int choice = int(random() % 4);
            b = BYTE(choice == 0 ? value : choice == 1 ? value ^ 0x80 : choice == 2 ? value + 1 : random());
        }
        std::vector<uint64_t> expected(5);
        for (size_t i = 0; i < 64 * 5; ++i)
            expected[i / 64] |= uint64_t(bytes[i + 1] == value) << (i % 64);
        for (size_t p = 0; p < paths.size(); ++p) {
            std::vector<uint64_t> words(5);
            paths[p](bytes.data() + 1, 5, BYTE(value), words.data());
            EXPECT_EQ(words, expected) << "path " << p << ", value " << value;
        }
    }
}

} // namespace
