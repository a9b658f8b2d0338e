#include "alloc_count.h"

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KX_BENCH_COUNT_ALLOCS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define KX_BENCH_COUNT_ALLOCS 0
#endif
#endif
#if !defined(KX_BENCH_COUNT_ALLOCS) && defined(__GLIBC__)
#define KX_BENCH_COUNT_ALLOCS 1
#endif
#if !defined(KX_BENCH_COUNT_ALLOCS)
#define KX_BENCH_COUNT_ALLOCS 0
#endif

namespace {
std::atomic<int64_t> s_allocs{0};
}  // namespace

#if KX_BENCH_COUNT_ALLOCS
// The program's own allocator entry points count, then go to glibc's.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* malloc(size_t n) {
    s_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t m) {
    s_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, m);
}
void* realloc(void* p, size_t n) {
    s_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
}
int64_t bench_alloc_count() { return s_allocs.load(std::memory_order_relaxed); }
#else
int64_t bench_alloc_count() { return -1; }
#endif
