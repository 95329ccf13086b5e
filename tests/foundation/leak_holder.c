// A library that keeps a block in its own global, as a driver keeps its
// state: nothing is lost while the library is mapped.
#include <stdlib.h>

static void* held[4];

void kx_hold_a_block(void);

void kx_hold_a_block(void)
{
    for (int i = 0; i < 4; i++)
        held[i] = malloc(64);
}
