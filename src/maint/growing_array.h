// An array on the heap that doubles as it fills, for the passes that gather one item per stob
// without knowing beforehand how many stobs they will meet.
#pragma once

#include <cstddef>

#include "platform/platform.h"

namespace stasis::maint {

template <class T>
class GrowingArray {
public:
    GrowingArray() = default;
    GrowingArray(const GrowingArray &) = delete;
    GrowingArray &operator=(const GrowingArray &) = delete;
    ~GrowingArray() { platform::heapFree(items_); }
    // False when there was no memory for the item.
    bool push(T item) {
        if (size_ == capacity_) {
            const std::size_t grown = capacity_ == 0 ? 4096 : 2 * capacity_;
            auto *bigger = static_cast<T *>(platform::heapReallocate(items_, grown * sizeof(T)));
            if (bigger == nullptr) return false;
            items_ = bigger;
            capacity_ = grown;
        }
        items_[size_++] = item;
        return true;
    }
    // Gives the memory back; the array is empty afterwards.
    void release() {
        platform::heapFree(items_);
        items_ = nullptr;
        size_ = capacity_ = 0;
    }
    std::size_t size() const { return size_; }
    T &operator[](std::size_t i) const { return items_[i]; }

private:
    T *items_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace stasis::maint
