/*
 * Builds one line of text describing the machine from Linux-style text files under a root
 * directory: processor, cores and system name. describe_from reads each file whole, hands the text
 * to a small parser and joins the parts. A missing file reads as empty text, and every part has a
 * fallback, so a line comes out on any system. steam_deck later searches that same line for a
 * processor name. The remaining functions are hooks that do nothing on this platform.
 */
#include "host/app/system_info.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

namespace sysinfo {

namespace {

// A system file's whole text; these are small, and a fake root in a test
// might hold anything, so at most 1 MiB is read.
std::string read_small(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    // The buffer is made at full size first and cut to what arrived, because files under /proc
    // report a size of zero. A short read sets the stream's fail bit, but gcount still holds the
    // right number.
    std::string text(1 << 20, '\0');
    in.read(text.data(), std::streamsize(text.size()));
    text.resize(size_t(in.gcount()));
    return text;
}

std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    size_t start = 0;
    while (start < s.size() && (s[start] == ' ' || s[start] == '\t'))
        ++start;
    return s.substr(start);
}

// One processor's block of /proc/cpuinfo.
struct Cpu {
    int number = -1;
    std::string model;
    int package = -1;
    int core = -1;
};

// A "processor" line opens a new entry and the lines after it fill the latest one, so anything
// before the first such line is dropped. Fields that never appear keep their -1 or empty text.
std::vector<Cpu> read_cpuinfo(const std::string& text)
{
    std::vector<Cpu> cpus;
    std::istringstream in(text);
    std::string line;
    // sscanf skips leading blanks, so the value needs no trimming; text that isn't a number gives
    // -1, the same as a missing line.
    auto number = [](const std::string& v) {
        int n = 0;
        return std::sscanf(v.c_str(), "%d", &n) == 1 ? n : -1;
    };
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string key = trimmed(line.substr(0, colon));
        const std::string value = line.substr(colon + 1);
        if (key == "processor") {
            cpus.push_back(Cpu{});
            cpus.back().number = number(value);
        } else if (cpus.empty()) {
            continue;
        } else if (key == "model name" && cpus.back().model.empty()) {
            cpus.back().model = trimmed(value);
        } else if (key == "physical id") {
            cpus.back().package = number(value);
        } else if (key == "core id") {
            cpus.back().core = number(value);
        }
    }
    return cpus;
}

// A kernel CPU list ("0-15,24"): the numbers in it; empty when it reads badly.
std::set<int> read_cpu_list(const std::string& text)
{
    std::set<int> out;
    std::istringstream in(trimmed(text));
    std::string range;
    while (std::getline(in, range, ',')) {
        int a = 0, b = 0;
        // The width limit bounds the loop and the set for an absurd range. The subtraction can't
        // overflow, as it is reached only with 0 <= a <= b.
        if (std::sscanf(range.c_str(), "%d-%d", &a, &b) == 2 && a >= 0 && a <= b && b - a < 65536) {
            for (int i = a; i <= b; ++i)
                out.insert(i);
        } else if (std::sscanf(range.c_str(), "%d", &a) == 1 && a >= 0) {
            out.insert(a);
        } else {
            // One unreadable piece drops the whole list: "0-3,x" gives an empty set, which
            // describe_from takes as no list at all.
            return {};
        }
    }
    return out;
}

// Physical cores: distinct (package, core) pairs among the processors kept.
int count_cores(const std::vector<Cpu>& cpus, const std::set<int>* only)
{
    // Two hardware threads of one core share a pair and count once: processors 0 and 1, both
    // package 0 and core 0, make one core. The package is in the pair because core numbers can
    // repeat in another package. Entries without a core id are skipped, so the result may be 0.
    std::set<std::pair<int, int>> cores;
    for (const Cpu& c : cpus)
        if (c.core >= 0 && (!only || only->count(c.number)))
            cores.insert({c.package, c.core});
    return int(cores.size());
}

// PRETTY_NAME wins; without it, NAME and VERSION_ID are joined, and with neither the result is
// empty and the caller uses the platform's name.
std::string os_release_name(const std::string& root)
{
    std::string text = read_small(root + "/etc/os-release");
    if (text.empty())
        text = read_small(root + "/usr/lib/os-release");
    std::istringstream in(text);
    std::string line, pretty, name, version;
    auto value = [](std::string v) {
        v = trimmed(v);
        // With the size check, a lone quote character isn't taken for both the opening and the
        // closing one.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        return v;
    };
    while (std::getline(in, line)) {
        if (line.rfind("PRETTY_NAME=", 0) == 0)
            pretty = value(line.substr(12));
        else if (line.rfind("NAME=", 0) == 0)
            name = value(line.substr(5));
        else if (line.rfind("VERSION_ID=", 0) == 0)
            version = value(line.substr(11));
    }
    if (!pretty.empty())
        return pretty;
    if (!name.empty())
        return version.empty() ? name : name + " " + version;
    return {};
}

}  // namespace

std::string describe_from(const std::string& root, int logical_processors, unsigned hardware_threads,
                          const std::string& platform_name)
{
    const std::vector<Cpu> cpus = read_cpuinfo(read_small(root + "/proc/cpuinfo"));
    std::string model = cpus.empty() ? std::string() : cpus.front().model;
    std::string line = model.empty() ? "an unknown CPU" : model;
    line += ", ";

    char cores[96];
    const int all = count_cores(cpus, nullptr);
    const std::set<int> big = read_cpu_list(read_small(root + "/sys/devices/cpu_core/cpus"));
    const std::set<int> small = read_cpu_list(read_small(root + "/sys/devices/cpu_atom/cpus"));
    const int performance = big.empty() ? 0 : count_cores(cpus, &big);
    const int efficiency = small.empty() ? 0 : count_cores(cpus, &small);
    // The split is shown only when both kinds were counted; otherwise the total is used, and the
    // thread count is left for a cpuinfo without core ids.
    if (performance > 0 && efficiency > 0)
        std::snprintf(cores, sizeof cores, "%d performance cores, %d efficiency cores", performance, efficiency);
    else if (all > 0)
        std::snprintf(cores, sizeof cores, "%d cores", all);
    else
        std::snprintf(cores, sizeof cores, "%u threads", hardware_threads);
    line += cores;
    line += ", " + std::to_string(logical_processors) + " logical processors; ";
    const std::string system = os_release_name(root);
    line += system.empty() ? platform_name : system;
    return line;
}

std::string describe()
{
    // An empty root works because every path joined to it begins with a slash.
    return describe_from("", SDL_GetNumLogicalCPUCores(), std::thread::hardware_concurrency(), SDL_GetPlatform());
}

void tune() {}
std::string placement() { return {}; }
std::vector<std::string> gpu_names() { return {}; }

SteamDeck steam_deck(bool steam_variable_set, const std::string& description)
{
    if (steam_variable_set)
        return SteamDeck::by_steam;
    // This relies on describe_from copying the processor's model name unchanged into the
    // description.
    const bool apu = description.find("Custom APU 0405") != std::string::npos ||
                     description.find("Custom APU 0932") != std::string::npos;
    return apu ? SteamDeck::by_apu : SteamDeck::no;
}

}  // namespace sysinfo

bool d3d11_map(SDL_Texture*, void**, int*) { return false; }
void d3d11_unmap(SDL_Texture*) {}
