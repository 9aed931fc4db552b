// The buffered byte reader and writer (the bytes they read and write, the end, and that file
// calls move whole buffers) and the byte-order helpers.
#include <gtest/gtest.h>

#include <vector>

#include "io/bytes.h"
#include "platform/platform.h"
#include "support/fixtures.h"
#include "support/support.h"

namespace {

using bytes = std::vector<uint8_t>;
using testing_support::counting_bytes;
using testing_support::TempFile;

#ifndef _WIN32
// The file calls made while it lives.
class FileTrace {
public:
    FileTrace() { tessoran_platform::trace_file_calls(&calls); }
    ~FileTrace() { tessoran_platform::trace_file_calls(nullptr); }
    std::vector<tessoran_platform::FileCall> calls;
};
#endif

TEST(BufferedRead, DeliversTheFileThenZerosAndReadsNoMoreAfterTheEnd)
{
    // Sizes around the buffer, whose size no host sees: the bytes are the file's, then zeros; the
    // file is read in whole buffers up to one read that finds the end, and not after it.
    constexpr size_t block = sizeof(tessoran::byte_input::buffer);
    for (size_t size : {size_t(0), size_t(1), size_t(300), block - 1, block, block + 44, 3 * block + 7}) {
        SCOPED_TRACE(size);
        TempFile temp("data.bin");
        bytes data = counting_bytes(size);
        testing_support::write_file(temp.path(), data);
        HFILE file = _lopen(temp.path(), OF_READ);
        ASSERT_NE(file, HFILE_ERROR);
        bytes got;
        {
#ifndef _WIN32
            FileTrace trace;
            const auto &calls = trace.calls;
#endif
            tessoran::byte_input input;
            tessoran::initread(input, file);
            for (size_t i = 0; i < size + 5; ++i)
                got.push_back(tessoran::readbyte(input));
#ifndef _WIN32
            ASSERT_FALSE(calls.empty());
            size_t delivered = 0;
            for (size_t i = 0; i < calls.size(); ++i) {
                EXPECT_EQ(calls[i].op, 'r');
                EXPECT_EQ(calls[i].requested, block);
                EXPECT_EQ(calls[i].result == 0, i + 1 == calls.size()) << "read " << i;
                delivered += calls[i].result;
            }
            EXPECT_EQ(delivered, size);
#endif
        }
        _lclose(file);
        bytes expected = data;
        expected.resize(size + 5, 0);
        EXPECT_EQ(got, expected);
    }
}

TEST(BufferedRead, InitreadAfterTheEndReadsOnFromTheFilePosition)
{
    TempFile temp("data.bin");
    bytes data = counting_bytes(10);
    testing_support::write_file(temp.path(), data);
    HFILE file = _lopen(temp.path(), OF_READ);
    ASSERT_NE(file, HFILE_ERROR);
    tessoran::byte_input input;
    tessoran::initread(input, file);
    // Ten calls deliver the data and the eleventh meets the end of the file.
    for (int i = 0; i < 11; ++i)
        tessoran::readbyte(input);
    EXPECT_EQ(tessoran::readbyte(input), 0); // the end is remembered
    _llseek(file, 3, 0);
    EXPECT_EQ(tessoran::readbyte(input), 0); // still, until initread
    // Without a file argument initread keeps the handle, forgets the end and drops the buffer, so
    // the next block starts at position 3, where the seek left the file.
    tessoran::initread(input);
    EXPECT_EQ(tessoran::readbyte(input), data[3]);
    EXPECT_EQ(tessoran::readbyte(input), data[4]);
    _lclose(file);
}

TEST(BufferedWrite, WritesTheBytesInWholeBuffersAndTheRestAtTheFlush)
{
    // Before the flush only full buffers go out, each when the next byte arrives; the flush writes
    // the rest in one write, of 0 bytes when nothing waits. The file holds the bytes written. The
    // large block is taken only once the output's own buffer is full.
    constexpr size_t block = tessoran::buffered_write_block;
    constexpr size_t own = sizeof tessoran::byte_output::buffer;
    for (size_t count : {size_t(0), size_t(1), size_t(257), own, own + 1, block, block + 1, 2 * block + 1}) {
        SCOPED_TRACE(count);
        TempFile temp("out.bin");
        HFILE file = _lcreat(temp.path(), 0);
        ASSERT_NE(file, HFILE_ERROR);
        bytes data = counting_bytes(count);
        {
#ifndef _WIN32
            FileTrace trace;
            const auto &calls = trace.calls;
#endif
            tessoran::byte_output output;
            tessoran::initwrite(output, file);
            for (uint8_t b : data)
                tessoran::writebyte(output, b);
            EXPECT_EQ(output.large != nullptr, count > own);
#ifndef _WIN32
            const size_t full = count == 0 ? 0 : (count - 1) / block;
            EXPECT_EQ(calls.size(), full);
            for (const auto &c : calls)
                EXPECT_EQ(c.requested, block);
#endif
            EXPECT_TRUE(tessoran::flushwrite(output));
#ifndef _WIN32
            ASSERT_EQ(calls.size(), full + 1);
            EXPECT_EQ(calls.back().requested, count - full * block);
#endif
        }
        _lclose(file);
        EXPECT_EQ(testing_support::read_file(temp.path()), data);
    }
}

TEST(BufferedWrite, InitwriteDropsWhatWasPending)
{
    TempFile temp("out.bin");
    HFILE file = _lcreat(temp.path(), 0);
    ASSERT_NE(file, HFILE_ERROR);
    tessoran::byte_output output;
    tessoran::initwrite(output, file);
    tessoran::writebyte(output, 1);
    // The 1 is still in the buffer, as a block goes out only when full, so starting again discards
    // it before it reaches the file.
    tessoran::initwrite(output, file);
    tessoran::writebyte(output, 2);
    tessoran::flushwrite(output);
    tessoran::flushwrite(output); // nothing pending: the file stays as it is
    _lclose(file);
    EXPECT_EQ(testing_support::read_file(temp.path()), bytes{2});
}

TEST(ByteOrder, SwapsAndTags)
{
    // The four bytes are reversed: 00 00 00 01 becomes 01 00 00 00, which is 16777216. swapshort
    // does the same with two bytes, so 1 becomes 256.
    EXPECT_EQ(tessoran::swaplong(1), 16777216u);
    EXPECT_EQ(tessoran::swaplong(16777216), 1u);
    EXPECT_EQ(tessoran::swaplong(0x12345678), 0x78563412u);
    EXPECT_EQ(tessoran::swapshort(1), 256);
    EXPECT_EQ(tessoran::swapshort(0xABCD), 0xCDAB);
    // Tags are compared over their first four bytes, case included. What follows is ignored, so
    // FORM matches FORMAT.
    EXPECT_EQ(tessoran::sametag("FORM", "FORMAT"), 1);
    EXPECT_EQ(tessoran::sametag("FORMx", "FORMy"), 1);
    EXPECT_EQ(tessoran::sametag("FORM", "form"), 0);
    EXPECT_EQ(tessoran::sametag("ILBM", "ILBN"), 0);
}

} // namespace
