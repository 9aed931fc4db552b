// Working memory of the flood fill. Both containers report a failed allocation by their result
// instead of throwing, so the library needs no exception support (which a statically linked
// DLL would otherwise carry).
#pragma once

#include <cstdint>
#include <cstdlib>

namespace tessoran {

// Zeroed elements from calloc (or, for an array whose every element is written before it is
// read, unzeroed ones from malloc): the pages of a large block are only touched when used, which
// keeps a small fill of a large image cheap.
template <class T> class zeroed_array {
public:
    zeroed_array() = default;
    zeroed_array(const zeroed_array &) = delete;
    zeroed_array &operator=(const zeroed_array &) = delete;
    ~zeroed_array() { std::free(data_); }

    // False, leaving the array empty, when count is 0 or the memory cannot be had.
    bool allocate(uint64_t count, bool zeroed = true)
    {
        std::free(data_);
        data_ = nullptr;
        size_ = 0;
        if (count == 0 || count > SIZE_MAX / sizeof(T) / 2)
            return false;
        data_ = static_cast<T *>(zeroed ? std::calloc(size_t(count), sizeof(T)) : std::malloc(size_t(count) * sizeof(T)));
        if (data_)
            size_ = size_t(count);
        return data_ != nullptr;
    }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T *data() { return data_; }
    const T *data() const { return data_; }
    T &operator[](size_t i) { return data_[i]; }
    const T &operator[](size_t i) const { return data_[i]; }

private:
    T *data_ = nullptr;
    size_t size_ = 0;
};

// A last-in first-out work list of trivially copyable items that grows by doubling. A push
// that cannot grow it drops the item and marks the list failed: the caller, which then cannot
// trust what it found, checks failed() when done.
template <class T> class work_stack {
public:
    work_stack() = default;
    work_stack(const work_stack &) = delete;
    work_stack &operator=(const work_stack &) = delete;
    ~work_stack() { std::free(items_); }

    void push(const T &item)
    {
        if (count_ == capacity_ && !grow())
            return;
        items_[count_++] = item;
    }
    T pop() { return items_[--count_]; }
    bool empty() const { return count_ == 0; }
    void clear() { count_ = 0; }
    bool failed() const { return failed_; }

private:
    bool grow()
    {
        size_t capacity = capacity_ ? capacity_ * 2 : 1024;
        void *items = capacity <= SIZE_MAX / sizeof(T) ? std::realloc(items_, capacity * sizeof(T)) : nullptr;
        if (!items) {
            failed_ = true;
            return false;
        }
        items_ = static_cast<T *>(items);
        capacity_ = capacity;
        return true;
    }

    T *items_ = nullptr;
    size_t count_ = 0, capacity_ = 0;
    bool failed_ = false;
};

} // namespace tessoran
