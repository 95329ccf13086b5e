/*
 * Builds the list of IPv4 addresses a host player can hand out, from the system's interfaces or
 * from a test string in the environment. Both sources feed Lists::add, which drops unusable and
 * repeated addresses and sets link-local ones apart. best_first then picks one of the two lists
 * and orders it. addresses() owns what getifaddrs returns and frees it after the texts have been
 * copied into items.
 */
#include "network/links/lan_list.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace lan_list {

// Case is ignored. The first table matches anywhere in the name, the second just at its start:
// "my-docker0" is virtual through "docker", while "xveth" isn't, because "veth" must lead.
bool looks_virtual(const std::string& name)
{
    std::string low = name;
    for (char& c : low) c = char(std::tolower(static_cast<unsigned char>(c)));
    static constexpr const char* words[] = {"vethernet", "virtualbox", "vmware", "vmnet",
                                            "docker",    "wsl",        "hyper-v", "vbox"};
    static constexpr const char* prefixes[] = {"virbr", "veth",    "br-",    "lxcbr", "lxdbr",
                                               "cni",   "flannel", "podman", "utun"};
    for (const char* w : words)
        if (low.find(w) != std::string::npos) return true;
    for (const char* p : prefixes)
        if (low.starts_with(p)) return true;
    return false;
}

namespace {

struct Lists {
    std::vector<Item> main, fallback;

    // Each number must be below 256: `text` has room for the longest such address, 15 characters,
    // and its closing zero. A repeated address keeps the name it first came with.
    void add(unsigned a, unsigned b, unsigned c, unsigned d, const std::string& name)
    {
        if (a == 127 || (a == 0 && b == 0 && c == 0 && d == 0)) return;
        char text[16];
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", a, b, c, d);
        auto& list = (a == 169 && b == 254) ? fallback : main;
        for (const Item& i : list)
            if (i.address == text) return;
        list.push_back({text, name, looks_virtual(name)});
    }
};

void add_test_items(Lists& lists, const std::string& spec)
{
    size_t pos = 0;
    while (pos <= spec.size()) {
        size_t comma = spec.find(',', pos);
        std::string item = spec.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        size_t eq = item.find('=');
        std::string addr = item.substr(0, eq);
        std::string name = eq == std::string::npos ? std::string() : item.substr(eq + 1);
        unsigned v[4];
        char extra;
        if (std::sscanf(addr.c_str(), "%u.%u.%u.%u%c", &v[0], &v[1], &v[2], &v[3], &extra) == 4 &&
            v[0] < 256 && v[1] < 256 && v[2] < 256 && v[3] < 256)
            lists.add(v[0], v[1], v[2], v[3], name);
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
}

void add_interfaces(Lists& lists, const ifaddrs* all)
{
    for (const ifaddrs* i = all; i; i = i->ifa_next) {
        // ifa_addr may be null for an interface without an address, so that test comes before the
        // family is read.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        if (!(i->ifa_flags & IFF_UP) || !(i->ifa_flags & IFF_RUNNING) || (i->ifa_flags & IFF_LOOPBACK)) continue;
        uint32_t a = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        lists.add(a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255, i->ifa_name ? i->ifa_name : "");
    }
}

// The main list, or the link-local fallback when it is empty, with
// `preferred` first and the virtual interfaces last.
std::vector<Item> best_first(const Lists& lists, bool test, const std::string& preferred)
{
    std::vector<Item> out = lists.main.empty() ? lists.fallback : lists.main;
    // Under test the list stays empty, so that "none" really yields no address.
    if (out.empty() && !test && !preferred.empty()) out.push_back({preferred, "", false});
    // The preferred address ranks 0 even on a virtual interface. The sort is stable, so items of
    // equal rank keep the order they were found in.
    auto key = [&](const Item& i) { return i.address == preferred ? 0 : i.is_virtual ? 2 : 1; };
    std::stable_sort(out.begin(), out.end(), [&](const Item& x, const Item& y) { return key(x) < key(y); });
    return out;
}

}  // namespace

std::vector<Item> addresses_of(const ifaddrs* all, const std::string& preferred)
{
    Lists lists;
    add_interfaces(lists, all);
    return best_first(lists, false, preferred);
}

std::vector<Item> addresses(const std::string& preferred)
{
    // Read at every call rather than once: the program never changes its
    // environment, and tests try several lists in one process.
    const char* env = std::getenv("KX3_TEST_LAN");
    if (env && *env) {
        Lists lists;
        if (std::string(env) != "none") add_test_items(lists, env);
        return best_first(lists, true, preferred);
    }
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0) all = nullptr;
    std::vector<Item> out = addresses_of(all, preferred);
    if (all) ::freeifaddrs(all);
    return out;
}

}  // namespace lan_list
