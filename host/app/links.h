// Program links ("kx3dazura://kx3/join/ABC234") and the running-copy marker:
// a copy started with a link while another runs leaves the link in
// "link.txt" in the data folder, and the running copy, which keeps its
// process id in "running.pid" there, takes it on its next look.
#pragma once
#include <string>

namespace links {

struct Link {
    std::string game;  // "kx3" or "kx3bn"
    std::string verb;  // "join" or "watch"
    std::string code;  // six characters of code_alphabet, upper case
};

// The room and watch codes' letters: capitals without I, L and O, digits
// without 0 and 1, so a code read aloud or by eye is never ambiguous.
extern const std::string code_alphabet;

// Whether a text is meant as a link rather than a file path: its first ten
// characters are "kx3dazura:" in any case.
bool is_link(const std::string& text);

// Fills `out` when the text is a valid link; else false and `out` unchanged.
bool parse(const std::string& text, Link& out);

std::string running_pid_path(const std::string& data_folder);
std::string link_txt_path(const std::string& data_folder);
// A file's whole content; empty when it cannot be read.
std::string read_text_file(const std::string& path);

// Writes this process's id into "running.pid" (no line end). Errors are ignored.
void running(const std::string& data_folder);
// Removes "running.pid" when it still names this process, so a later copy's
// marker survives an earlier copy's exit.
void stopped(const std::string& data_folder);

// The main loop's look for a handed-over link: rewrites the marker when
// another process replaced it, then takes "link.txt" (at most its first 64
// bytes) and removes it. True with the text in `link` when the file was at
// most 60 s old and holds a valid link.
bool take(const std::string& data_folder, std::string& link);

// Gives the link to the copy already running: writes "link.txt" when
// "running.pid" names a live process other than this one that runs this
// program. True when it was left for that copy; this copy then ends.
bool hand_over(const std::string& data_folder, const std::string& link);

// Registers the link scheme with the desktop: a desktop file in the user's
// applications folder and xdg-mime as the scheme's handler; nothing when
// xdg-mime is absent. Returns a line for the log, or an empty text.
std::string register_scheme(const std::string& program_path);

}  // namespace links
