// Clearing large static buffers without touching pages nobody uses, and
// backing them with huge pages.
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

// The alignment (and size unit) of a buffer that huge pages can back.
constexpr size_t kBaseHugePageBytes = size_t(2) << 20;

// Asks the kernel to back size bytes at buffer with huge pages where it
// offers them on request: a large ring written a little at a time then costs
// one fault per 2 MiB instead of one per 4 KiB page, and first-touch faults
// are dear (under a hypervisor, tens of microseconds each). Only for private
// anonymous memory; without huge pages nothing changes.
void base_prefer_huge_pages(void* buffer, size_t size);
