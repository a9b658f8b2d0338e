#include "guest.h"

/* A function a mod replaces: slow_sum counts its own runs, so a test can
   tell whether the original code ran. */
volatile u32 original_runs;
u32 result;

__attribute__((noinline, noclone)) u32 slow_sum(u32 a, u32 b) {
    original_runs += 1;
    return a + b;
}

int main(void) {
    result = slow_sum(20, 22);
    return 0;
}
