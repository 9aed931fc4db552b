// The byte input over memory and over a file: the same bytes, offsets, seeks, skips and end
// signal from either source and at any block size.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "io/stream.h"
#include "platform/platform.h"
#include "support/fixtures.h"
#include "support/support.h"

namespace {

using bytes = std::vector<uint8_t>;
using testing_support::counting_bytes;
using tessoran::byte_input;

// One source for a test: memory, or a file read `block` bytes at a time.
class Source {
public:
    Source(const bytes &data, uint32_t block) : temp_("stream.bin")
    {
        input_ = std::make_unique<byte_input>();
        if (block == 0) {
            tessoran::input_from_memory(*input_, data.data(), data.size());
            return;
        }
        testing_support::write_file(temp_.path(), data);
        file_ = _lopen(temp_.path(), OF_READ);
        EXPECT_NE(file_, HFILE_ERROR);
        tessoran::input_from_file(*input_, file_, block);
    }
    ~Source()
    {
        if (file_ != HFILE_ERROR)
            _lclose(file_);
    }
    Source(const Source &) = delete;
    Source &operator=(const Source &) = delete;
    byte_input &input() { return *input_; }

private:
    testing_support::TempFile temp_;
    HFILE file_ = HFILE_ERROR;
    std::unique_ptr<byte_input> input_;
};

// Block sizes: 0 is memory; 1 and 3 refill for every byte or three, so every seek back lands
// outside the bytes at hand and reads the file again; 8192 holds the whole source.
const uint32_t blocks[] = {0, 1, 3, 64, 8192};

TEST(ByteInput, ReadsSkipsAndSeeksAlikeFromMemoryAndFile)
{
    const bytes data = counting_bytes(300);
    for (uint32_t block : blocks) {
        SCOPED_TRACE("block " + std::to_string(block));
        Source source(data, block);
        byte_input &in = source.input();
        EXPECT_EQ(tessoran::input_size(in), 300u);
        EXPECT_EQ(tessoran::input_byte(in), data[0]);
        uint8_t some[10];
        ASSERT_EQ(tessoran::input_read(in, some, 10), 10u);
        EXPECT_EQ(bytes(some, some + 10), bytes(data.begin() + 1, data.begin() + 11));
        EXPECT_EQ(tessoran::input_offset(in), 11u);
        EXPECT_EQ(tessoran::input_skip(in, 100), 100u);
        EXPECT_EQ(tessoran::input_byte(in), data[111]);

        // Back to a byte read before, then on past it: the same bytes again.
        ASSERT_TRUE(tessoran::input_seek(in, 5));
        EXPECT_EQ(tessoran::input_offset(in), 5u);
        ASSERT_EQ(tessoran::input_read(in, some, 10), 10u);
        EXPECT_EQ(bytes(some, some + 10), bytes(data.begin() + 5, data.begin() + 15));
        ASSERT_TRUE(tessoran::input_seek(in, 290));
        EXPECT_EQ(tessoran::input_byte(in), data[290]);

        // The end is a signal: a short read, then -1 for ever, until a seek clears it.
        EXPECT_EQ(tessoran::input_read(in, some, 10), 9u);
        EXPECT_EQ(tessoran::input_byte(in), -1);
        EXPECT_EQ(tessoran::input_byte(in), -1);
        EXPECT_EQ(tessoran::input_skip(in, 5), 0u);
        EXPECT_EQ(tessoran::input_offset(in), 300u);
        ASSERT_TRUE(tessoran::input_seek(in, 299));
        EXPECT_EQ(tessoran::input_byte(in), data[299]);
        EXPECT_EQ(tessoran::input_byte(in), -1);
        // A skip past the end counts only the bytes there were.
        ASSERT_TRUE(tessoran::input_seek(in, 295));
        EXPECT_EQ(tessoran::input_skip(in, 1000), 5u);
        EXPECT_EQ(tessoran::input_byte(in), -1);
    }
}

// A read of a buffer or more takes the bytes at hand and then the rest straight from the file;
// the bytes, offsets, seeks back and the end are those of the buffered reads.
TEST(ByteInput, LargeReadsDeliverTheSameBytes)
{
    const bytes data = counting_bytes(40000);
    for (uint32_t block : blocks) {
        SCOPED_TRACE("block " + std::to_string(block));
        Source source(data, block);
        byte_input &in = source.input();
        bytes got(30000);
        EXPECT_EQ(tessoran::input_byte(in), data[0]);
        ASSERT_EQ(tessoran::input_read(in, got.data(), 20000), 20000u);
        EXPECT_EQ(bytes(got.begin(), got.begin() + 20000), bytes(data.begin() + 1, data.begin() + 20001));
        EXPECT_EQ(tessoran::input_offset(in), 20001u);
        EXPECT_EQ(tessoran::input_byte(in), data[20001]);
        ASSERT_TRUE(tessoran::input_seek(in, 7));
        EXPECT_EQ(tessoran::input_byte(in), data[7]);
        ASSERT_TRUE(tessoran::input_seek(in, 15000));
        EXPECT_EQ(tessoran::input_read(in, got.data(), 30000), 25000u); // short at the end
        EXPECT_EQ(bytes(got.begin(), got.begin() + 25000), bytes(data.begin() + 15000, data.end()));
        EXPECT_EQ(tessoran::input_byte(in), -1);
        EXPECT_EQ(tessoran::input_offset(in), 40000u);
    }
}

#ifndef _WIN32
// What the buffer lacks of a large read comes in one file call.
TEST(ByteInput, LargeReadIsOneFileCall)
{
    const bytes data = counting_bytes(50000);
    testing_support::TempFile temp("large.bin");
    testing_support::write_file(temp.path(), data);
    HFILE file = _lopen(temp.path(), OF_READ);
    ASSERT_NE(file, HFILE_ERROR);
    auto in = std::make_unique<byte_input>();
    tessoran::input_from_file(*in, file);
    std::vector<tessoran_platform::FileCall> calls;
    tessoran_platform::trace_file_calls(&calls);
    bytes got(50000);
    EXPECT_EQ(tessoran::input_byte(*in), data[0]);
    EXPECT_EQ(tessoran::input_read(*in, got.data(), 40000), 40000u);
    tessoran_platform::trace_file_calls(nullptr);
    _lclose(file);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].requested, 8192u);
    EXPECT_EQ(calls[1].requested, 40001u - 8192u);
    EXPECT_EQ(bytes(got.begin(), got.begin() + 40000), bytes(data.begin() + 1, data.begin() + 40001));
}
#endif

