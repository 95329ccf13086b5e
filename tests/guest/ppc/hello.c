/*
 * Writes one line to standard output and returns 7 from main.
 */
#include "guest.h"

int main(void)
{
    static const char msg[] = "hello from the 603\n";
    guest_write(msg, sizeof msg - 1);
    return 7;
}
