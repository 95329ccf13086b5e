// What the program needs to know or do about the machine it runs on: one
// line describing it for the log's banner, and the per-platform hooks other
// parts call at fixed points (empty on this platform).
#pragma once
#include <string>
#include <vector>

struct SDL_Texture;

namespace sysinfo {

// "<processor>, <cores>, <n> logical processors; <system>" for this machine.
std::string describe();

// The same from the files under `root` ("/" for the machine itself:
// proc/cpuinfo, sys/devices/cpu_core/cpus and cpu_atom/cpus on hybrid Intel
// processors, etc/os-release), with the counts the caller knows.
std::string describe_from(const std::string& root, int logical_processors, unsigned hardware_threads,
                          const std::string& platform_name);

// Whether this is a Steam Deck: Steam says so through the "SteamDeck"
// variable; started without Steam, the APU's name in the description tells.
enum class SteamDeck { no, by_steam, by_apu };
SteamDeck steam_deck(bool steam_variable_set, const std::string& description);

void tune();                          // process tuning at start-up: nothing here
std::string placement();              // where the threads run, for the pace log: empty here
std::vector<std::string> gpu_names(); // the system's GPUs by name: none listed here

}  // namespace sysinfo

// Another platform's renderer maps streaming textures directly; here nothing
// is mapped (false, outputs untouched) and the picture is uploaded the usual way.
bool d3d11_map(SDL_Texture* texture, void** pixels, int* pitch);
void d3d11_unmap(SDL_Texture* texture);
