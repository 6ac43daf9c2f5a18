/* Compiles the public header as C and calls one export through it: without a host module there
 * is nothing to bind, so StasisVmOpen answers 0. */
#include <stdio.h>

#include "stasis32v45.h"

int main(void) {
    const int32_t bound = StasisVmOpen(0);
    if (bound != 0) {
        printf("StasisVmOpen(0) answered %d, expected 0\n", (int)bound);
        return 1;
    }
    printf("stasis32v45 consumer: StasisVmOpen(0) = 0\n");
    return 0;
}
