// Clearing large static buffers without touching pages nobody uses.
#pragma once
#include <cstddef>

// Zeroes size bytes at buffer. Whole pages are handed back to the kernel,
// which gives zero pages on the next touch: a run that uses little of a large
// buffer does not pay for faulting in and writing all of it at start-up.
// Only for buffers in private anonymous memory (static storage, .bss).
void base_zero_pages(void* buffer, size_t size);
