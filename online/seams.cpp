// Stand-ins for the parts of Online that other files of this folder define.
// Each goes when its real definition lands beside its type.
#include "online/online.h"

std::string Online::watch_code_text() const
{
    return watch_code.size() == 6 ? watch_code.substr(0, 3) + "-" + watch_code.substr(3) : std::string();
}
