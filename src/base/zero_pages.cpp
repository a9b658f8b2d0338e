#include "base/zero_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void base_zero_pages(void* buffer, size_t size) {
    const uintptr_t lo = reinterpret_cast<uintptr_t>(buffer), hi = lo + size;
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t a = (lo + page - 1) & ~(page - 1), b = hi & ~(page - 1);
    if (b <= a || madvise(reinterpret_cast<void*>(a), b - a, MADV_DONTNEED) != 0) {
        std::memset(buffer, 0, size);
        return;
    }
    std::memset(buffer, 0, a - lo);
    std::memset(reinterpret_cast<void*>(b), 0, hi - b);
}

void* base_map_zeroed(size_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
        std::fprintf(stderr, "kestrix: memory: cannot map %zu bytes for a trace ring; stopping\n", size);
        std::abort();
    }
    return p;
}

void base_prefer_huge_pages(void* buffer, size_t size) {
#ifdef MADV_HUGEPAGE
    const uintptr_t lo = reinterpret_cast<uintptr_t>(buffer), hi = lo + size;
    const uintptr_t a = (lo + kBaseHugePageBytes - 1) & ~(kBaseHugePageBytes - 1);
    const uintptr_t b = hi & ~(kBaseHugePageBytes - 1);
    if (b > a) madvise(reinterpret_cast<void*>(a), b - a, MADV_HUGEPAGE);
#else
    (void)buffer;
    (void)size;
#endif
}
