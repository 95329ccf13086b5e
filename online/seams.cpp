// Stand-ins for the parts of Online that other files of this folder define.
// Each goes when its real definition lands beside its type.
#include "online/online.h"

std::string Online::watch_code_text() const
{
    return watch_code.size() == 6 ? watch_code.substr(0, 3) + "-" + watch_code.substr(3) : std::string();
}
void Online::stream_stop() {}
bool Online::watch(const OnlineSettings& s, const std::string& code, tr::line& error)
{
    (void)s;
    (void)code;
    error = tr::line(tr::WATCH_CODE_BAD);
    return false;
}
