// Clearing large static buffers without touching pages nobody uses, and
// backing them with huge pages.
#pragma once
#include <cstddef>

// Zeroes size bytes at buffer. Whole pages are handed back to the kernel,
// which gives zero pages on the next touch: a run that uses little of a large
// buffer does not pay for faulting in and writing all of it at start-up.
// Only for buffers in private anonymous memory (static storage, .bss).
void base_zero_pages(void* buffer, size_t size);

// The alignment (and size unit) of a buffer that huge pages can back.
constexpr size_t kBaseHugePageBytes = size_t(2) << 20;

// Asks the kernel to back size bytes at buffer with huge pages where it
// offers them on request: a large ring written a little at a time then costs
// one fault per 2 MiB instead of one per 4 KiB page, and first-touch faults
// are dear (under a hypervisor, tens of microseconds each). Only for private
// anonymous memory; without huge pages nothing changes.
void base_prefer_huge_pages(void* buffer, size_t size);
