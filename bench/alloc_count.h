// Allocation counting for benchmarks that must show a hot path never reaches
// the allocator. A benchmark program that links alloc_count.cpp counts every
// malloc, calloc and realloc of the process; read the count before and after
// the timed loop.
#pragma once
#include <cstdint>

// Allocations so far, or -1 where this build cannot count (a sanitizer owns
// the allocator, or the C library is not glibc).
int64_t bench_alloc_count();
