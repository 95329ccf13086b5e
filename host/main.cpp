// KX3 Dazura: the program is the start-up, the main loop and the shut-down.
#include "host/app.h"

int main(int argc, char** argv)
{
    return host::run_app(argc, argv);
}
