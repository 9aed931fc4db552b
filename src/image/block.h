// The owner of a locked global block: allocated and locked on construction, unlocked and freed
// when the owner goes out of scope, unless `release` handed the block on (still locked). Every
// temporary block of a codec and every block a record is built from goes through it, so no
// failure path can leak one.
#pragma once

#include "platform/platform.h"

namespace tessoran {

class global_block {
public:
    global_block() = default;
    // A block of `bytes` (flags as GlobalAlloc takes them; GHND zero-fills it). Check with
    // `ok()`: 0 bytes or a failed allocation or lock leave the owner empty.
    explicit global_block(SIZE_T bytes, UINT flags = GHND);
    ~global_block();
    global_block(const global_block &) = delete;
    global_block &operator=(const global_block &) = delete;
    global_block(global_block &&other) noexcept;
    global_block &operator=(global_block &&other) noexcept;

    // Takes over a block allocated elsewhere (by the JPEG codec library), locking it; a block
    // that cannot be locked is freed and the owner stays empty.
    static global_block adopt(HGLOBAL handle);

    bool ok() const { return data_ != nullptr; }
    BYTE *data() const { return data_; }
    HGLOBAL handle() const { return handle_; }
    // Gives the block up, still locked: its new owner unlocks and frees it.
    HGLOBAL release();

private:
    void reset();
    HGLOBAL handle_ = nullptr;
    BYTE *data_ = nullptr;
};

} // namespace tessoran
