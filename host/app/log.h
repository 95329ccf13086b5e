// The log: standard error, sent to "log.txt" in the data folder unless it is
// a terminal; the three runs before keep theirs as log.1.txt to log.3.txt.
// The "log" setting turns it off before anything is written.
#pragma once
#include <string>

namespace host {

// Whether "settings.ini" at `settings_path` leaves the log on (its last
// "log" line; on when there is none, when it holds no number, or no file).
bool log_wanted(const std::string& settings_path);

// Moves log.txt, log.1.txt and log.2.txt of `data_folder` one place on;
// log.3.txt goes. Errors (missing logs, no rights) are ignored.
void rotate_logs(const std::string& data_folder);

// Where this run's log went.
enum class LogPlace {
    off,       // the "log" setting is off: standard error goes to /dev/null
    terminal,  // standard error is a terminal and stays one
    file,      // the data folder's fresh "log.txt", unbuffered
    kept,      // "log.txt" could not be opened: standard error as it was
};

// Sets standard error up as the log for this run.
LogPlace start_log(const std::string& data_folder);

}  // namespace host
