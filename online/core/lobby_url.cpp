// Which lobby the online areas talk to.
#include "online/core/lobby_url.h"

#include <cstdlib>
#include <string_view>

#include "online/core/text.h"

namespace online_detail {

bool lobby_local(const std::string& url)
{
    constexpr std::string_view scheme = "http://";
    if (url.compare(0, scheme.size(), scheme) != 0)
        return false;
    // The host may be followed only by a port or a path: a query or fragment
    // straight after it is not a local lobby, and a user part
    // ("127.0.0.1:x@elsewhere") names another machine, so only a bare host
    // with an optional port before the first slash counts.
    const size_t start = scheme.size();
    size_t end = url.find('/', start);
    if (end == std::string::npos)
        end = url.size();
    const std::string authority = url.substr(start, end - start);
    std::string host = authority, port;
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos)
            return false;
        host = authority.substr(0, close + 1);
        const std::string rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':')
                return false;
            port = rest.substr(1);
            if (port.empty())
                return false;
        }
    } else {
        const size_t colon = authority.find(':');
        if (colon != std::string::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
            if (port.empty())
                return false;
        }
    }
    if (host != "127.0.0.1" && host != "localhost" && host != "[::1]")
        return false;
    int32_t p = 0;
    return port.empty() || parse_port(port, p);
}

std::string lobby_default()
{
    std::string url;
    const char* env = std::getenv("KX_LOBBY");
    if (env && *env)
        url = env;
    else
        url = KX3_LOBBY_URL;
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

std::string lobby_base(const settings::OnlineSettings& s) { return s.lobby.empty() ? lobby_default() : s.lobby; }

}  // namespace online_detail
