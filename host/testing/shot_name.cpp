/*
 * Checks a name's length, then compares each character with explicit ranges, so the answer does
 * not depend on the locale.
 */
#include "host/testing/shot_name.h"

namespace host {

bool shot_name_ok(std::string_view name)
{
    if (name.empty() || name.size() > 128)
        return false;
    for (const char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

}  // namespace host
