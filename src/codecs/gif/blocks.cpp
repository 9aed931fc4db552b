/*
 * Walks a chain of sub-blocks, on success leaving the input just past the zero count.
 */
#include "codecs/gif/blocks.h"

namespace tessoran {

bool skip_sub_blocks(byte_input &input)
{
    for (;;) {
        int count = input_byte(input);
        if (count < 0)
            return false;
        if (count == 0)
            return true;
        // A count of 5 with 3 bytes left fails here.
        if (input_skip(input, uint32_t(count)) < uint32_t(count)) {
            MessageBeep(0);
            return false;
        }
    }
}

} // namespace tessoran
