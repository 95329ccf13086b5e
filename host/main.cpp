// KX3 Dazura: the program is the start-up, the main loop and the shut-down.
// The exit status: 0 after a normal end, 1 after a fatal start-up error, 2
// after a usage error.
#include "host/app/app.h"
#include "host/loop/main_loop.h"

int main(int argc, char** argv)
{
    host::App app;
    app.argc = argc;
    app.argv = argv;
    app.start_ns = host::now_ns();
    int status = 0;
    if (!host::start_up(app, status))
        return status;
    host::run_main_loop(app);
    return host::shut_down(app);
}
