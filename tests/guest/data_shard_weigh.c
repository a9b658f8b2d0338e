#include "guest.h"

/* Calls one function twice with the same arguments over the same table: the
 * second call can stand on the first one's data shard. */
u32 table[8] = {1, 2, 3, 4, 5, 6, 7, 8};
u32 out[2];
u32 results[2];

/* Four arguments: a shard matches on all of a0-a3. */
__attribute__((noinline)) u32 weigh(const u32 *t, u32 n, u32 *dst, u32 bias) {
    u32 s = bias;
    for (u32 i = 0; i < n; i++) s += t[i] * (i + 1);
    dst[0] = s;
    dst[1] = s ^ 0x5A5Au;
    return s;
}

int main(void) {
    results[0] = weigh(table, 8, out, 1);
    BARRIER();
    out[0] = out[1] = 0;
    results[1] = weigh(table, 8, out, 1);
    return (int)(results[0] + results[1]);
}