TEST(ByteInput, SeekPastTheEndOfMemoryEndsTheInput)
{
    const bytes data = counting_bytes(4);
    Source source(data, 0);
    byte_input &in = source.input();
    EXPECT_TRUE(tessoran::input_seek(in, 4));
    EXPECT_EQ(tessoran::input_byte(in), -1);
    EXPECT_FALSE(tessoran::input_seek(in, 5));
    EXPECT_EQ(tessoran::input_byte(in), -1);
    EXPECT_TRUE(tessoran::input_seek(in, 0));
    EXPECT_EQ(tessoran::input_byte(in), data[0]);
}

TEST(ByteInput, EmptySources)
{
    for (uint32_t block : blocks) {
        SCOPED_TRACE("block " + std::to_string(block));
        Source source({}, block);
        byte_input &in = source.input();
        uint8_t one;
        EXPECT_EQ(tessoran::input_read(in, &one, 1), 0u);
        EXPECT_EQ(tessoran::input_byte(in), -1);
        EXPECT_EQ(tessoran::input_size(in), 0u);
    }
    byte_input null_memory;
    tessoran::input_from_memory(null_memory, nullptr, 10);
    EXPECT_EQ(tessoran::input_byte(null_memory), -1);
}

#ifndef _WIN32
// A file input asks its block of each read and makes no read while the bytes at hand serve.
TEST(ByteInput, FileReadsComeInBlocks)
{
    const bytes data = counting_bytes(10);
    testing_support::TempFile temp("blocks.bin");
    testing_support::write_file(temp.path(), data);
    HFILE file = _lopen(temp.path(), OF_READ);
    ASSERT_NE(file, HFILE_ERROR);
    std::vector<tessoran_platform::FileCall> calls;
    tessoran_platform::trace_file_calls(&calls);
    auto in = std::make_unique<byte_input>();
    tessoran::input_from_file(*in, file, 4);
    uint8_t all[16];
    EXPECT_EQ(tessoran::input_read(*in, all, 16), 10u);
    EXPECT_TRUE(tessoran::input_seek(*in, 9)); // within the last block: no file call
    EXPECT_EQ(tessoran::input_byte(*in), data[9]);
    tessoran_platform::trace_file_calls(nullptr);
    _lclose(file);
    std::vector<UINT> asked, got;
    for (const auto &c : calls) {
        asked.push_back(c.requested);
        got.push_back(c.result);
    }
    EXPECT_EQ(asked, (std::vector<UINT>{4, 4, 4, 4}));
    EXPECT_EQ(got, (std::vector<UINT>{4, 4, 2, 0}));
}
#endif

} // namespace
