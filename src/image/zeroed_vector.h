// Vectors whose elements start as zero bytes straight from calloc, never
// written on allocation: a large one is fresh zero pages of the system,
// which take memory only once something is written to them. The planes and
// records of a run are made this way, so that a header claiming a huge
// picture costs what the decode really writes, and the parts of a buffer a
// format never uses (the chroma area of a greyscale picture, the unused
// three quarters of each 4:2:0 chroma region) cost nothing.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace zavro {

template <class T>
struct ZeroPageAllocator {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_default_constructible_v<T>,
                  "zero bytes must be a valid value of the element");
    using value_type = T;

    ZeroPageAllocator() = default;
    template <class U>
    ZeroPageAllocator(const ZeroPageAllocator<U>&) {}

    T* allocate(size_t count) {
        void* memory = std::calloc(count ? count : 1, sizeof(T));
        if (memory == nullptr) throw std::bad_alloc();
        return static_cast<T*>(memory);
    }
    void deallocate(T* memory, size_t) { std::free(memory); }

    // An element made without a value keeps the zero bytes it was allocated
    // with. Only a vector made at its full size relies on this (see
    // ZeroedVector): shrinking and growing one again would keep old values.
    template <class U, class... Args>
    void construct(U* at, Args&&... args) {
        if constexpr (sizeof...(Args) > 0) ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }

    template <class U>
    bool operator==(const ZeroPageAllocator<U>&) const {
        return true;
    }
};

// Make one at its full size: ZeroedVector<uint8_t>(count) is count zero
// bytes, not one of them written.
template <class T>
using ZeroedVector = std::vector<T, ZeroPageAllocator<T>>;

}  // namespace zavro
