#include "host/app/log.h"

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include "settings/settings.h"

namespace host {

bool log_wanted(const std::string& settings_path)
{
    // The settings' own reader, so the key is read by its one rule; its
    // complaints wait for the real reading, which has a log to write to.
    settings::SettingsHooks quiet;
    quiet.log = [](const std::string&) {};
    settings::Settings s;
    settings::read_settings(settings_path, s, quiet);
    return s.log;
}

void rotate_logs(const std::string& data_folder)
{
    auto name = [&](int n) {
        return n == 0 ? data_folder + "/log.txt" : data_folder + "/log." + std::to_string(n) + ".txt";
    };
    for (int n = 2; n >= 0; --n) {
        std::remove(name(n + 1).c_str());
        std::rename(name(n).c_str(), name(n + 1).c_str());
    }
}

LogPlace start_log(const std::string& data_folder)
{
    if (!log_wanted(data_folder + "/settings.ini")) {
        (void)std::freopen("/dev/null", "w", stderr);
        return LogPlace::off;
    }
    if (::isatty(::fileno(stderr)))
        return LogPlace::terminal;
    std::error_code ignored;
    std::filesystem::create_directories(data_folder, ignored);
    rotate_logs(data_folder);
    // Opened apart and only then put in standard error's place: a reopen
    // that fails would close standard error, and the whole log with it.
    const int fd = ::open((data_folder + "/log.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return LogPlace::kept;
    std::fflush(stderr);
    const bool moved = ::dup2(fd, STDERR_FILENO) >= 0;
    ::close(fd);
    if (!moved)
        return LogPlace::kept;
    // Unbuffered: the last lines before a crash are the ones that matter.
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    return LogPlace::file;
}

}  // namespace host
