// Copies of the whole program running beside an online test: hidden,
// offscreen, with SDL's dummy sound, each with its own data folder and
// settings, on the demo sets as `kx3_pack demo` writes them. The test reads
// each copy's log as it runs.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "host/app_runner.h"
#include "host/temp_folder.h"
#include "demo_set.h"

namespace kxtest {

// The demo's sets, written once per process by the packer's own call: the
// sets a user plays two copies online on.
inline const std::string& online_sets()
{
    static TempFolder folder;
    static const std::string path = [] {
        std::string error;
        demo::write_sets(folder.path.string(), error);
        EXPECT_EQ(error, "");
        return folder.path.string();
    }();
    return path;
}

// SDL's offscreen window and its software renderer with the CPU's 3D: no X
// server, and no Vulkan driver whose mapped allocations pile up frame by frame
// on a software GPU until the process runs out of memory maps.
inline std::vector<std::string> offscreen_env(std::vector<std::string> more = {})
{
    for (const char* e : {"KX3_HIDDEN=1", "SDL_AUDIO_DRIVER=dummy", "KX3_TEST_NO_PICTURES=1",
                          "SDL_VIDEO_DRIVER=offscreen", "SDL_RENDER_DRIVER=software", "KX3_3D=cpu"})
        more.push_back(e);
    return more;
}

// One running copy of the program.
struct ProgramCopy {
    TempFolder data;
    pid_t pid = -1;
    int status = -1;  // as exit_status gives it, once the copy ended
    std::string log;  // its log and standard error, once it ended

    // `settings` is the whole of its "settings.ini".
    explicit ProgramCopy(const std::string& settings) { std::ofstream(data / "settings.ini") << settings; }
    ProgramCopy(const ProgramCopy&) = delete;
    ProgramCopy& operator=(const ProgramCopy&) = delete;
    // A copy the test left running is stopped with it.
    ~ProgramCopy()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    void start(const std::vector<std::string>& args, const std::vector<std::string>& env)
    {
        pid = start_program(args, offscreen_env(env), data.path.string());
    }

    std::string log_so_far() const { return read_file(data / "log.txt"); }

    // Whether the copy has ended (reaped here).
    bool ended()
    {
        int st = 0;
        if (pid > 0 && waitpid(pid, &st, WNOHANG) == pid) {
            pid = -1;
            status = exit_status(st);
            log = read_file(data / "log.txt") + read_file(data / "stderr.txt");
        }
        return pid <= 0;
    }

    // Waits up to `seconds` until the running copy's log holds `text`; false
    // when it didn't come or the copy ended without it.
    bool wait_for_log(const std::string& text, int seconds)
    {
        for (int i = 0; i < seconds * 10; ++i) {
            if (log_so_far().find(text) != std::string::npos)
                return true;
            if (ended())
                return log_so_far().find(text) != std::string::npos;
            usleep(100000);
        }
        return false;
    }

    // Asks the copy to quit as a player closing its window does (SDL turns
    // the signal into its quit event).
    void ask_to_quit()
    {
        if (pid > 0)
            kill(pid, SIGTERM);
    }

    // Waits for the copy's end; its exit status.
    int wait()
    {
        if (pid > 0) {
            int st = 0;
            waitpid(pid, &st, 0);
            pid = -1;
            status = exit_status(st);
        }
        log = read_file(data / "log.txt") + read_file(data / "stderr.txt");
        return status;
    }

    bool says(const std::string& text) const { return log.find(text) != std::string::npos; }

    // How many times the log holds `text`, as it stands or, once ended, as read then.
    int count(const std::string& text) const
    {
        const std::string all = pid > 0 ? log_so_far() : log;
        int n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size()))
            ++n;
        return n;
    }

    // Ends the copy after its `matches`-th match. A match that ends outside a
    // room takes the player back to their own game with the menu open on the
    // Online page; the open menu holds the game, so the frame count stands
    // still and the frame limit never comes: once the log shows the way back
    // (or `end_line`, for a run that never gets to a match, such as a refused
    // join, where the menu opened by --host or --join stays up), the copy is
    // asked to quit as a player closing the window would. A copy that ends by
    // itself first (its frame limit) is just waited for.
    int finish(int matches = 1, const std::string& end_line = "; back to playing alone\n")
    {
        for (int i = 0; i < 6000; ++i) {
            if (ended())
                return wait();
            if (count(end_line) >= matches) {
                ask_to_quit();
                return wait();
            }
            usleep(100000);
        }
        ADD_FAILURE() << "the copy neither ended nor logged \"" << end_line << "\" in 600 s";
        ask_to_quit();
        return wait();
    }
};

}  // namespace kxtest
