// Clearing large static buffers without touching pages nobody uses.
#pragma once
#include <cstddef>
#include <type_traits>

// Zeroes size bytes at buffer. Whole pages are handed back to the kernel,
// which gives zero pages on the next touch: a run that uses little of a large
// buffer does not pay for faulting in and writing all of it at start-up.
// Only for buffers in private anonymous memory (static storage, .bss).
void base_zero_pages(void* buffer, size_t size);

// Maps size zeroed bytes outside the program image, for large rings that a
// run rarely fills. As in .bss, a page costs nothing until it is touched; but
// a sanitizer build's leak checker reads all of .bss at every exit (half a
// gigabyte of rings cost each test process seconds) and never reads these, so
// they must hold no pointers to heap memory. The mapping lives as long as the
// process. One that fails (an address-space limit) ends the program with a
// message, as a .bss too large to load would.
void* base_map_zeroed(size_t size);

template <typename T>
T* base_map_zeroed_array(size_t count) {
    static_assert(std::is_trivially_copyable_v<T>, "a mapped ring holds plain records");
    return static_cast<T*>(base_map_zeroed(sizeof(T) * count));
}
