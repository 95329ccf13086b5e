// This side's description for the lobby: what it runs, who it is, where the
// other player can reach it, what it accepts.
#include <cstdio>

#include "online/online.h"

namespace online_detail {

bool private_candidate(const std::string& c)
{
    unsigned a = 0, b = 0, x = 0, y = 0;
    if (std::sscanf(c.c_str(), "%u.%u.%u.%u", &a, &b, &x, &y) == 4)
        return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) || (a == 169 && b == 254);
    if (c.size() >= 4 && c[0] == '[' && (c[1] == 'f' || c[1] == 'F')) {
        const char t = c[2];
        return t == 'c' || t == 'C' || t == 'd' || t == 'D' || t == 'e' || t == 'E';
    }
    return false;
}

}  // namespace online_detail

std::string Online::me_json(const std::string& extra) const
{
    std::vector<std::string> cands;
    if (room_link)
        cands = room_link->candidates();
    if (quick)
        std::erase_if(cands, online_detail::private_candidate);
    std::string j = "{\"game\":" + json_quote(identity.game);
    j += ",\"version\":" + json_quote(identity.version);
    j += ",\"content\":" + json_quote(online_detail::hex(identity.content));
    j += ",\"name\":" + json_quote(identity.name);
    j += ",\"cands\":" + json_list(cands);
    j += ",\"relay\":" + json_quote(room_link ? room_link->relay_address() : std::string());
    if (!pool.empty()) {
        j += ",\"pool\":" + json_quote(pool);
        j += ",\"accepts\":" + json_list(accepts);
    }
    j += ",\"watchable\":true";
    if (quick)
        j += settings.quick_listed ? ",\"qm_listed\":true" : ",\"qm_listed\":false";
    j += extra;
    j += '}';
    return j;
}
