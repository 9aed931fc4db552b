// The buffered byte reader and writer (one 256-byte block per file call) and the byte-order
// helpers.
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
    // The platform layer is given the address of calls, so the trace must stay where it is while
    // it records. The destructor unhooks it before the vector goes away.
    FileTrace() { tessoran_platform::trace_file_calls(&calls); }
    ~FileTrace() { tessoran_platform::trace_file_calls(nullptr); }
    // "r256=44" for a read that asked 256 bytes and got 44.
    std::vector<std::string> text() const
    {
        std::vector<std::string> out;
        for (const auto &c : calls)
            out.push_back(std::string(1, c.op) + std::to_string(c.requested) + "=" + std::to_string(c.result));
        return out;
    }
    std::vector<tessoran_platform::FileCall> calls;
};
#endif

TEST(BufferedRead, DeliversTheFileThenZerosAndReadsOncePerBlock)
{
    // A short read is not taken as the end: after 44 of 256 bytes the reader asks again, and the
    // read that returns 0 ends the input.
    const struct {
        size_t size;
        std::vector<std::string> reads;
    } cases[] = {
        {300, {"r256=256", "r256=44", "r256=0"}},
        {256, {"r256=256", "r256=0"}},
        {1, {"r256=1", "r256=0"}},
        {0, {"r256=0"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        TempFile temp("data.bin");
        bytes data = counting_bytes(c.size);
        testing_support::write_file(temp.path(), data);
        HFILE file = _lopen(temp.path(), OF_READ);
        ASSERT_NE(file, HFILE_ERROR);
        bytes got;
        {
#ifndef _WIN32
            // The trace starts after the file is written and opened, so it records the reader's
            // own calls alone.
            FileTrace trace;
#endif
            tessoran::byte_input input;
            tessoran::initread(input, file);
            // Five reads go past the end. They give zeros but add just one empty file read, since
            // the end is remembered.
            for (size_t i = 0; i < c.size + 5; ++i)
                got.push_back(tessoran::readbyte(input));
#ifndef _WIN32
            EXPECT_EQ(trace.text(), c.reads);
#endif
        }
        _lclose(file);
        bytes expected = data;
        expected.resize(c.size + 5, 0);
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

TEST(BufferedWrite, WritesAFullBlockWhenTheNextByteArrives)
{
    // A full buffer waits: 256 bytes stay in memory until the 257th arrives or flushwrite is
    // called. A flush with nothing pending still makes a file call, of 0 bytes.
    const struct {
        size_t count;
        std::vector<std::string> before_flush, after_flush;
    } cases[] = {
        {256, {}, {"w256=256"}},
        {257, {"w256=256"}, {"w256=256", "w1=1"}},
        {513, {"w256=256", "w256=256"}, {"w256=256", "w256=256", "w1=1"}},
        {0, {}, {"w0=0"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.count);
        TempFile temp("out.bin");
        HFILE file = _lcreat(temp.path(), 0);
        ASSERT_NE(file, HFILE_ERROR);
        bytes data = counting_bytes(c.count);
        {
#ifndef _WIN32
            FileTrace trace;
#endif
            tessoran::byte_output output;
            tessoran::initwrite(output, file);
            for (uint8_t b : data)
                tessoran::writebyte(output, b);
#ifndef _WIN32
            EXPECT_EQ(trace.text(), c.before_flush);
#endif
            // flushwrite must come before the file is closed, since up to 256 bytes are still held
            // in memory. With 513 bytes, two blocks are already out and one byte is left.
            tessoran::flushwrite(output);
#ifndef _WIN32
            EXPECT_EQ(trace.text(), c.after_flush);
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
