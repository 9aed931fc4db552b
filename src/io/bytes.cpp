#include "io/bytes.h"

#include <cstring>

namespace tessoran {

namespace {

constexpr int block_bytes = 256;

uint8_t read_buffer[block_bytes];
int32_t read_count = 0;    // bytes of read_buffer not yet delivered
int32_t read_position = 0; // index of the next byte to deliver
bool read_ended = false;   // a read delivered nothing; readbyte answers 0 until initread

uint8_t write_buffer[block_bytes];
int32_t write_count = 0; // bytes waiting in write_buffer, 0..256

} // namespace

uint32_t swaplong(uint32_t value)
{
    return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

uint16_t swapshort(uint16_t value)
{
    return uint16_t((value >> 8) | (value << 8));
}

int sametag(const void *a, const void *b)
{
    return std::memcmp(a, b, 4) == 0 ? 1 : 0;
}

void initread()
{
    read_count = 0;
    read_position = 0;
    read_ended = false;
}

uint8_t readbyte(HFILE file)
{
    if (read_ended)
        return 0;
    if (read_count <= 0) {
        UINT got = _lread(file, read_buffer, block_bytes);
        read_position = 0;
        // A failed read answers HFILE_ERROR, which is not a byte count: it ends the input too.
        if (got == 0 || got > UINT(block_bytes)) {
            read_ended = true;
            return 0;
        }
        read_count = int32_t(got);
    }
    read_count--;
    return read_buffer[read_position++];
}

void initwrite()
{
    write_count = 0;
}

void writebyte(HFILE file, uint8_t value)
{
    if (write_count == block_bytes) {
        _lwrite(file, reinterpret_cast<const char *>(write_buffer), block_bytes);
        write_count = 0;
    }
    write_buffer[write_count++] = value;
}

void flushwrite(HFILE file)
{
    _lwrite(file, reinterpret_cast<const char *>(write_buffer), UINT(write_count));
    write_count = 0;
}

} // namespace tessoran
