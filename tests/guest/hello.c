#include "guest.h"

/* The smallest program: a table in data, a value in v0. */
static u32 table[4] = {1, 2, 3, 4};
u32 scratch[16];

int main(void) {
    u32 sum = 0;
    for (int i = 0; i < 4; i++) {
        scratch[i] = table[i] * 3;
        sum += scratch[i];
    }
    return (int)sum;
}
