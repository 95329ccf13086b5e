// This machine's usable IPv4 addresses, best first, for a host player to
// give out. KX3_TEST_LAN replaces what the system reports: "none", or a
// comma-separated list of a.b.c.d or a.b.c.d=name.
#pragma once

#include <string>
#include <vector>

struct ifaddrs;

namespace lan_list {

struct Item {
    std::string address;   // dotted IPv4
    std::string name;      // the interface's name; may be empty
    bool is_virtual = false;  // a virtual machine's, container's or tunnel's interface
};

// `preferred` goes first, and stands in when nothing else is found.
std::vector<Item> addresses(const std::string& preferred);
// The same from an interface list as getifaddrs gives it (nullptr: none):
// the IPv4 addresses of the interfaces up, running and not loopback.
std::vector<Item> addresses_of(const ifaddrs* all, const std::string& preferred);

// Whether an interface of this name looks virtual.
bool looks_virtual(const std::string& name);

}  // namespace lan_list
