/*
 * Ties a global block and its lock to one owner object, so that handle and pointer are either both
 * set or both null. Allocation and adoption free a block they cannot lock; moving and releasing
 * empty the source, which makes its later destruction harmless.
 */
#include "image/block.h"

#include <utility>

namespace tessoran {

global_block::global_block(SIZE_T bytes, UINT flags)
{
    if (bytes == 0)
        return;
    handle_ = GlobalAlloc(flags, bytes);
    data_ = handle_ ? static_cast<BYTE *>(GlobalLock(handle_)) : nullptr;
    if (!data_ && handle_) {
        GlobalFree(handle_);
        handle_ = nullptr;
    }
}

global_block global_block::adopt(HGLOBAL handle)
{
    global_block owner;
    owner.handle_ = handle;
    owner.data_ = handle ? static_cast<BYTE *>(GlobalLock(handle)) : nullptr;
    if (!owner.data_ && handle) {
        GlobalFree(handle);
        owner.handle_ = nullptr;
    }
    return owner;
}

global_block::~global_block()
{
    reset();
}

global_block::global_block(global_block &&other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), data_(std::exchange(other.data_, nullptr))
{
}

global_block &global_block::operator=(global_block &&other) noexcept
{
    if (this != &other) {
        // The block held so far is freed before the new one is taken; on self-assignment this
        // would destroy the very block being kept.
        reset();
        handle_ = std::exchange(other.handle_, nullptr);
        data_ = std::exchange(other.data_, nullptr);
    }
    return *this;
}

HGLOBAL global_block::release()
{
    data_ = nullptr;
    return std::exchange(handle_, nullptr);
}

void global_block::reset()
{
    if (handle_) {
        // The lock taken at construction or adoption is undone before the free.
        GlobalUnlock(handle_);
        GlobalFree(handle_);
    }
    handle_ = nullptr;
    data_ = nullptr;
}

} // namespace tessoran
