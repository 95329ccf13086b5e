#include "host/app/links.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "host/common/file_write.h"

extern char** environ;

namespace links {

const std::string code_alphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";

namespace {

namespace fs = std::filesystem;

// A link is short; anything longer is refused before it is looked at, and
// "link.txt" is read no further than this.
constexpr size_t max_link = 64;
// A link left longer ago than this was meant for a run that has ended.
constexpr auto stale_after = std::chrono::seconds(60);

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

std::string lowered(std::string s)
{
    for (char& c : s)
        c = lower(c);
    return s;
}

long this_pid() { return long(::getpid()); }

// The number "running.pid" holds, or -1.
long marker_pid(const std::string& data_folder)
{
    const std::string text = read_text_file(running_pid_path(data_folder));
    if (text.empty() || text.size() > 19)
        return -1;
    long pid = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return -1;
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

bool process_lives(long pid)
{
    if (pid <= 0 || pid > 0x3FFFFFFF)
        return false;
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

// Where a /proc link points, without the mark the kernel adds once the file
// was deleted (a rebuild replaces the program under a running copy); empty
// when it cannot be read.
std::string link_target(const std::string& link)
{
    char buffer[4096];
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (n <= 0 || size_t(n) >= sizeof buffer)
        return {};
    std::string path(buffer, size_t(n));
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.ends_with(deleted))
        path.resize(path.size() - deleted.size());
    return path;
}

std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Whether the live process `pid` runs this program: process ids are reused,
// so after a crash the marker may name anything. Linux: its /proc entry's
// executable is this one's file, or its path (a copy started before a
// rebuild); another user's process hides that link, and then the first word
// of its command line must name this program's file.
bool runs_this_program(long pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    struct stat mine{}, theirs{};
    if (::stat("/proc/self/exe", &mine) == 0 && ::stat((proc + "/exe").c_str(), &theirs) == 0 &&
        mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino)
        return true;
    const std::string own = link_target("/proc/self/exe");
    if (own.empty())
        return false;
    const std::string other = link_target(proc + "/exe");
    if (!other.empty())
        return other == own;
    const std::string command = read_text_file(proc + "/cmdline");
    const std::string first = command.substr(0, command.find('\0'));
    return !first.empty() && base_name(first) == base_name(own);
}

// Quoted for a desktop file's Exec line: a program path may hold blanks.
std::string exec_quoted(const std::string& path)
{
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string on_path(const std::string& name)
{
    const char* path = std::getenv("PATH");
    if (!path)
        return {};
    std::string all = path;
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos)
            end = all.size();
        const std::string dir = all.substr(start, end - start);
        if (!dir.empty()) {
            const std::string candidate = dir + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return {};
}

}  // namespace

bool is_link(const std::string& text)
{
    return text.size() >= 10 && lowered(text.substr(0, 10)) == "kx3dazura:";
}

bool parse(const std::string& text, Link& out)
{
    if (text.size() < 13 || text.size() > max_link)
        return false;
    if (lowered(text.substr(0, 12)) != "kx3dazura://")
        return false;
    std::string rest = text.substr(12);
    if (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    const size_t a = rest.find('/');
    if (a == std::string::npos)
        return false;
    const size_t b = rest.find('/', a + 1);
    if (b == std::string::npos || rest.find('/', b + 1) != std::string::npos)
        return false;
    const std::string game = lowered(rest.substr(0, a));
    const std::string verb = lowered(rest.substr(a + 1, b - a - 1));
    // Only the two editions and the two things a link can ask: any other verb
    // is no link of this program, whatever its code.
    if (game != "kx3" && game != "kx3bn")
        return false;
    if (verb != "join" && verb != "watch")
        return false;
    std::string code;
    bool dash_taken = false;
    for (char c : rest.substr(b + 1)) {
        if (c == '-' && !dash_taken && code.size() == 3) {
            dash_taken = true;
            continue;
        }
        c = upper(c);
        if (c == '\0' || code_alphabet.find(c) == std::string::npos)
            return false;
        code += c;
    }
    if (code.size() != 6)
        return false;
    out.game = game;
    out.verb = verb;
    out.code = code;
    return true;
}

std::string running_pid_path(const std::string& data_folder) { return (fs::path(data_folder) / "running.pid").string(); }
std::string link_txt_path(const std::string& data_folder) { return (fs::path(data_folder) / "link.txt").string(); }

std::string read_text_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return in.bad() ? std::string() : text;
}

void running(const std::string& data_folder)
{
    if (std::FILE* f = std::fopen(running_pid_path(data_folder).c_str(), "wb")) {
        std::fprintf(f, "%ld", this_pid());
        std::fclose(f);
    }
}

void stopped(const std::string& data_folder)
{
    if (marker_pid(data_folder) == this_pid()) {
        std::error_code ignored;
        fs::remove(running_pid_path(data_folder), ignored);
    }
}

bool take(const std::string& data_folder, std::string& link)
{
    if (marker_pid(data_folder) != this_pid())
        running(data_folder);
    const std::string path = link_txt_path(data_folder);
    std::error_code ec;
    if (!fs::exists(path, ec))
        return false;
    const auto written = fs::last_write_time(path, ec);
    const bool stale = ec || fs::file_time_type::clock::now() - written > stale_after;
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[max_link];
        text.assign(buffer, std::fread(buffer, 1, sizeof buffer, f));
        std::fclose(f);
    }
    std::error_code ignored;
    fs::remove(path, ignored);
    if (stale)
        return false;
    Link fields;
    if (!parse(text, fields))
        return false;
    link = text;
    return true;
}

bool hand_over(const std::string& data_folder, const std::string& link)
{
    const long pid = marker_pid(data_folder);
    if (pid == this_pid() || !process_lives(pid) || !runs_this_program(pid))
        return false;
    // Whole or not at all: the running copy must never read half a link.
    return host::write_file_atomic(link_txt_path(data_folder), reinterpret_cast<const uint8_t*>(link.data()),
                                   link.size());
}

std::string register_scheme(const std::string& program_path)
{
    const std::string xdg_mime = on_path("xdg-mime");
    if (xdg_mime.empty() || program_path.empty())
        return {};
    fs::path apps;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
        apps = fs::path(data) / "applications";
    else if (const char* home = std::getenv("HOME"); home && *home)
        apps = fs::path(home) / ".local" / "share" / "applications";
    else
        return "links: not registered (no home folder)";
    std::error_code ec;
    fs::create_directories(apps, ec);
    const std::string desktop = "[Desktop Entry]\nType=Application\nName=KX3 Dazura\nExec=" +
                                exec_quoted(program_path) +
                                " %u\nNoDisplay=true\nTerminal=false\nMimeType=x-scheme-handler/kx3dazura;\n";
    const std::string file = (apps / "kx3dazura.desktop").string();
    if (!host::write_file_atomic(file, reinterpret_cast<const uint8_t*>(desktop.data()), desktop.size()))
        return "links: couldn't write " + file;
    // Started directly, never through a shell: the paths are not commands.
    std::vector<std::string> args = {xdg_mime, "default", "kx3dazura.desktop", "x-scheme-handler/kx3dazura"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, xdg_mime.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return "links: couldn't run " + xdg_mime;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "links: xdg-mime didn't take the kx3dazura:// links";
    return "links: kx3dazura:// links open this program (" + file + ")";
}

}  // namespace links
